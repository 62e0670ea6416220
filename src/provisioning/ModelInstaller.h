// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/Expected.h"

#include <QString>
#include <functional>
#include <optional>

namespace quillo {

// The blocking half of an installation, run on a background thread: recognise the stored
// download, unpack it when it is an archive, compile the model when needed and put it in place
// atomically. Touches no object state.
namespace ModelInstaller {

// Installs file at destination and removes file and every temporary item, whatever the
// outcome. Fails with the message for the user: what is wrong with the disk, or what was wrong
// with the model. destination is replaced only by a complete new model, flushed to the disk,
// and its checksum beside it. sourceName: the name of the file the user gave, when the model
// was not downloaded.
Expected<void> install(const QString& file, const QString& destination,
                       const QString& sourceName = {});

// Removes the installed model and its checksum: regular files and links only, by name. Fails
// with the message for the user when something of them is left.
Expected<void> uninstall(const QString& destination);

// Copies a file the user names to where a download is stored, keeping reserve free on the
// temporary folder's disk (none: the disk's default), and returns the copy's path.
Expected<QString> storeCopy(const QString& source, std::optional<qint64> reserve = std::nullopt);

// Runs between putting the model and its checksum in place (tests widen that gap).
void setBetweenRenamesForTesting(std::function<void()> hook);

} // namespace ModelInstaller

} // namespace quillo
