#pragma once

#include "image/Expected.h"

#include <QString>
#include <optional>

namespace quillo {

// The blocking half of an installation, run on a background thread: recognise the stored
// download, unpack it when it is an archive, compile the model when needed and put it in place
// atomically. Touches no object state.
namespace ModelInstaller {

// Installs file at destination and removes file and every temporary item, whatever the
// outcome. Fails with the message for the user: the disk space it lacks, or what was wrong
// with the model. destination is replaced only by a complete new model.
Expected<void> install(const QString& file, const QString& destination);

} // namespace ModelInstaller

} // namespace quillo
