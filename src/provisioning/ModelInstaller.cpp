#include "provisioning/ModelInstaller.h"

#include "engine/LamaError.h"
#include "engine/TorchModel.h"
#include "provisioning/ModelArchive.h"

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

} // namespace

Expected<void> ModelInstaller::install(const QString& file, const QString& destination) {
    Expected<void> result;
    fs::path unpackDir;
    fs::path partial;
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
        if (model.extension() == ".ptc") {
            placeCompiled(model, partial);
        } else {
            TorchModel::compile(model.string(), partial.string());
        }
        fs::rename(partial, target, ec);
        throwIf(ec);
        partial.clear();
    } catch (const std::exception& e) {
        result = failure(QString::fromStdString(e.what()));
    } catch (...) {
        result = failure(QStringLiteral("Unknown error."));
    }

    std::error_code ignored;
    if (!partial.empty()) {
        fs::remove(partial, ignored);
    }
    if (!unpackDir.empty()) {
        fs::remove_all(unpackDir, ignored);
    }
    fs::remove(toPath(file), ignored);
    return result;
}

} // namespace quillo
