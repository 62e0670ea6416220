// SPDX-License-Identifier: GPL-3.0-or-later
// Which entry of a downloaded zip is the model, and unpacking only that entry within caps.
#include "provisioning/ModelArchive.h"

#include "ProvisioningTestSupport.h"
#include "ZipBuilder.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quillo {
namespace {

using Kind = ArchiveEntry::Kind;
// Checks how ModelArchive picks the model, unpacks it and tells a bare model from an archive.
// chooseModel needs no zip: it takes a list of entries and answers with an index into that list,
// or with the reason for refusing it. unpackModel is run on real zips, first on a good one and
// then on refused ones, all written to the same path and unpacked into the same folder. That
// folder therefore has to be emptied after the good one, and each refusal has to leave it empty
// for the next.
const QString noModel = "The archive doesn't contain a TorchScript model.";

// A trailing slash makes an entry a folder, as in zip listings. Each gets the size 1, since the
// choice under test goes by name and kind.
QList<ArchiveEntry> files(const QStringList& names) {
    QList<ArchiveEntry> entries;
    for (const QString& name : names) {
        entries << ArchiveEntry{name, name.endsWith('/') ? Kind::directory : Kind::file, 1};
    }
    return entries;
}

// The walk sorts each folder's names and goes into a folder where it meets it. In the first case
// the top level sorts as a, a.pt, b.pt, and inside a the file y.pt comes before the folder z, so
// a/y.pt at index 3 wins.
TEST(ModelArchiveTest, ChoosesTheFirstModelOfTheSortedWalk) {
    // The second case tells this walk from a plain sort of the full names: '.' sorts before '/',
    // so a.ptc would come before a/x.pt, while the walk meets the folder a before a.ptc and
    // chooses index 1.
    const struct {
        const char* name;
        QList<ArchiveEntry> entries;
        int chosen;      // -1: refused
        QString refusal; // when refused; empty: no model in it
    } cases[] = {
        {"a folder before its contents, then its later siblings",
         files({"b.pt", "a/z/x.ptc", "a.pt", "a/y.pt"}), 3},
        {"a folder sorts by its own name among its siblings", files({"a.ptc", "a/x.pt"}), 1},
        {"extensions are exact", files({"A.PT", "model.pth", "x.pt.txt", ".pt", "m.ptc"}), 4},
        {"macOS resource forks are left out",
         files({"__MACOSX/._LaMa.pt", "__MACOSX/a/LaMa.pt", "._LaMa.pt", "sub/._x.ptc", "z.pt"}),
         4},
        {"a name stored twice is its later entry", files({"m.pt", "n.pt", "m.pt"}), 2},
        {"./ and doubled slashes are the same place", files({"b.pt", ".//a.pt"}), 1},
        {"nothing that is a model", files({"README.txt", "dir.pt/"}), -1},
        {"a .. anywhere", files({"LaMa.pt", "a/../../x.txt"}), -1,
         "The archive was refused: its entry \u201ca/../../x.txt\u201d would be unpacked outside "
         "the folder it is unpacked into."},
        {"an absolute name", files({"LaMa.pt", "/tmp/x.txt"}), -1,
         "The archive was refused: its entry \u201c/tmp/x.txt\u201d would be unpacked outside "
         "the folder it is unpacked into."},
        {"a link", QList<ArchiveEntry>{{"LaMa.pt", Kind::file, 1}, {"up", Kind::link, -1}}, -1,
         "The archive was refused: it holds a link (\u201cup\u201d), which a model archive "
         "never needs."},
        {"a device or other special file",
         QList<ArchiveEntry>{{"LaMa.pt", Kind::file, 1}, {"fifo", Kind::other, -1}}, -1,
         "The archive was refused: it holds a special file (\u201cfifo\u201d)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Expected<int> chosen = ModelArchive::chooseModel(c.entries);
        // The lists refused with a text of their own all begin with a usable LaMa.pt: one bad
        // entry condemns the archive, even if the model could be taken without it.
        if (c.chosen < 0) {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error(), c.refusal.isEmpty() ? noModel : c.refusal);
        } else {
            ASSERT_TRUE(chosen) << chosen.error().toStdString();
            // The index belongs to the list as given, not to the sorted walk: with m.pt at 0 and
            // again at 2, the answer is 2.
            EXPECT_EQ(*chosen, c.chosen);
        }
    }
}

TEST(ModelArchiveTest, UnpacksOnlyTheModelWithinTheCaps) {
    QTemporaryDir dir;
    const QString zip = dir.filePath("a.zip");
    ASSERT_TRUE(test::ZipBuilder()
                    .file("LaMa.pt", "the model")
                    .file("zeros-1.bin", QByteArray(8 << 20, '\0'))
                    .file("zeros-2.bin", QByteArray(8 << 20, '\0'))
                    .save(zip));
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    ModelArchive::Limits limits;
    // Each of the two zeros files is 8 MB, so success under this cap of 1 MB shows that it is held
    // against the model alone.
    limits.maxModelBytes = 1 << 20;
    limits.diskReserve = 0;
    const Expected<QString> model = ModelArchive::unpackModel(zip, dir.filePath("out"), limits);
    ASSERT_TRUE(model) << model.error().toStdString();
    // The file has a fixed name, whatever the entry is called in the zip.
    EXPECT_EQ(*model, dir.filePath("out/model.pt"));
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"model.pt"});
    EXPECT_EQ(test::readFile(*model), "the model");
    // Removed so that the empty folder checked after each refusal speaks for the refused archive.
    QFile::remove(*model);

    const struct {
        const char* name;
        test::ZipBuilder zip;
        QString message;
    } refused[] = {
        {"model past the size cap", test::ZipBuilder().file("LaMa.pt", QByteArray(8 << 20, '\0')),
         "The model in the archive is larger than 1.0 MB."},
        {"more entries than the cap",
         [] {
             test::ZipBuilder many;
             // With the model this makes 21 entries against a cap of 16.
             for (int i = 0; i < 20; ++i) {
                 many.file(QString("f%1.txt").arg(i), "x");
             }
             return many.file("LaMa.pt", "m");
         }(),
         "The archive has more than 16 entries."},
        {"not a zip", test::ZipBuilder(), "The archive is damaged or isn't a zip archive."},
    };
    limits.maxEntries = 16;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.zip.bytes();
        // An empty zip can still have bytes, those of its end record, so this case is picked by
        // name as well as by emptiness.
        if (bytes.isEmpty() || QString(c.name) == "not a zip") {
            bytes = "PK\x03\x04 damaged";
        }
        ASSERT_TRUE(test::writeFile(zip, bytes));
        const Expected<QString> r = ModelArchive::unpackModel(zip, dir.filePath("out"), limits);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
        EXPECT_TRUE(QDir(dir.filePath("out")).isEmpty());
    }
}

// A TorchScript file is itself a zip, so the zip format can't tell it from an archive that holds a
// model; the names inside decide. In the second zip data.pkl and version lie under different top
// folders, and it doesn't count as a model.
TEST(ModelArchiveTest, ABareTorchScriptFileIsNoArchive) {
    QTemporaryDir dir;
    const QString zip = dir.filePath("m.pt");
    ASSERT_TRUE(test::ZipBuilder()
                    .file("archive/data.pkl", "x")
                    .file("archive/version", "3")
                    .file("archive/code/m.py", "y")
                    .save(zip));
    EXPECT_TRUE(ModelArchive::isBareModel(zip));
    ASSERT_TRUE(
        test::ZipBuilder().file("archive/data.pkl", "x").file("other/version", "3").save(zip));
    EXPECT_FALSE(ModelArchive::isBareModel(zip));
}

} // namespace
} // namespace quillo
