// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/ModelArchive.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <optional>

namespace quillo {

namespace {

// Tells a model file from an archive that wraps one, and unpacks the model from the latter. Both
// are zips, so isArchive checks the first two bytes and then has isBareModel look at the entries.
// unpackModel lists the archive, lets chooseModel vet the entries and pick one, and extracts that
// one by its index in the same list. The stored name gives the output file nothing but its
// extension.
QString noModel() {
    return QCoreApplication::translate("ModelArchive",
                                       "The archive doesn't contain a TorchScript model.");
}
// What libarchive couldn't read: not a zip, cut short, or data that fails its CRC.
QString damaged() {
    return QCoreApplication::translate("ModelArchive",
                                       "The archive is damaged or isn't a zip archive.");
}

QString refusedName(const QString& name) {
    return QCoreApplication::translate("ModelArchive",
                                       "The archive was refused: its entry “%1” would be unpacked "
                                       "outside the folder it is unpacked into.")
        .arg(name);
}

QString refusedLink(const QString& name) {
    return QCoreApplication::translate("ModelArchive",
                                       "The archive was refused: it holds a link (“%1”), which a "
                                       "model archive never needs.")
        .arg(name);
}

QString refusedSpecial(const QString& name) {
    return QCoreApplication::translate("ModelArchive",
                                       "The archive was refused: it holds a special file (“%1”).")
        .arg(name);
}

// The components of a stored name, or none when the name could reach outside the tree.
std::optional<QByteArrayList> componentsOf(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    if (utf8.isEmpty() || utf8.startsWith('/')) {
        return std::nullopt;
    }
    QByteArrayList parts;
    for (const QByteArray& part : utf8.split('/')) {
        // Refused wherever it stands, even in "a/../b.pt", which would stay inside the tree.
        if (part == "..") {
            return std::nullopt;
        }
        // Empty and "." components are dropped, so "a//./b.pt" becomes "a", "b.pt".
        if (!part.isEmpty() && part != ".") {
            parts << part;
        }
    }
    // Callers take last() of the result without asking, so a list that is returned has at least
    // one component.
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    return parts;
}

// macOS stores file metadata under these names; "._lama.pt" would otherwise pass for a model by
// its extension.
bool isResourceFork(const QByteArrayList& parts) {
    return parts.contains("__MACOSX") || parts.last().startsWith("._");
}

// The extension as the file system layer sees it: a name that only starts with a dot has none.
QByteArray extensionOf(const QByteArray& fileName) {
    const qsizetype dot = fileName.lastIndexOf('.');
    return dot > 0 ? fileName.mid(dot) : QByteArray();
}

} // namespace

// A TorchScript file is a zip with a single top folder that holds data.pkl and version. An archive
// that can't be listed, is empty or has more than maxEntries entries is not taken for one.
bool ModelArchive::isBareModel(const QString& file, int maxEntries) {
    const Expected<QList<ArchiveEntry>> entries = ArchiveExtractor::list(file, maxEntries);
    if (!entries || entries->isEmpty()) {
        return false;
    }
    const QString top = entries->first().name.section('/', 0, 0);
    if (top.isEmpty()) {
        return false;
    }
    // The slash belongs to the prefix so that "lama2/x" doesn't count as lying in "lama".
    const QString prefix = top + '/';
    QSet<QString> inTop;
    for (const ArchiveEntry& entry : *entries) {
        if (!entry.name.startsWith(prefix)) {
            return false;
        }
        inTop.insert(entry.name.mid(prefix.size()));
    }
    // The set holds paths below the top folder, so "lama/data.pkl" counts and "lama/code/data.pkl"
    // doesn't.
    return inTop.contains("data.pkl") && inTop.contains("version");
}

bool ModelArchive::isArchive(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || f.read(2) != "PK") {
        return false;
    }
    // A file that starts with "PK" but can't be listed counts as an archive; unpackModel then
    // reports it as damaged.
    return !isBareModel(file);
}

// The refusals come before the skips, so one bad name, link or special file rejects the whole
// archive, even when it is no candidate itself or a model was already found.
Expected<int> ModelArchive::chooseModel(const QList<ArchiveEntry>& entries) {
    int chosen = -1;
    QByteArrayList chosenParts;
    for (int i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        const std::optional<QByteArrayList> parts = componentsOf(entry.name);
        if (!parts) {
            return failure(refusedName(entry.name));
        }
        if (entry.kind == ArchiveEntry::Kind::link) {
            return failure(refusedLink(entry.name));
        }
        if (entry.kind == ArchiveEntry::Kind::other) {
            return failure(refusedSpecial(entry.name));
        }
        if (entry.kind != ArchiveEntry::Kind::file || isResourceFork(*parts)) {
            continue;
        }
        const QByteArray ext = extensionOf(parts->last());
        // Compared case-sensitively: "lama.PT" is passed over.
        if (ext != ".pt" && ext != ".ptc") {
            continue;
        }
        // Comparing the component lists orders the tree as a walk visits it. A name stored
        // twice is the later entry, as unpacking both would leave it.
        if (chosen < 0 || !(chosenParts < *parts)) {
            // The order of the entries in the archive doesn't matter: after "b/m.pt", "a/z.pt"
            // takes its place because "a" sorts before "b".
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
                                            const Limits& limits, bool* diskFailed) {
    const Expected<QList<ArchiveEntry>> entries =
        ArchiveExtractor::list(archive, limits.maxEntries);
    if (!entries) {
        // An empty message is the extractor's sign for an unreadable archive, and gets its wording
        // here.
        return failure(entries.error().isEmpty() ? damaged() : entries.error());
    }
    const Expected<int> chosen = chooseModel(*entries);
    if (!chosen) {
        return failure(chosen.error());
    }
    // componentsOf can be dereferenced because chooseModel already accepted this name; the
    // extension is ".pt" or ".ptc".
    const QByteArray ext = extensionOf(componentsOf((*entries)[*chosen].name)->last());
    // An entry "x/lama.pt" is written as model.pt directly in directory.
    const QString path = directory + QStringLiteral("/model") + QString::fromUtf8(ext);
    const Expected<void> extracted = ArchiveExtractor::extractEntry(
        archive, *chosen, path, limits.maxModelBytes, limits.diskReserve, diskFailed);
    if (!extracted) {
        return failure(extracted.error().isEmpty() ? damaged() : extracted.error());
    }
    return path;
}

} // namespace quillo
