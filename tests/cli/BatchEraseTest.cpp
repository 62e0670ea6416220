// SPDX-License-Identifier: GPL-3.0-or-later
// quillo-cli erase --batch: pairing photos with masks, going on past failures, and stopping.
#include "CliRunner.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"
#include "support/TinyModels.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using quillo::test::runCli;

// Runs the command-line tool on folders of small photos and masks made in a temporary directory,
// then checks its exit code, its messages and the files it wrote. The fixture makes the two input
// folders and a model that fills the masked area with a fixed colour; the tests add photo and mask
// pairs and start the tool as a separate process. They cover mixed success and failure, ambiguous
// names, refusals before any work, output on a terminal and interruption by a signal. The painted
// rectangle is the masked area in each pair.
const QRect painted(40, 30, 40, 30);

class BatchEraseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT leaves just the function it stands in; failing in SetUp also keeps the test
        // body from running.
        ASSERT_TRUE(dir.isValid());
        // The output folder is deliberately absent here, so the tool has to create it.
        for (const char* sub : {"photos", "masks"}) {
            ASSERT_TRUE(QDir(dir.path()).mkdir(sub));
        }
        quillo::test::saveFillModel(path("fill.pt").toStdString(), 1.0f, 0.0f, 1.0f);
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    // A photo and, unless withMask is false, its mask over the painted rectangle.
    void addPair(const QString& photoName, const QString& maskName, bool withMask = true) {
        // A failed ASSERT in this helper returns from the helper and marks the test as failed, but
        // the calling test goes on.
        ASSERT_TRUE(quillo::test::patternImage(120, 90).save(path("photos/" + photoName)));
        if (withMask) {
            QImage mask(120, 90, QImage::Format_Grayscale8);
            mask.fill(0);
            // QRect's bottom() and right() are inclusive, hence <=. The area covers x 40 to 79 and
            // y 30 to 59.
            for (int y = painted.top(); y <= painted.bottom(); ++y) {
                for (int x = painted.left(); x <= painted.right(); ++x) {
                    mask.scanLine(y)[x] = 255;
                }
            }
            // The suffix of the name chooses the file format, so a .jpg mask really is stored as
            // JPEG.
            ASSERT_TRUE(mask.save(path("masks/" + maskName)));
        }
    }
    QStringList outputs() const {
        // Hidden files are listed too, so a leftover temporary file would break the comparisons. A
        // folder that does not exist gives an empty list.
        return QDir(path("out")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // The arguments for a run over the fixture's folders; the model is named relative to the
    // temporary directory.
    QStringList batch(const QString& model = "fill.pt") const {
        return {"erase",     "--batch", path("photos"), path("masks"),
                path("out"), "--model", path(model)};
    }

    QTemporaryDir dir;
};

TEST_F(BatchEraseTest, ErasesEveryPairAndReportsTheOnesThatFail) {
    addPair("a.png", "a.png");
    addPair("b.png", "b.jpg"); // a mask of the same name in another format
    addPair("c.jpg", "c.png");
    addPair("d.png", "", false);
    // c.jpg is damaged: its data ends early, after a header that promises more.
    ASSERT_TRUE(quillo::test::writeJpeg(path("photos/c.jpg"), 640, 480));
    QFile c(path("photos/c.jpg"));
    // Replaces the readable photo that addPair wrote. Keeping two thirds of the file leaves the
    // header whole, so the damage appears only on decoding.
    ASSERT_TRUE(c.resize(c.size() * 2 / 3));

    const auto r = runCli(batch());
    // Two photos succeed, yet the exit code is 1: a single failure is enough.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(outputs(), QStringList({"a.png", "b.png"}));
    const QString damaged = "c.jpg: Couldn't decode that image.";
    const QString unpaired = "d.png: No mask named d in " + path("masks") + ".";
    // Each failure as it happens, then all of them in the closing list.
    EXPECT_EQ(r.err.count(damaged), 2) << r.err.toStdString();
    EXPECT_EQ(r.err.count(unpaired), 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Not erased:\n  " + damaged + "\n  " + unpaired + "\n"))
        << r.err.toStdString();
    // The error stream ends with the number of failures, while standard output carries the number
    // of successes.
    EXPECT_EQ(r.lastErrorLine, "2 of 4 photos failed.");
    EXPECT_TRUE(r.out.startsWith("2 of 4 photos erased in ")) << r.out.toStdString();
    // Without a terminal, progress is plain lines with the count.
    EXPECT_TRUE(r.err.contains("[4/4] d.png")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains('\r'));

    // Both images are brought to one format so that their pixel values can be compared directly.
    const QImage in = quillo::test::patternImage(120, 90).convertToFormat(QImage::Format_RGBX8888);
    for (const char* name : {"a.png", "b.png"}) {
        const QImage out = QImage(path("out/") + name).convertToFormat(QImage::Format_RGBX8888);
        ASSERT_EQ(out.size(), in.size()) << name;
        // The centre is (59, 44), well inside the mask, where the model's fill shows. The points
        // (5, 5) and (115, 85) lie outside it and must keep the photo's exact values.
        const QRgb centre = out.pixel(painted.center());
        EXPECT_NEAR(qRed(centre), 255, 2) << name;
        EXPECT_NEAR(qGreen(centre), 0, 2) << name;
        EXPECT_EQ(out.pixel(5, 5), in.pixel(5, 5)) << name;
        EXPECT_EQ(out.pixel(115, 85), in.pixel(115, 85)) << name;
    }
}

TEST_F(BatchEraseTest, NamesThatCannotBePairedAreReportedNotGuessed) {
    addPair("x.png", "x.png");
    addPair("x.jpg", "x.jpg"); // two photos would both be saved as x.png
    addPair("y.png", "y.png");
    ASSERT_TRUE(QFile::copy(path("masks/y.png"), path("masks/y.jpg"))); // which mask is meant?
    addPair("z.png", "z.png");
    // Its content is no image, so counting it would raise the total to five and add a failure.
    ASSERT_TRUE(quillo::test::writeFile(path("photos/.hidden.png"), "ignored"));

    const auto r = runCli(batch());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(outputs(), QStringList({"z.png"}));
    EXPECT_TRUE(r.err.contains("x.jpg: Another photo has the same name, and both would be saved "
                               "as x.png."))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("y.png: More than one mask named y: y.jpg, y.png."))
        << r.err.toStdString();
    // Both photos named x and the one named y fail, which leaves z. The hidden file is not part of
    // the four.
    EXPECT_EQ(r.lastErrorLine, "3 of 4 photos failed.");
}

TEST_F(BatchEraseTest, RefusesBeforeErasingAnything) {
    addPair("a.png", "a.png");
    ASSERT_TRUE(QDir(dir.path()).mkdir("empty"));
    // This model takes the image alone, so it loads as a script but does not fit the two inputs
    // the tool needs.
    quillo::test::saveScriptModule(path("one.pt").toStdString(),
                                   "def forward(self, image):\n    return image\n");
    const QString usage =
        "Usage: quillo-cli erase --batch IMAGES_DIR MASKS_DIR OUT_DIR --model FILE [--full-size]";
    struct Case {
        QStringList args;
        QString message;
    };
    const Case cases[] = {
        {batch("one.pt"),
         "The model couldn't be loaded: Unexpected model inputs (need an image and a mask)."},
        {{"erase", "--batch", path("photos"), path("masks"), path("photos"), "--model",
          path("fill.pt")},
         "The output folder must be neither the photo folder nor the mask folder."},
        {{"erase", "--batch", path("empty"), path("masks"), path("out"), "--model",
          path("fill.pt")},
         "No photos in " + path("empty") + "."},
        {{"erase", "--batch", path("nowhere"), path("masks"), path("out"), "--model",
          path("fill.pt")},
         "No such folder: " + path("nowhere")},
        {{"erase", "--batch", path("photos"), path("masks"), path("out")}, usage},
    };
    // The cases share one set of folders, and the absence of output is checked once after the
    // loop, so a file written by any of them would be noticed.
    for (const Case& c : cases) {
        const auto r = runCli(c.args);
        EXPECT_NE(r.exitCode, 0) << c.message.toStdString();
        EXPECT_EQ(r.lastErrorLine, c.message);
    }
    EXPECT_TRUE(outputs().isEmpty());
    // One case names the photo folder as the output folder; nothing may have been added there.
    EXPECT_EQ(QDir(path("photos")).entryList(QDir::Files), QStringList({"a.png"}));
}

TEST_F(BatchEraseTest, OnATerminalOneLineIsRewritten) {
    addPair("a.png", "a.png");
    addPair("b.png", "", false);
    addPair("c.png", "c.png");
    // script(1) gives the command a terminal and copies what it shows.
    QStringList command;
    for (const QString& arg : QStringList{QUILLO_CLI} + batch()) {
        // script takes the command as one string for a shell, so each argument is quoted to keep
        // it whole.
        command << "'" + arg + "'";
    }
    QProcess p;
    // With -e, script passes on the command's exit code, which is checked below; -q drops its own
    // messages, -f flushes the output at once, and /dev/null receives the recording.
    p.start("script", {"-qefc", command.join(' '), "/dev/null"});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString shown = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 1) << shown.toStdString();
    EXPECT_EQ(outputs(), QStringList({"a.png", "c.png"}));
    // The carriage return moves to the start of the line, so the new progress text overwrites the
    // old.
    EXPECT_TRUE(shown.contains("\r[2/3] b.png")) << shown.toStdString();
    // The failure goes above the progress line, which is drawn again below it.
    EXPECT_TRUE(shown.contains("b.png: No mask named b in " + path("masks") + ".\r\n[2/3] b.png"))
        << shown.toStdString();
}

TEST_F(BatchEraseTest, InterruptedItStopsWithoutAHalfWrittenFile) {
    // A model slow enough that the interruption comes while a photo is in progress.
    quillo::test::saveScriptModule(path("slow.pt").toStdString(),
                                   "def forward(self, image, mask):\n"
                                   "    x = image\n"
                                   "    for i in range(100):\n"
                                   "        x = x * 1.0\n"
                                   "    return mask * 0.5 + (1.0 - mask) * x\n");
    const int photos = 12;
    for (int i = 0; i < photos; ++i) {
        // Two digits with a leading zero, p00 to p11, make name order equal number order.
        const QString name = QString("p%1.png").arg(i, 2, 10, QChar('0'));
        addPair(name, name);
    }
    for (const int signal : {SIGINT, SIGTERM}) {
        // Results of the previous signal's run would end the wait below at once.
        QDir(path("out")).removeRecursively();
        QProcess p;
        p.start(QUILLO_CLI, batch("slow.pt"));
        ASSERT_TRUE(p.waitForStarted());
        QDeadlineTimer deadline(120000);
        while (outputs().isEmpty() && !deadline.hasExpired()) {
            // Serves as a pause of up to 10 ms that ends early if the process exits.
            p.waitForFinished(10);
        }
        // Had the tool finished already, the signal would test nothing.
        ASSERT_EQ(p.state(), QProcess::Running) << "finished before the signal";
        ::kill(pid_t(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(120000));
        // A normal exit means that the tool handled the signal and returned by itself instead of
        // being killed by it. The code is 130 for SIGINT (2) and 143 for SIGTERM (15).
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + signal);
        const QStringList err =
            QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        // Guards the calls to last() below, which need a list that is not empty.
        ASSERT_FALSE(err.isEmpty());
        EXPECT_TRUE(err.last().startsWith("Stopped: ")) << err.last().toStdString();
        EXPECT_TRUE(err.last().endsWith(" of 12 photos erased.")) << err.last().toStdString();
        // Only whole results: each file reads as the photo's size, and no temporary is left.
        const QStringList written = outputs();
        EXPECT_LT(written.size(), photos);
        // The reported count must equal the files present. Hidden files are counted too, so a
        // temporary left behind would make the two differ.
        EXPECT_EQ(err.last(), QString("Stopped: %1 of 12 photos erased.").arg(written.size()));
        for (const QString& name : written) {
            EXPECT_EQ(QImage(path("out/") + name).size(), QSize(120, 90)) << name.toStdString();
        }
    }
}

} // namespace
