// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/Expected.h"

#include <QList>
#include <QString>
#include <optional>

namespace quillo {

// One entry of a zip archive as its listing describes it.
struct ArchiveEntry {
    enum class Kind { file, directory, link, other };
    QString name; // as stored
    Kind kind = Kind::other;
    qint64 size = -1; // of a file, as declared; -1 when the listing doesn't say
};

// Zip archives, read in process. Nothing of an archive is written except the one entry asked
// for, and that into a file of the caller's choosing, so no stored name or link can reach
// outside it.
//
// A failure with an empty message means the archive itself can't be read (not a zip, damaged);
// the caller words that. Any other failure's message is for the user.
namespace ArchiveExtractor {

// Entries read before a listing gives up: a model archive holds a handful, a TorchScript
// file one per tensor.
inline constexpr int defaultMaxEntries = 65536;

// Every entry in archive order; fails past maxEntries entries.
Expected<QList<ArchiveEntry>> list(const QString& archivePath, int maxEntries = defaultMaxEntries);

// Writes the data of the entry at index (in list() order) to the new file destination, never
// more than maxBytes, and never past what destination's disk can spare above reserve (none: the
// disk's default reserve, see StorageFile). The file is removed on failure; diskFailed, when
// given, tells whether the destination's disk was what failed.
Expected<void> extractEntry(const QString& archivePath, int index, const QString& destination,
                            qint64 maxBytes, std::optional<qint64> reserve,
                            bool* diskFailed = nullptr);

} // namespace ArchiveExtractor

} // namespace quillo
