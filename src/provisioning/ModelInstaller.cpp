#include "provisioning/ModelInstaller.h"

#include "engine/Lama.h"
#include "engine/LamaError.h"
#include "engine/LamaIO.h"
#include "engine/TorchModel.h"
#include "provisioning/ModelArchive.h"
#include "provisioning/ModelChecksum.h"
#include "provisioning/ModelText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <filesystem>
#include <system_error>

namespace quillo {

namespace fs = std::filesystem;

namespace {

QString uuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

fs::path toPath(const QString& s) {
    return fs::path(s.toStdString());
}

bool startsWithPK(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    return f.read(2) == "PK";
}

void throwIf(const std::error_code& ec) {
    if (ec) {
        throw std::runtime_error(ec.message());
    }
}

// Says what stands in the way of a folder, and where.
void makeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw std::runtime_error(StorageFile::describe(ec.value(), QString::fromStdString(folder),
                                                       StorageFile::Target::folder)
                                     .toStdString());
    }
}

// Moves a compiled model next to its destination; a copy when it lives on another file system.
void placeCompiled(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        throwIf(ec);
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

// Said to the user as it stands; every other failure says what was wrong with the model.
struct NotEnoughSpace : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void requireSpace(const fs::path& model, const fs::path& dir) {
    const std::uintmax_t needed = neededSpace(model);
    const std::uintmax_t available = freeSpace(dir);
    if (available < needed) {
        throw NotEnoughSpace(ModelText::notEnoughSpace(QString::fromStdString(dir.string()),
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
    throw NotEnoughSpace(
        ModelText::notEnoughSpace(QString::fromStdString(partial.parent_path().string()), needed,
                                  double(available))
            .toStdString());
}

void verifyModel(const fs::path& compiled) {
    const std::shared_ptr<TorchModel> model = TorchModel::load(compiled.string());
    LamaIO io(*model);
    Lama::warmUp(*model);
}

} // namespace

Expected<void> ModelInstaller::install(const QString& file, const QString& destination) {
    Expected<void> result;
    fs::path unpackDir;
    fs::path partial;
    fs::path checksum;
    try {
        fs::path model = toPath(file);
        if (startsWithPK(file) && !ModelArchive::isBareModel(file)) {
            unpackDir = toPath(QDir::tempPath() + "/quillo-x-" + uuidText());
            makeFolder(unpackDir);
            const Expected<QString> unpacked =
                ModelArchive::unpackModel(file, QString::fromStdString(unpackDir.string()));
            if (!unpacked) {
                throw LamaError(unpacked.error().toStdString());
            }
            model = toPath(*unpacked);
        }

        const fs::path target = toPath(destination);
        makeFolder(target.parent_path());
        std::error_code ec;
        // Built beside the destination so that the final rename is atomic and a failure
        // before it leaves the installed model as it was.
        partial = target.parent_path() /
                  ("." + target.filename().string() + "-" + uuidText().toStdString() + ".part");
        requireSpace(model, target.parent_path());
        try {
            if (model.extension() == ".ptc") {
                placeCompiled(model, partial);
            } else {
                TorchModel::compile(model.string(), partial.string());
            }
        } catch (const std::exception&) {
            // A writer that meets a full disk fails in whatever way it fails (libtorch's ends
            // the engine): what the disk says is the message.
            explainFullDisk(partial);
            throw;
        }
        // The new model must load, bind and run in an engine before it replaces the old one.
        verifyModel(partial);
        checksum = fs::path(partial.string() + ".sha256");
        const Expected<void> written = ModelChecksum::write(
            QString::fromStdString(partial.string()), QString::fromStdString(checksum.string()));
        if (!written) {
            explainFullDisk(checksum);
            throw std::runtime_error(written.error().toStdString());
        }
        fs::rename(partial, target, ec);
        throwIf(ec);
        partial.clear();
        fs::rename(checksum, toPath(ModelChecksum::pathFor(destination)), ec);
        throwIf(ec);
        checksum.clear();
    } catch (const NotEnoughSpace& e) {
        result = failure(QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        result = failure(ModelText::notAModel(QString::fromStdString(e.what())));
    } catch (...) {
        result = failure(
            ModelText::notAModel(QCoreApplication::translate("ModelInstaller", "Unknown error.")));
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
