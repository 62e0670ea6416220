#include "provisioning/ArchiveExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace quillo {

namespace {

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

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

bool isAbsolute(const char* name) {
    return name[0] == '/';
}

// A symlink is written as stored; its target must resolve inside the tree from the entry's own
// directory without ever climbing above the root.
bool linkStaysInside(const std::string& entryName, const char* target) {
    if (target == nullptr || isAbsolute(target)) {
        return false;
    }
    int depth = 0;
    for (const auto& part : std::filesystem::path(entryName).parent_path()) {
        if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    for (const auto& part : std::filesystem::path(target)) {
        if (part == "..") {
            if (--depth < 0) {
                return false;
            }
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

} // namespace

std::optional<QStringList> ArchiveExtractor::entryNames(const QString& archivePath) {
    Reader reader = openZip(archivePath);
    if (!reader) {
        return std::nullopt;
    }
    QStringList names;
    archive_entry* entry = nullptr;
    int r = ARCHIVE_OK;
    while ((r = nextHeader(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        names << QString::fromUtf8(name ? name : "");
    }
    if (r != ARCHIVE_EOF) {
        return std::nullopt;
    }
    return names;
}

bool ArchiveExtractor::extract(const QString& archivePath, const QString& directory) {
    std::error_code ec;
    // Canonical, so that the link check below sees no link in the root's own path.
    const std::filesystem::path root =
        std::filesystem::canonical(std::filesystem::path(directory.toStdString()), ec);
    if (ec) {
        return false;
    }
    Reader reader = openZip(archivePath);
    Writer writer(archive_write_disk_new());
    if (!reader || !writer) {
        return false;
    }
    // Names are rebased onto root rather than resolved against a chdir, because the working
    // directory is shared by every thread of the process. The rebased names are absolute by
    // construction, so the test that ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS makes is made on
    // the stored names before rebasing.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    const std::string prefix = root.string() + "/";

    archive_entry* entry = nullptr;
    int r = ARCHIVE_OK;
    while ((r = nextHeader(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || name[0] == '\0' || isAbsolute(name)) {
            return false;
        }
        const std::string stored = name;
        if (archive_entry_filetype(entry) == AE_IFLNK &&
            !linkStaysInside(stored, archive_entry_symlink(entry))) {
            return false;
        }
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            if (isAbsolute(hardlink)) {
                return false;
            }
            archive_entry_set_hardlink(entry, (prefix + hardlink).c_str());
        }
        archive_entry_set_pathname(entry, (prefix + stored).c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            return false;
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int d = ARCHIVE_OK;
        while ((d = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                return false;
            }
        }
        if (d != ARCHIVE_EOF || archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            return false;
        }
    }
    return r == ARCHIVE_EOF && archive_write_close(writer.get()) == ARCHIVE_OK;
}

} // namespace quillo
