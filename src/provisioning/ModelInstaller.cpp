// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/ModelInstaller.h"

#include "engine/LamaError.h"
#include "engine/TorchModel.h"
#include "provisioning/FolderLock.h"
#include "provisioning/ModelArchive.h"
#include "provisioning/ModelChecksum.h"
#include "provisioning/ModelLoader.h"
#include "provisioning/ModelPaths.h"
#include "provisioning/ModelText.h"
#include "provisioning/StorageFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillo {

namespace fs = std::filesystem;

namespace {

using ModelPaths::toPath;

// Said to the user as it stands: the disk, not the model, is what went wrong.
struct DiskProblem : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void throwDiskProblem(int error, const fs::path& path,
                                   StorageFile::Target target = StorageFile::Target::file) {
    throw DiskProblem(ModelText::couldNotInstall(
                          StorageFile::describe(error, QString::fromStdString(path), target))
                          .toStdString());
}

// Says what stands in the way of a folder, and where.
void makeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throwDiskProblem(ec.value(), folder, StorageFile::Target::folder);
    }
}

// Moves a compiled model next to its destination; a copy when it lives on another file system.
void placeCompiled(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            throwDiskProblem(ec.value(), to);
        }
    }
}

// A compiled model is about as large as its source; with a little room for the checksum.
std::uintmax_t neededSpace(const fs::path& model) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(model, ec);
    return ec ? 0 : size + size / 20 + (1u << 16);
}

std::uintmax_t freeSpace(const fs::path& dir) {
    std::error_code ec;
    const fs::space_info info = fs::space(dir, ec);
    return ec ? std::uintmax_t(-1) : info.available;
}

void requireSpace(const fs::path& model, const fs::path& dir) {
    const std::uintmax_t needed = neededSpace(model);
    const std::uintmax_t available = freeSpace(dir);
    if (available < needed) {
        throw DiskProblem(ModelText::notEnoughSpace(QString::fromStdString(dir.string()),
                                                    double(needed), double(available))
                              .toStdString());
    }
}

// Called while the partial file still holds what was written: a disk with next to nothing
// left is why the write failed.
void explainFullDisk(const fs::path& partial) {
    const std::uintmax_t available = freeSpace(partial.parent_path());
    if (available >= (1u << 16)) {
        return;
    }
    std::error_code ec;
    const std::uintmax_t written = fs::file_size(partial, ec);
    const double needed = double(ec ? 0 : written) * 1.1 + double(1u << 20);
    throw DiskProblem(
        ModelText::notEnoughSpace(QString::fromStdString(partial.parent_path().string()), needed,
                                  double(available))
            .toStdString());
}

// Creates the file the compiler will write, so that a folder that can't be written in is said
// as such (the engine would only say that its output "cannot be opened").
void claim(const fs::path& partial) {
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        throwDiskProblem(errno, partial);
    }
    ::close(fd);
}

// What a writer left in the page cache reaches the disk before the file replaces another: a
// disk that fills up now says so here, not later as an empty or short model.
void flushToDisk(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throwDiskProblem(errno, file);
    }
    const int synced = ::fsync(fd);
    const int error = errno;
    if (::close(fd) != 0 && errno != EINTR) {
        throwDiskProblem(errno, file);
    }
    if (synced != 0) {
        throwDiskProblem(error, file);
    }
}

void renameOrThrow(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        throwDiskProblem(ec.value(), to);
    }
}

std::function<void()>& betweenRenames() {
    static std::function<void()> hook;
    return hook;
}

} // namespace

Expected<void> ModelInstaller::uninstall(const QString& destination) {
    const QString folder = QFileInfo(destination).absolutePath();
    if (!QFileInfo::exists(folder)) {
        return {};
    }
    // Shared: it keeps out installations, not loads, which may go on reading what they opened.
    // Not waited for: the caller is the user's click, and an installation under way may take
    // minutes.
    const FolderLock lock(folder, FolderLock::Mode::shared, FolderLock::Wait::no);
    if (!lock.isLocked() && lock.error() == EWOULDBLOCK) {
        return failure(ModelText::couldNotDelete(ModelText::installationUnderWay()));
    }
    // Only what an installation puts there, by name: a folder or a pipe of that name is not
    // the model, and is left as it is.
    for (const QString& name : {destination, ModelChecksum::pathFor(destination)}) {
        const QByteArray path = QFile::encodeName(name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            return failure(ModelText::couldNotDelete(StorageFile::describe(errno, name)));
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            return failure(ModelText::couldNotDelete(ModelText::notAModelFile(name)));
        }
        if (::unlink(path.constData()) != 0 && errno != ENOENT) {
            return failure(ModelText::couldNotDelete(StorageFile::describe(errno, name)));
        }
    }
    return {};
}

Expected<QString> ModelInstaller::storeCopy(const QString& source, std::optional<qint64> reserve) {
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) {
            ::close(in);
        }
        return failure(ModelText::noSuchFile(source));
    }
    StorageFile out(ModelPaths::storedDownload(), reserve);
    Expected<void> copied = out.create();
    if (copied) {
        copied = out.makeRoomFor(st.st_size);
    }
    std::vector<char> buffer(std::size_t(1) << 20);
    while (copied) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            copied = failure(StorageFile::describe(errno, source));
        } else if (n == 0) {
            break;
        } else {
            copied = out.append(buffer.data(), n);
        }
    }
    ::close(in);
    if (copied) {
        copied = out.close();
    }
    if (!copied) {
        return failure(ModelText::couldNotCopy(source, copied.error()));
    }
    return out.release();
}

void ModelInstaller::setBetweenRenamesForTesting(std::function<void()> hook) {
    betweenRenames() = std::move(hook);
}

Expected<void> ModelInstaller::install(const QString& file, const QString& destination,
                                       const QString& sourceName) {
    Expected<void> result;
    fs::path unpackDir;
    fs::path partial;
    fs::path checksum;
    try {
        fs::path model = toPath(file);
        if (ModelArchive::isArchive(file)) {
            unpackDir =
                toPath(ModelPaths::uniqueName(QDir::tempPath(), QStringLiteral("quillo-x-")));
            makeFolder(unpackDir);
            bool diskFailed = false;
            const Expected<QString> unpacked = ModelArchive::unpackModel(
                file, QString::fromStdString(unpackDir.string()), {}, &diskFailed);
            if (!unpacked && diskFailed) {
                throw DiskProblem(ModelText::couldNotUnpack(unpacked.error()).toStdString());
            }
            if (!unpacked) {
                throw LamaError(unpacked.error().toStdString());
            }
            model = toPath(*unpacked);
        }

        const fs::path target = toPath(destination);
        makeFolder(target.parent_path());
        // Held to the last rename: two installations at once can't pair one's model with the
        // other's checksum.
        const FolderLock lock(QString::fromStdString(target.parent_path().string()),
                              FolderLock::Mode::exclusive);
        if (!lock.isLocked()) {
            throwDiskProblem(lock.error(), target.parent_path(), StorageFile::Target::folder);
        }
        // Built beside the destination so that the final rename is atomic and a failure
        // before it leaves the installed model as it was.
        partial = toPath(ModelPaths::uniqueName(
            QString::fromStdString(target.parent_path().string()),
            QStringLiteral(".") + QString::fromStdString(target.filename().string()) + "-",
            QStringLiteral(".part")));
        requireSpace(model, target.parent_path());
        if (std::error_code ec;
            fs::file_size(model, ec) > std::uintmax_t(ModelArchive::defaultMaxModelBytes) && !ec) {
            // Nothing larger would be read back when it is loaded.
            throw LamaError(
                QCoreApplication::translate("ModelInstaller", "The model is larger than %1.")
                    .arg(StorageFile::sizeText(ModelArchive::defaultMaxModelBytes))
                    .toStdString());
        }
        try {
            if (model.extension() == ".ptc") {
                placeCompiled(model, partial);
            } else {
                claim(partial);
                TorchModel::compile(model.string(), partial.string());
            }
            flushToDisk(partial);
        } catch (const std::exception&) {
            // A writer that meets a full disk fails in whatever way it fails (libtorch's ends
            // the engine): what the disk says is the message.
            explainFullDisk(partial);
            throw;
        }
        // The new model must load, bind and erase in an engine before it replaces the old one.
        ModelLoader::open(partial.string(), ModelLoader::Check::trialErase);
        checksum = fs::path(partial.string() + ".sha256");
        const Expected<void> written = ModelChecksum::write(
            QString::fromStdString(partial.string()), QString::fromStdString(checksum.string()));
        if (!written) {
            explainFullDisk(checksum);
            throw DiskProblem(ModelText::couldNotInstall(written.error()).toStdString());
        }
        renameOrThrow(partial, target);
        partial.clear();
        if (betweenRenames()) {
            betweenRenames()();
        }
        renameOrThrow(checksum, toPath(ModelChecksum::pathFor(destination)));
        checksum.clear();
    } catch (const DiskProblem& e) {
        result = failure(QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        result = failure(ModelText::notAModel(QString::fromStdString(e.what()), sourceName));
    } catch (...) {
        result = failure(ModelText::notAModel(
            QCoreApplication::translate("ModelInstaller", "Unknown error."), sourceName));
    }

    std::error_code ignored;
    if (!partial.empty()) {
        fs::remove(partial, ignored);
    }
    if (!checksum.empty()) {
        fs::remove(checksum, ignored);
    }
    if (!unpackDir.empty()) {
        fs::remove_all(unpackDir, ignored);
    }
    fs::remove(toPath(file), ignored);
    return result;
}

} // namespace quillo
