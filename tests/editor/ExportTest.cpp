#include "EditorFixture.h"
#include "image/ImageCodec.h"

#include <QClipboard>
#include <QColorSpace>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>

using quillo::QuilloModel;
using namespace quillo::test;

namespace {
class Export : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeDialogs dialogs;
    QuilloModel model;
    void SetUp() override { model.setDialogs(&dialogs); }
};
} // namespace

TEST_F(Export, SavesTheLoadedPixelsAsAnSrgbPng) {
    ASSERT_TRUE(writeJpeg(dir.filePath("in.jpg"), 4000, 3000, 6));
    model.load(dir.filePath("in.jpg"));
    ASSERT_TRUE(model.hasImage());
    dialogs.toSave.push_back(dir.filePath("out.png"));
    model.savePNG();
    EXPECT_EQ(dialogs.lastProposedName, "Quillo.png");
    EXPECT_FALSE(model.message());

    QImageReader reader(dir.filePath("out.png"));
    EXPECT_EQ(reader.format(), "png");
    const QImage saved = reader.read();
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(2304, 3072));
    EXPECT_FALSE(saved.hasAlphaChannel());
    EXPECT_EQ(saved.colorSpace().primaries(), QColorSpace::Primaries::SRgb);
    const auto back = quillo::PixelImage::fromQImage(saved);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->samePixels(*model.current()));
}

TEST_F(Export, ProposesTheSameNameEveryTimeAndCancelWritesNothing) {
    loadPattern(model, 20, 10);
    model.savePNG();
    model.savePNG();
    EXPECT_EQ(dialogs.saveQuestions, 2);
    EXPECT_EQ(dialogs.lastProposedName, "Quillo.png");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(Export, NothingToSaveWithoutAnImage) {
    model.savePNG();
    model.copyToClipboard();
    EXPECT_EQ(dialogs.saveQuestions, 0);
}

TEST_F(Export, UnwritableLocationSaysSoAndKeepsAnEarlierMessage) {
    loadPattern(model, 20, 10);
    dialogs.toSave.push_back(dir.filePath("no/such/folder/out.png"));
    model.savePNG();
    EXPECT_EQ(model.messageText(), "Couldn't create the PNG file.");

    // A later successful save leaves that message on screen.
    dialogs.toSave.push_back(dir.filePath("ok.png"));
    model.savePNG();
    EXPECT_TRUE(QFile::exists(dir.filePath("ok.png")));
    EXPECT_EQ(model.messageText(), "Couldn't create the PNG file.");
}

TEST_F(Export, CopyPutsOneImageOfThePixelSizeOnTheClipboard) {
    loadPattern(model, 100, 80);
    model.copyToClipboard();
    loadPattern(model, 30, 20);
    model.copyToClipboard();
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(30, 20));
    EXPECT_EQ(copied.devicePixelRatio(), 1.0);
    const auto back = quillo::PixelImage::fromQImage(copied);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->samePixels(*model.current()));
}
