#include "provisioning/ModelInstaller.h"

#include "engine/LamaError.h"
#include "engine/TorchModel.h"
#include "provisioning/ArchiveExtractor.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quillo {

namespace fs = std::filesystem;

namespace {

const char* noModel = "The archive doesn't contain a TorchScript model.";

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

std::optional<fs::path> firstModelIn(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    // Names in order, so that the same archive always installs the same model.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& entry : entries) {
        const fs::file_status status = entry.symlink_status(ec);
        if (ec) {
            continue;
        }
        if (fs::is_regular_file(status)) {
            const auto ext = entry.path().extension();
            if (ext == ".pt" || ext == ".ptc") {
                return entry.path();
            }
        } else if (fs::is_directory(status)) {
            if (auto found = firstModelIn(entry.path())) {
                return found;
            }
        }
    }
    return std::nullopt;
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

bool ModelInstaller::isBareModel(const QString& file) {
    const std::optional<QStringList> names = ArchiveExtractor::entryNames(file);
    if (!names || names->isEmpty()) {
        return false;
    }
    const QString top = names->first().section('/', 0, 0);
    if (top.isEmpty()) {
        return false;
    }
    const QString prefix = top + '/';
    QSet<QString> inTop;
    for (const QString& name : *names) {
        if (!name.startsWith(prefix)) {
            return false;
        }
        inTop.insert(name.mid(prefix.size()));
    }
    return inTop.contains("data.pkl") && inTop.contains("version");
}

std::optional<QString> ModelInstaller::findModel(const QString& directory) {
    if (auto found = firstModelIn(toPath(directory))) {
        return QString::fromStdString(found->string());
    }
    return std::nullopt;
}

Expected<void> ModelInstaller::install(const QString& file, const QString& destination) {
    Expected<void> result;
    fs::path unpackDir;
    fs::path partial;
    try {
        fs::path model = toPath(file);
        if (startsWithPK(file) && !isBareModel(file)) {
            unpackDir = toPath(QDir::tempPath() + "/quillo-x-" + uuidText());
            std::error_code ec;
            fs::create_directories(unpackDir, ec);
            throwIf(ec);
            if (!ArchiveExtractor::extract(file, QString::fromStdString(unpackDir.string()))) {
                throw LamaError(noModel);
            }
            const std::optional<QString> found =
                findModel(QString::fromStdString(unpackDir.string()));
            if (!found) {
                throw LamaError(noModel);
            }
            model = toPath(*found);
        }

        const fs::path target = toPath(destination);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        throwIf(ec);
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
