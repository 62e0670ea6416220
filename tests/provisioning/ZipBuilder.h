// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace quillo::test {

// Writes zip archives entry by entry, including the hostile kinds an installer must refuse.
class ZipBuilder {
public:
    ZipBuilder& file(const QString& name, const QByteArray& content);
    ZipBuilder& directory(const QString& name);
    ZipBuilder& symlink(const QString& name, const QString& target);
    // False when libarchive refused to write the archive.
    bool save(const QString& path) const;
    QByteArray bytes() const;

private:
    struct Entry {
        enum class Kind { file, directory, symlink } kind;
        QString name;
        QByteArray content;
    };
    std::vector<Entry> entries_;
};

} // namespace quillo::test
