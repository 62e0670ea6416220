// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/ArchiveExtractor.h"

#include "provisioning/StorageFile.h"

#include <QCoreApplication>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace quillo {

namespace {

// Reads zip archives through libarchive, which moves forward only: list collects the headers,
// while extractEntry opens the archive anew and walks to one index. Both step with nextHeader, so
// an index taken from list means the same entry in extractEntry as long as the file is unchanged.
// Extracted data goes into a StorageFile, which is released only after the whole entry has been
// written and closed. Reader frees the libarchive handle on every way out.
struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

// Only the zip format is enabled, so a tar file, for one, is not recognised. An empty Reader means
// the archive could not be opened.
Reader openZip(const QString& path) {
    Reader reader(archive_read_new());
    if (!reader) {
        return {};
    }
    archive_read_support_format_zip(reader.get());
    const QByteArray name = path.toLocal8Bit();
    if (archive_read_open_filename(reader.get(), name.constData(), 64 * 1024) != ARCHIVE_OK) {
        return {};
    }
    return reader;
}

// A warning (a name that doesn't convert to the locale's character set) still gives an entry.
int nextHeader(archive* reader, archive_entry** entry) {
    const int r = archive_read_next_header(reader, entry);
    return r == ARCHIVE_WARN ? ARCHIVE_OK : r;
}

ArchiveEntry::Kind kindOf(archive_entry* entry) {
    // Tested before the file type, because a hard link can carry the type of a regular file.
    if (archive_entry_hardlink(entry) != nullptr) {
        return ArchiveEntry::Kind::link;
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
        return ArchiveEntry::Kind::file;
    case AE_IFDIR:
        return ArchiveEntry::Kind::directory;
    case AE_IFLNK:
        return ArchiveEntry::Kind::link;
    default:
        return ArchiveEntry::Kind::other;
    }
}

Failure unreadable() {
    return failure(QString());
}

} // namespace

Expected<QList<ArchiveEntry>> ArchiveExtractor::list(const QString& archivePath, int maxEntries) {
    Reader reader = openZip(archivePath);
    if (!reader) {
        return unreadable();
    }
    QList<ArchiveEntry> entries;
    archive_entry* entry = nullptr;
    int r = ARCHIVE_OK;
    while ((r = nextHeader(reader.get(), &entry)) == ARCHIVE_OK) {
        // Tested before the entry is added, so exactly maxEntries entries still pass: with a limit
        // of 2, the third header fails the listing.
        if (entries.size() == maxEntries) {
            return failure(QCoreApplication::translate("ArchiveExtractor",
                                                       "The archive has more than %1 entries.")
                               .arg(maxEntries));
        }
        const char* name = archive_entry_pathname(entry);
        ArchiveEntry e;
        // An entry whose name can't be had is listed with an empty one rather than skipped, which
        // would shift the indexes after it.
        e.name = QString::fromUtf8(name ? name : "");
        e.kind = kindOf(entry);
        e.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
        entries << e;
    }
    // Only the end of the archive makes the list complete; after any other status the entries
    // gathered so far are dropped.
    if (r != ARCHIVE_EOF) {
        return unreadable();
    }
    return entries;
}

Expected<void> ArchiveExtractor::extractEntry(const QString& archivePath, int index,
                                              const QString& destination, qint64 maxBytes,
                                              std::optional<qint64> reserve, bool* diskFailed) {
    // Marks a failure as the disk's and passes it on. The flag is only ever set to true, so the
    // caller starts it at false.
    const auto disk = [diskFailed](Expected<void> failed) {
        if (diskFailed) {
            *diskFailed = true;
        }
        return failed;
    };
    Reader reader = openZip(archivePath);
    if (!reader || index < 0) {
        return unreadable();
    }
    archive_entry* entry = nullptr;
    // Headers only: the data of the entries before it is skipped, not inflated.
    for (int i = 0; i <= index; ++i) {
        // Index 0 reads one header, index 2 reads three. An index past the last entry meets the
        // end of the archive and fails here.
        if (nextHeader(reader.get(), &entry) != ARCHIVE_OK) {
            return unreadable();
        }
    }
    if (kindOf(entry) != ArchiveEntry::Kind::file) {
        return unreadable();
    }
    const auto tooLarge = [&] {
        return failure(QCoreApplication::translate("ArchiveExtractor",
                                                   "The model in the archive is larger than %1.")
                           .arg(StorageFile::sizeText(maxBytes)));
    };
    StorageFile out(destination, reserve);
    // A declared size over the limit is refused before create(), so no data is read or written for
    // it.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > maxBytes) {
        return tooLarge();
    }
    if (Expected<void> created = out.create(); !created) {
        return disk(created);
    }
    if (archive_entry_size_is_set(entry)) {
        if (Expected<void> room = out.makeRoomFor(archive_entry_size(entry)); !room) {
            return disk(room);
        }
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = ARCHIVE_OK;
    // The declared size is only a claim: the bytes that actually come out are counted.
    while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        // A zip entry's data comes out in order; a gap or a jump back is damage.
        if (offset != out.size()) {
            return unreadable();
        }
        // Comparing with what is left avoids a sum that could overflow: with maxBytes 100 and 90
        // written, a block of 10 passes and one of 11 fails.
        if (qint64(size) > maxBytes - out.size()) {
            return tooLarge();
        }
        if (Expected<void> written = out.append(static_cast<const char*>(block), qint64(size));
            !written) {
            return disk(written);
        }
    }
    if (r != ARCHIVE_EOF) {
        return unreadable();
    }
    // Closing can still fail, so release() has to come after it; released earlier, a file that
    // failed to close would be kept.
    if (Expected<void> closed = out.close(); !closed) {
        return disk(closed);
    }
    out.release();
    return {};
}

} // namespace quillo
