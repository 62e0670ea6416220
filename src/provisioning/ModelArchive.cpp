#include "provisioning/ModelArchive.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QSet>
#include <optional>

namespace quillo {

namespace {

QString noModel() {
    return QCoreApplication::translate("ModelArchive",
                                       "The archive doesn't contain a TorchScript model.");
}

// The components of a stored name, or none when the name could reach outside the tree.
std::optional<QByteArrayList> componentsOf(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    if (utf8.isEmpty() || utf8.startsWith('/')) {
        return std::nullopt;
    }
    QByteArrayList parts;
    for (const QByteArray& part : utf8.split('/')) {
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.isEmpty() && part != ".") {
            parts << part;
        }
    }
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    return parts;
}

bool isResourceFork(const QByteArrayList& parts) {
    return parts.contains("__MACOSX") || parts.last().startsWith("._");
}

// The extension as the file system layer sees it: a name that only starts with a dot has none.
QByteArray extensionOf(const QByteArray& fileName) {
    const qsizetype dot = fileName.lastIndexOf('.');
    return dot > 0 ? fileName.mid(dot) : QByteArray();
}

} // namespace

bool ModelArchive::isBareModel(const QString& file, int maxEntries) {
    const Expected<QList<ArchiveEntry>> entries = ArchiveExtractor::list(file, maxEntries);
    if (!entries || entries->isEmpty()) {
        return false;
    }
    const QString top = entries->first().name.section('/', 0, 0);
    if (top.isEmpty()) {
        return false;
    }
    const QString prefix = top + '/';
    QSet<QString> inTop;
    for (const ArchiveEntry& entry : *entries) {
        if (!entry.name.startsWith(prefix)) {
            return false;
        }
        inTop.insert(entry.name.mid(prefix.size()));
    }
    return inTop.contains("data.pkl") && inTop.contains("version");
}

Expected<int> ModelArchive::chooseModel(const QList<ArchiveEntry>& entries) {
    int chosen = -1;
    QByteArrayList chosenParts;
    for (int i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        const std::optional<QByteArrayList> parts = componentsOf(entry.name);
        if (!parts || entry.kind == ArchiveEntry::Kind::link ||
            entry.kind == ArchiveEntry::Kind::other) {
            return failure(noModel());
        }
        if (entry.kind != ArchiveEntry::Kind::file || isResourceFork(*parts)) {
            continue;
        }
        const QByteArray ext = extensionOf(parts->last());
        if (ext != ".pt" && ext != ".ptc") {
            continue;
        }
        // Comparing the component lists orders the tree as a walk visits it. A name stored
        // twice is the later entry, as unpacking both would leave it.
        if (chosen < 0 || !(chosenParts < *parts)) {
            chosen = i;
            chosenParts = *parts;
        }
    }
    if (chosen < 0) {
        return failure(noModel());
    }
    return chosen;
}

Expected<QString> ModelArchive::unpackModel(const QString& archive, const QString& directory,
                                            const Limits& limits) {
    const Expected<QList<ArchiveEntry>> entries =
        ArchiveExtractor::list(archive, limits.maxEntries);
    if (!entries) {
        return failure(entries.error().isEmpty() ? noModel() : entries.error());
    }
    const Expected<int> chosen = chooseModel(*entries);
    if (!chosen) {
        return failure(chosen.error());
    }
    const QByteArray ext = extensionOf(componentsOf((*entries)[*chosen].name)->last());
    const QString path = directory + QStringLiteral("/model") + QString::fromUtf8(ext);
    const Expected<void> extracted = ArchiveExtractor::extractEntry(
        archive, *chosen, path, limits.maxModelBytes, limits.diskReserve);
    if (!extracted) {
        return failure(extracted.error().isEmpty() ? noModel() : extracted.error());
    }
    return path;
}

} // namespace quillo
