// Extraction stays inside its directory; names are listed in archive order.
#include "provisioning/ArchiveExtractor.h"

#include "ZipBuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quillo {
namespace {

TEST(ArchiveExtractorTest, ListsEntryNamesOrRefusesWhatIsNoZip) {
    QTemporaryDir dir;
    const QString zip = dir.filePath("a.zip");
    ASSERT_TRUE(test::ZipBuilder().directory("top/").file("top/data.pkl", "x").save(zip));
    EXPECT_EQ(ArchiveExtractor::entryNames(zip), (QStringList{"top/", "top/data.pkl"}));
    EXPECT_FALSE(ArchiveExtractor::entryNames(dir.filePath("missing.zip")));
}

TEST(ArchiveExtractorTest, RefusesEveryEntryThatLeavesTheDirectory) {
    const struct {
        const char* name;
        test::ZipBuilder zip;
        bool accepted;
    } cases[] = {
        {"plain tree", test::ZipBuilder().file("a/b/c.txt", "c").file("d.txt", "d"), true},
        {"link inside the tree",
         test::ZipBuilder().file("a/model.pt", "m").symlink("b/link.pt", "../a/model.pt"), true},
        {"link to an absolute path", test::ZipBuilder().symlink("link", "/etc/hostname"), false},
        {"link climbing out", test::ZipBuilder().symlink("a/link", "../../x"), false},
        {"dot-dot entry", test::ZipBuilder().file("a/../../x.txt", "x"), false},
        {"absolute entry", test::ZipBuilder().file("/tmp/quillo-absolute.txt", "x"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString zip = dir.filePath("a.zip");
        ASSERT_TRUE(c.zip.save(zip));
        ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
        EXPECT_EQ(ArchiveExtractor::extract(zip, dir.filePath("out")), c.accepted);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{"a.zip", "out"}));
        EXPECT_FALSE(QFileInfo::exists("/tmp/quillo-absolute.txt"));
    }
}

} // namespace
} // namespace quillo
