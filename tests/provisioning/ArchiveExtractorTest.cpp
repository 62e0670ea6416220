// SPDX-License-Identifier: GPL-3.0-or-later
// Listing a zip, and unpacking one entry of it within its caps.
#include "provisioning/ArchiveExtractor.h"

#include "ProvisioningTestSupport.h"
#include "ZipBuilder.h"
#include "support/SmallDisk.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace quillo {
namespace {

using Kind = ArchiveEntry::Kind;

// Builds small zips in a temporary folder, runs ArchiveExtractor::list and extractEntry on them,
// and compares the entries, error texts and files left on disk with what is expected. The index
// given to extractEntry counts from 0 in the order the entries were added to the builder, which is
// also the order the listing returns. zeroBombs hands the cap test and the full-disk test the same
// pair of archives, so both limits have to hold against the inflated data and not just against the
// size the listing declares.
QStringList namesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The central directory's claim of an entry's inflated size, rewritten: a listing can lie.
QByteArray withDeclaredSize(QByteArray zip, quint32 size) {
    // Finds the first central directory record by its signature; the inflated size is the
    // little-endian 32-bit field 24 bytes into it. Later records and the local header stay as they
    // are, which is enough for an archive of one entry. Without the signature the zip comes back
    // unchanged.
    const qsizetype at = zip.indexOf("PK\x01\x02");
    if (at >= 0) {
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first: 100 is written as 0x64, 0, 0, 0.
            zip[at + 24 + i] = char((size >> (8 * i)) & 0xff);
        }
    }
    return zip;
}

// One entry of zeros, in two archives: one that declares its size truly, one whose listing
// claims 100 bytes.
struct Bomb {
    const char* name;
    QByteArray archive;
};
std::vector<Bomb> zeroBombs(int bytes) {
    const QByteArray zip = test::ZipBuilder().file("LaMa.pt", QByteArray(bytes, '\0')).bytes();
    // 100 bytes lie far below the limits of both callers, so a check of the declared size alone
    // would let the second archive through.
    return {{"declared size", zip}, {"declared size that lies", withDeclaredSize(zip, 100)}};
}

TEST(ArchiveExtractorTest, ListsEntriesWithKindAndSize) {
    QTemporaryDir dir;
    const QString zip = dir.filePath("a.zip");
    ASSERT_TRUE(test::ZipBuilder()
                    .directory("top/")
                    .file("top/data.pkl", "xyz")
                    .symlink("l", "top")
                    .save(zip));
    const Expected<QList<ArchiveEntry>> entries = ArchiveExtractor::list(zip);
    ASSERT_TRUE(entries) << entries.error().toStdString();
    ASSERT_EQ(entries->size(), 3);
    EXPECT_EQ((*entries)[0].name, "top/");
    EXPECT_EQ((*entries)[0].kind, Kind::directory);
    EXPECT_EQ((*entries)[1].name, "top/data.pkl");
    EXPECT_EQ((*entries)[1].kind, Kind::file);
    EXPECT_EQ((*entries)[1].size, 3);
    EXPECT_EQ((*entries)[2].kind, Kind::link);
}

TEST(ArchiveExtractorTest, ListingRefusesWhatIsNoZipAndStopsAtTheEntryCap) {
    QTemporaryDir dir;
    // Starts with a local header's signature but has no central directory, so a look at the first
    // bytes isn't enough to refuse it.
    ASSERT_TRUE(test::writeFile(dir.filePath("junk.zip"), "PK\x03\x04 not really a zip"));
    for (const char* name : {"missing.zip", "junk.zip"}) {
        const Expected<QList<ArchiveEntry>> entries = ArchiveExtractor::list(dir.filePath(name));
        ASSERT_FALSE(entries) << name;
        EXPECT_TRUE(entries.error().isEmpty()) << name; // unreadable: the caller words it
    }
    test::ZipBuilder many;
    for (int i = 0; i < 50; ++i) {
        many.file(QString("f%1.txt").arg(i), "x");
    }
    ASSERT_TRUE(many.save(dir.filePath("many.zip")));
    // The cap is inclusive: 50 entries pass a cap of 50 and fail one of 49.
    EXPECT_TRUE(ArchiveExtractor::list(dir.filePath("many.zip"), 50));
    const Expected<QList<ArchiveEntry>> capped =
        ArchiveExtractor::list(dir.filePath("many.zip"), 49);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error(), "The archive has more than 49 entries.");
}

TEST(ArchiveExtractorTest, UnpacksOnlyTheEntryAskedFor) {
    QTemporaryDir dir;
    const QString zip = dir.filePath("a.zip");
    ASSERT_TRUE(test::ZipBuilder()
                    .file("a.txt", QByteArray(1 << 20, 'a'))
                    .file("../b/c.pt", "the model")
                    .symlink("d", "/etc")
                    .save(zip));
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    // The stored name plays no part: the data goes where the caller says.
    const Expected<void> r =
        ArchiveExtractor::extractEntry(zip, 1, dir.filePath("out/model.pt"), 1 << 20, 0);
    ASSERT_TRUE(r) << r.error().toStdString();
    EXPECT_EQ(namesIn(dir.filePath("out")), QStringList{"model.pt"});
    EXPECT_EQ(test::readFile(dir.filePath("out/model.pt")), "the model");
    // Had the stored name ../b/c.pt been followed from out, a folder b would show up here.
    EXPECT_EQ(namesIn(dir.path()), (QStringList{"a.zip", "out"}));
    // Only files have data to unpack.
    EXPECT_FALSE(ArchiveExtractor::extractEntry(zip, 2, dir.filePath("out/link"), 1 << 20, 0));
    // The entries are numbered 0 to 2, so 3 is past the end and has to be refused, not read.
    EXPECT_FALSE(ArchiveExtractor::extractEntry(zip, 3, dir.filePath("out/none"), 1 << 20, 0));
    EXPECT_EQ(namesIn(dir.filePath("out")), QStringList{"model.pt"});
}

TEST(ArchiveExtractorTest, AnEntryThatInflatesPastTheCapIsStopped) {
    QTemporaryDir dir;
    // 16 MB of zeros deflate to a few kilobytes.
    for (const Bomb& c : zeroBombs(16 << 20)) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::writeFile(dir.filePath("bomb.zip"), c.archive));
        const Expected<void> r = ArchiveExtractor::extractEntry(
            dir.filePath("bomb.zip"), 0, dir.filePath("model.pt"), 1 << 20, 0);
        ASSERT_FALSE(r);
        // The cap of 1 << 20 is 1,048,576 bytes, worded in decimal units as 1.0 MB.
        EXPECT_EQ(r.error(), "The model in the archive is larger than 1.0 MB.");
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("model.pt")));
    }
}

TEST(ArchiveExtractorTest, AFullDiskSaysSoAndWhere) {
    test::SmallDisk disk(1 << 20);
    if (!disk.isMounted()) {
        GTEST_SKIP() << test::SmallDisk::skipNote;
    }
    QTemporaryDir dir;
    // The 4 MB of zeros don't fit the 1 MB disk, while the cap of 1 << 30 passed below is far
    // away, so the disk is the limit that is met.
    for (const Bomb& c : zeroBombs(4 << 20)) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::writeFile(dir.filePath("a.zip"), c.archive));
        const Expected<void> r = ArchiveExtractor::extractEntry(
            dir.filePath("a.zip"), 0, disk.path() + "/model.pt", qint64(1) << 30, 0);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().startsWith("Not enough disk space in " + disk.path() + ": "))
            << r.error().toStdString();
        // What was written before the disk filled up has to be gone again.
        EXPECT_EQ(namesIn(disk.path()), QStringList{});
    }
}

} // namespace
} // namespace quillo
