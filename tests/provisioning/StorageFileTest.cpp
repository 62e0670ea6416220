// SPDX-License-Identifier: GPL-3.0-or-later
// Files that downloads and unpacking write: what a failure says, and what a full disk does.
#include "provisioning/StorageFile.h"

#include "ProvisioningTestSupport.h"
#include "support/SmallDisk.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

namespace quillo {
namespace {

// Checks StorageFile from three sides: the text it makes from an errno value, a path and the kind
// of target; when its file goes away; and how writing ends once space runs out. The disk test
// works on a small mounted disk and is skipped where none can be had.
TEST(StorageFileTest, FailuresSayWhatWentWrongAndWhere) {
    QTemporaryDir dir;
    // A plain file named data stands where some of the paths below want a folder, so their
    // messages have something real to name.
    ASSERT_TRUE(test::writeFile(dir.filePath("data"), "a file where a folder belongs"));
    const QString file = dir.filePath("sub/x.pt");
    using Target = StorageFile::Target;
    // The target changes how one code reads: EEXIST on data says it is a file, not a folder, when
    // a folder was wanted, but that it already exists when a file was wanted. For ENOTDIR the
    // message names the part in the way, data, and not the data/Quillo that was asked for.
    const struct {
        int error;
        QString path;
        Target target;
        QString message;
    } cases[] = {
        {ENOSPC, file, Target::file,
         "No space left on the disk that holds " + dir.filePath("sub") + "."},
        {EACCES, file, Target::file, "No permission to write in " + dir.filePath("sub") + "."},
        {EROFS, file, Target::file, dir.filePath("sub") + " is on a read-only disk."},
        {ENOTDIR, dir.filePath("data/x.pt"), Target::file,
         dir.filePath("data") + " is a file, not a folder."},
        {EEXIST, dir.filePath("data"), Target::folder,
         dir.filePath("data") + " is a file, not a folder."},
        {ENOTDIR, dir.filePath("data/Quillo"), Target::folder,
         dir.filePath("data") + " is a file, not a folder."},
        {EEXIST, dir.filePath("data"), Target::file, dir.filePath("data") + " already exists."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StorageFile::describe(c.error, c.path, c.target), c.message);
    }
    // EIO has no wording in the table; it must still give a reason, and here the full path of the
    // file instead of its folder.
    EXPECT_FALSE(StorageFile::describe(EIO, file).contains("Unknown error"));
    EXPECT_TRUE(StorageFile::describe(EIO, file).contains(file));
}

TEST(StorageFileTest, IsRemovedUnlessReleased) {
    QTemporaryDir dir;
    {
        StorageFile f(dir.filePath("a"), 0);
        ASSERT_TRUE(f.create());
        ASSERT_TRUE(f.append("abc", 3));
        EXPECT_EQ(f.size(), 3);
        EXPECT_FALSE(StorageFile(dir.filePath("a"), 0).create()); // never over an existing file
    }
    // The object left its scope without release, and its file went with it.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a")));
    StorageFile kept(dir.filePath("b"), 0);
    ASSERT_TRUE(kept.create());
    ASSERT_TRUE(kept.append("abc", 3));
    EXPECT_EQ(kept.release(), dir.filePath("b"));
    // After release the object no longer owns the file, so remove must leave it alone.
    kept.remove();
    EXPECT_EQ(test::readFile(dir.filePath("b")), "abc");
}

TEST(StorageFileTest, AFullDiskStopsTheWritingWithTheReasonAndThePlace) {
    test::SmallDisk disk(1 << 20);
    if (!disk.isMounted()) {
        GTEST_SKIP() << test::SmallDisk::skipNote;
    }
    const QByteArray chunk(64 << 10, 'x');
    const struct {
        const char* name;
        qint64 reserve;
        QString start;
    } cases[] = {
        // The reserve is kept: writing stops before the disk is full.
        {"with a reserve", 256 << 10, "Not enough disk space in " + disk.path() + ": "},
        // Past the free space the disk itself refuses (a reserve that allows more than is free
        // stands for another program filling the disk meanwhile).
        {"filled meanwhile", -(qint64(1) << 30),
         "No space left on the disk that holds " + disk.path() + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageFile f(disk.path() + "/quillo-x.pt", c.reserve);
        ASSERT_TRUE(f.create());
        Expected<void> r;
        // 64 chunks of 64 KiB come to 4 MiB, far more than the 1 << 20 asked for the disk, so a
        // failure has to come before the count runs out.
        for (int i = 0; i < 64 && r; ++i) {
            r = f.append(chunk.constData(), chunk.size());
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().startsWith(c.start)) << r.error().toStdString();
        f.remove();
        // Besides checking remove, this gives the next case the same free space to start from.
        EXPECT_TRUE(QDir(disk.path()).isEmpty());
    }
    StorageFile f(disk.path() + "/quillo-y.pt", 0);
    ASSERT_TRUE(f.create());
    // 8 << 20 is 8,388,608 bytes, which the message gives as 8.4 MB, counting in millions. The
    // request fails before anything is appended.
    const Expected<void> room = f.makeRoomFor(8 << 20);
    ASSERT_FALSE(room);
    EXPECT_TRUE(room.error().startsWith("Not enough disk space in " + disk.path() +
                                        ": 8.4 MB are needed, "))
        << room.error().toStdString();
}

} // namespace
} // namespace quillo
