#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace quillo {

// Zip archives, read in process. Extraction never writes outside its target directory.
namespace ArchiveExtractor {

// The path names of every entry in archive order; none when the file can't be read as a
// zip archive.
std::optional<QStringList> entryNames(const QString& archivePath);

// Restores the archive's tree inside directory (which must exist). False when the archive
// can't be read, or when any entry would land outside directory: an absolute name, a ".."
// component, a path through a link, or a link whose target leaves directory. What was
// written before the failure stays for the caller to remove with directory.
bool extract(const QString& archivePath, const QString& directory);

} // namespace ArchiveExtractor

} // namespace quillo
