// SPDX-License-Identifier: GPL-3.0-or-later
#include "ZipBuilder.h"

#include <QFile>
#include <QTemporaryFile>
#include <archive.h>
#include <archive_entry.h>

namespace quillo::test {

// Builds zip archives for tests. The file, directory and symlink calls only queue an entry and
// return the builder, so they can be chained; save then writes the queue in call order through
// libarchive. Names are queued without any check, and bytes goes through save and a temporary
// file.
ZipBuilder& ZipBuilder::file(const QString& name, const QByteArray& content) {
    entries_.push_back({Entry::Kind::file, name, content});
    return *this;
}

ZipBuilder& ZipBuilder::directory(const QString& name) {
    entries_.push_back({Entry::Kind::directory, name, {}});
    return *this;
}

ZipBuilder& ZipBuilder::symlink(const QString& name, const QString& target) {
    // The link target travels in the content field; save passes it on as the link and writes no
    // data for it.
    entries_.push_back({Entry::Kind::symlink, name, target.toUtf8()});
    return *this;
}

bool ZipBuilder::save(const QString& path) const {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    bool ok = archive_write_open_filename(a, path.toLocal8Bit().constData()) == ARCHIVE_OK;
    for (const Entry& e : entries_) {
        if (!ok) {
            break;
        }
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.toUtf8().constData());
        switch (e.kind) {
        case Entry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, e.content.size());
            break;
        case Entry::Kind::directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case Entry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.content.constData());
            break;
        }
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        // Only files carry data, and for an empty one the header is enough.
        if (ok && e.kind == Entry::Kind::file && !e.content.isEmpty()) {
            // The call returns the number of bytes taken, so a short count is a failure too.
            ok = archive_write_data(a, e.content.constData(), e.content.size()) == e.content.size();
        }
        archive_entry_free(entry);
    }
    // Closing stands first so that it runs even after an earlier failure; it also writes the zip's
    // central directory, so its result counts.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

QByteArray ZipBuilder::bytes() const {
    QTemporaryFile tmp;
    // Opening gives the temporary file its name, which save then writes to.
    if (!tmp.open() || !save(tmp.fileName())) {
        return {};
    }
    QFile f(tmp.fileName());
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace quillo::test
