// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/Expected.h"
#include "provisioning/ModelArchive.h"

#include <QByteArray>
#include <QString>

namespace quillo {

// The SHA-256 that an installation writes beside the installed model (<model>.sha256), so that
// a file changed or damaged since is caught before any engine parses it.
namespace ModelChecksum {

QString pathFor(const QString& model);

// The largest model an installation accepts, compiled: the archive's cap with the compiler's
// margin. Nothing larger is read.
inline constexpr qint64 largestModel =
    ModelArchive::defaultMaxModelBytes + ModelArchive::defaultMaxModelBytes / 10;

// The hex SHA-256 of a file's contents; only a regular file of at most largestModel bytes.
Expected<QByteArray> of(const QString& file);

// Writes the checksum of model into checksumFile (created anew), flushed to the disk.
Expected<void> write(const QString& model, const QString& checksumFile);

// Whether the installed model still has the contents it was installed with. A model without a
// checksum (installed before checksums were written, or by hand) passes if it is a regular
// file of a model's size.
Expected<void> verify(const QString& model);

} // namespace ModelChecksum

} // namespace quillo
