// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliRunner.h"
#include "document/ImageFile.h"
#include "support/SmallDisk.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

using quillo::test::runCli;

namespace {
// Runs the tool's convert command on files in a temporary directory and checks the exit code, the
// last error line and what is on disk afterwards. Successful conversions are read back with the
// editor's own image reader; failing ones must end with a fixed message and leave existing targets
// as they were. Named pipes, an endless device and a small full disk stand for inputs and targets
// that are not ordinary files or cannot be written. The runner's time limit turns a hang into a
// test failure.
class ConvertCommand : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(name); }
};
} // namespace

TEST_F(ConvertCommand, WritesWhatTheEditorWouldSave) {
    ASSERT_TRUE(quillo::test::writeJpeg(path("in.jpg"), 4000, 3000, 6));
    const auto r = runCli({"convert", path("in.jpg"), path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const auto saved = quillo::ImageFile::read(path("out.png"));
    const auto loaded = quillo::ImageFile::read(path("in.jpg"));
    ASSERT_TRUE(saved.ok());
    const auto& image = saved.value();
    // The 4000 x 3000 photo comes out turned, with its long side reduced to 3072. The other side
    // follows in proportion: 3000 x 3072 / 4000 = 2304.
    EXPECT_EQ(image.width(), 2304);
    EXPECT_EQ(image.height(), 3072);
    // The source is read again directly, so the PNG must hold exactly the pixels the editor would
    // show for it.
    EXPECT_TRUE(image.samePixels(loaded.value()));
}

TEST_F(ConvertCommand, ReadsDroppedBytesFromStandardInput) {
    const QByteArray bytes =
        quillo::test::encodeWithVips(quillo::test::patternImage(30, 20), ".png");
    // An empty array would make the runner send no input at all, and the test would fail for
    // another reason.
    ASSERT_FALSE(bytes.isEmpty());
    const auto r = runCli({"convert", "-", path("out.png")}, bytes);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(path("out.png")));

    // Bytes that are no image end with the same message as an unreadable file does.
    const auto junk = runCli({"convert", "-", path("junk.png")}, "not an image at all");
    EXPECT_NE(junk.exitCode, 0);
    EXPECT_EQ(junk.lastErrorLine, "Couldn't read that file as an image.");
}

TEST_F(ConvertCommand, FailuresEndWithTheEditorsMessage) {
    ASSERT_TRUE(quillo::test::writeFile(path("notes.txt"), "words"));
    ASSERT_TRUE(quillo::test::writeJpeg(path("ok.jpg"), 40, 30));
    struct Row {
        QStringList args;
        QString message;
    };
    // The first two rows fail on reading. The third has a good photo but a target folder that does
    // not exist, so it fails on writing.
    const Row rows[] = {
        {{"convert", path("notes.txt"), path("a.png")}, "Couldn't read that file as an image."},
        {{"convert", path("missing.jpg"), path("b.png")}, "Couldn't read that file as an image."},
        {{"convert", path("ok.jpg"), path("no/such/dir/c.png")}, "Couldn't create the PNG file."},
    };
    for (const Row& row : rows) {
        const auto r = runCli(row.args);
        EXPECT_NE(r.exitCode, 0) << row.message.toStdString();
        EXPECT_EQ(r.lastErrorLine, row.message);
    }
    // Without an output path just the exit code is checked, not the message.
    EXPECT_NE(runCli({"convert", path("ok.jpg")}).exitCode, 0);
}

TEST_F(ConvertCommand, EndlessOrSilentInputsDoNotHang) {
    // Each of these hung: a FIFO nobody writes to, a device that never ends, and standard input
    // read without a limit (5.9 GB in 20 s).
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.jpg")).constData(), 0600), 0);
    struct Row {
        QString input;
        QString inputFile;
        QString message;
    };
    const Row rows[] = {
        {path("pipe.jpg"), {}, "Couldn't read that file as an image."},
        {"/dev/zero", {}, "Couldn't read that file as an image."},
        {"-", "/dev/zero", "Couldn't read that image."},
    };
    for (const Row& row : rows) {
        // The empty bytes and the default environment are passed just to reach the last parameter,
        // which connects standard input to a file. Rows without such a file get an input that ends
        // at once.
        const auto r = runCli({"convert", row.input, path("out.png")}, {},
                              QProcessEnvironment::systemEnvironment(), row.inputFile);
        EXPECT_NE(r.exitCode, 0) << row.input.toStdString();
        EXPECT_EQ(r.lastErrorLine, row.message) << row.input.toStdString();
    }
    // The rows share one target, so a file left by any of them is noticed here.
    EXPECT_FALSE(QFile::exists(path("out.png")));
}

TEST_F(ConvertCommand, AFullDiskOrATargetThatIsNoFileKeepsWhatWasThere) {
    ASSERT_TRUE(quillo::test::writeJpeg(path("small.jpg"), 20, 10));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0600), 0);
    const auto r = runCli({"convert", path("small.jpg"), path("pipe.png")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.lastErrorLine, "Couldn't create the PNG file.");
    EXPECT_TRUE(r.err.contains(path("pipe.png") + " is a named pipe, not a regular file;"))
        << r.err.toStdString();
    struct stat info {};
    // The target must still be a pipe afterwards, not a regular file put in its place.
    ASSERT_EQ(::stat(QFile::encodeName(path("pipe.png")).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // It exited 0 and left an empty file in place of the old one.
    quillo::test::SmallDisk disk(256 << 10);
    // The pipe checks above have already run, so skipping leaves out just the full-disk part.
    if (!disk.isMounted()) {
        GTEST_SKIP() << quillo::test::SmallDisk::skipNote;
    }
    const QString existing = QDir(disk.path()).filePath("existing.png");
    // Written before the disk is filled, as there would be no room for it afterwards.
    ASSERT_TRUE(quillo::test::writeFile(existing, "the old picture"));
    ASSERT_TRUE(quillo::test::fillDisk(disk.path()));
    const auto full = runCli({"convert", path("small.jpg"), existing});
    EXPECT_NE(full.exitCode, 0);
    EXPECT_EQ(full.lastErrorLine, "Saving failed.");
    EXPECT_TRUE(full.err.contains(existing + ": No space left on device"))
        << full.err.toStdString();
    // The failed save must leave the earlier content whole, neither emptied nor partly
    // overwritten.
    EXPECT_EQ(quillo::test::readFile(existing), "the old picture");
}

TEST_F(ConvertCommand, HelpDocumentsTheCommands) {
    const auto r = runCli({"--help"});
    // Help that was asked for counts as success and goes to standard output, not to the error
    // stream.
    EXPECT_EQ(r.exitCode, 0);
    for (const char* word : {"convert", "erase", "--batch", "compile", "model", "--version"}) {
        EXPECT_TRUE(r.out.contains(word)) << word;
    }
}
