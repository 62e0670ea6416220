// SPDX-License-Identifier: GPL-3.0-or-later
// Writing images: what a full disk and a target that is no file do to Save as PNG and Export.
#include "document/ImageFile.h"

#include "support/SmallDisk.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace ImageFile = quillo::ImageFile;
using quillo::Expected;
using quillo::PixelImage;
using namespace quillo::test;

namespace {

using Writer = std::function<Expected<void>(const PixelImage&, const QString&)>;

struct WriterRow {
    const char* name;
    const char* suffix;
    Writer write;
    QString createFailed;
    QString writeFailed;
};

// Every way the editor and quillo-cli write an image.
std::vector<WriterRow> writers() {
    const Writer png = [](const PixelImage& image, const QString& path) {
        return ImageFile::writePng(image, path);
    };
    const Writer exported = [](const PixelImage& image, const QString& path) {
        return ImageFile::writeExport(image, {}, path);
    };
    return {
        {"png", ".png", png, "Couldn't create the PNG file.", "Saving failed."},
        {"export jpeg", ".jpg", exported, "Couldn't create the file.", "Exporting failed."},
        {"export webp", ".webp", exported, "Couldn't create the file.", "Exporting failed."},
        {"export png", ".png", exported, "Couldn't create the file.", "Exporting failed."},
        {"export tiff", ".tif", exported, "Couldn't create the file.", "Exporting failed."},
    };
}

mode_t typeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

} // namespace

TEST(ImageFileWriting, AFullDiskFailsWithTheReasonAndKeepsTheOldFile) {
    // A small image fits Qt's write buffer whole: the write reported success, the flush in
    // commit() failed, and the rename still put an empty file in place of the old one.
    SmallDisk disk(256 << 10);
    if (!disk.isMounted()) {
        GTEST_SKIP() << SmallDisk::skipNote;
    }
    const QByteArray old = "the picture that was there";
    for (const WriterRow& row : writers()) {
        ASSERT_TRUE(writeFile(QDir(disk.path()).filePath(QString("old") + row.suffix), old));
    }
    ASSERT_TRUE(fillDisk(disk.path()));
    const PixelImage small = patternPixels(16, 16);
    for (const WriterRow& row : writers()) {
        const QString target = QDir(disk.path()).filePath(QString("old") + row.suffix);
        const Expected<void> written = row.write(small, target);
        ASSERT_FALSE(written.ok()) << row.name;
        EXPECT_EQ(written.error(), row.writeFailed) << row.name;
        EXPECT_EQ(written.detail(), target + ": No space left on device") << row.name;
        EXPECT_EQ(readFile(target), old) << row.name;
    }
    // No temporary file is left behind either.
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"filler", "old.jpg", "old.png", "old.tif", "old.webp"}));
}

TEST(ImageFileWriting, ATargetThatIsNoRegularFileIsLeftAsItIs) {
    // A rename over a device or a pipe replaces the node with a PNG (seen with /dev/full).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString folder = dir.path();
    const auto path = [&](const QString& name) { return QDir(folder).filePath(name); };
    const PixelImage image = patternPixels(8, 6);
    for (const WriterRow& row : writers()) {
        folder = dir.filePath(row.name);
        ASSERT_TRUE(QDir().mkdir(folder));
        const QString suffix = row.suffix;
        ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe" + suffix)).constData(), 0600), 0);
        ASSERT_TRUE(QDir().mkdir(path("folder" + suffix)));
        ASSERT_TRUE(QFile::link(path("pipe" + suffix), path("link" + suffix)));
        // Only root may make a device node; without it the row is left out.
        const bool device = ::mknod(QFile::encodeName(path("null" + suffix)).constData(),
                                    S_IFCHR | 0666, makedev(1, 3)) == 0;
        struct Target {
            QString name;
            mode_t type;
            const char* kind;
        };
        std::vector<Target> targets = {
            {"pipe" + suffix, S_IFIFO, "a named pipe"},
            {"folder" + suffix, S_IFDIR, "a folder"},
            {"link" + suffix, S_IFLNK, "a named pipe"},
        };
        if (device) {
            targets.push_back({"null" + suffix, S_IFCHR, "a device"});
        }
        for (const Target& target : targets) {
            const std::string what = std::string(row.name) + " over " + target.name.toStdString();
            const Expected<void> written = row.write(image, path(target.name));
            ASSERT_FALSE(written.ok()) << what;
            EXPECT_EQ(written.error(), row.createFailed) << what;
            EXPECT_EQ(written.detail(), path(target.name) + " is " + target.kind +
                                            ", not a regular file; it is left as it is.")
                << what;
            EXPECT_EQ(typeOf(path(target.name)), target.type) << what;
        }
        EXPECT_EQ(typeOf(path("pipe" + suffix)), S_IFIFO) << row.name;
    }
    // A link to a file is written through: the link stays, its file gets the picture.
    folder = dir.path();
    ASSERT_TRUE(writeFile(path("photo.png"), "old"));
    ASSERT_TRUE(QFile::link(path("photo.png"), path("to-photo.png")));
    ASSERT_TRUE(ImageFile::writePng(image, path("to-photo.png")).ok());
    EXPECT_EQ(typeOf(path("to-photo.png")), S_IFLNK);
    const Expected<PixelImage> read = ImageFile::read(path("photo.png"));
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->samePixels(image));
}
