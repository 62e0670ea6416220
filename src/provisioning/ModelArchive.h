// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/Expected.h"
#include "provisioning/ArchiveExtractor.h"
#include "provisioning/StorageFile.h"

#include <QList>
#include <QString>

namespace quillo {

// How a downloaded zip yields the model: it is a TorchScript file itself, or an archive from
// whose listing one model entry is chosen, and only that entry is unpacked.
namespace ModelArchive {

inline constexpr qint64 defaultMaxModelBytes = qint64(2) << 30;

struct Limits {
    qint64 maxModelBytes = defaultMaxModelBytes;
    int maxEntries = ArchiveExtractor::defaultMaxEntries;
    // Left free on the disk of the unpack folder; none: the disk's default.
    std::optional<qint64> diskReserve;
};

// A zip whose entries all sit under one top folder holding data.pkl and version: that is how
// a TorchScript file is laid out, so it is a model, not an archive of one.
bool isBareModel(const QString& file, int maxEntries = ArchiveExtractor::defaultMaxEntries);

// A zip to unpack, as opposed to a bare model file (which is a zip too) or anything else.
bool isArchive(const QString& file);

// The index of the model entry: the first file whose extension is pt or ptc in the order of a
// walk of the tree (a folder before its contents, names in sorted order), leaving out the
// macOS archiver's resource forks (__MACOSX folders, files named ._*). An archive with a
// link, an absolute name or a ".." in a name is refused as a whole: a model archive needs
// none of them.
Expected<int> chooseModel(const QList<ArchiveEntry>& entries);

// Unpacks the chosen model of archive into directory (which must exist) and returns the path
// of the file, whose extension is the entry's.
// diskFailed, when given, tells whether the disk of directory was what failed.
Expected<QString> unpackModel(const QString& archive, const QString& directory,
                              const Limits& limits = {}, bool* diskFailed = nullptr);

} // namespace ModelArchive

} // namespace quillo
