// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <filesystem>

namespace quillo {

// The file names of provisioning: where a path of Qt's becomes one of the file system's, and
// how every temporary item is named.
namespace ModelPaths {

// In the file system's own encoding, as QFile names it.
std::filesystem::path toPath(const QString& path);

// folder/prefix + a fresh upper-case UUID + suffix: a name no other run has used.
QString uniqueName(const QString& folder, const QString& prefix, const QString& suffix = {});

// Where a download or a file given to install is stored before the installation takes it:
// <temp>/quillo-<UUID>.pt.
QString storedDownload();

} // namespace ModelPaths

} // namespace quillo
