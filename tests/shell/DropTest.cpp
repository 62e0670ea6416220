// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellFixture.h"
#include "shell/BottomBar.h"
#include "shell/ContentView.h"
#include "shell/DropContent.h"
#include "shell/DropHighlight.h"
#include "shell/MainWindow.h"
#include "shell/WorkArea.h"
#include "support/TestFiles.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace quillo {
namespace {

// Sends drag and drop events to the work area of a shown window and checks what reaches the model:
// which of several contents wins, what is refused, which message appears and when the highlight
// shows. Opening is deferred, so the drop helper runs the event loop until the model has finished,
// and only then do the tests look at the result. The last test needs no window: it draws the
// highlight alone and reads its pixels.
class DropTest : public ::testing::Test {
protected:
    DropTest() : window(model), area(*window.content()->workArea()) { window.show(); }

    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        test::writeFile(path, bytes);
        return path;
    }

    // Sends the drop the way the platform does and lets the deferred open run to its end.
    bool drop(QMimeData& data) {
        const QPointF centre = QRectF(area.rect()).center();
        QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&area, &enter);
        QDropEvent event(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&area, &event);
        // Both waits are needed. Right after the drop isOpening may still be false because the
        // open is deferred, and qWaitFor would return at once; draining the events first lets it
        // begin.
        test::drainEvents();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model.isOpening(); }, 20000));
        // Tells whether the drop was accepted, not whether an image loaded: a text file gives true
        // here and fails later, in the model.
        return event.isAccepted();
    }

    QTemporaryDir dir;
    // The order of these members matters: window is built on model, and area is taken from window.
    // Destruction runs backwards, so the window goes before the model it uses.
    QuilloModel model;
    MainWindow window;
    WorkArea& area;
};

TEST_F(DropTest, OnlyTheFirstOfSeveralFilesLoads) {
    QMimeData data;
    // Each image has its own size, so 40 by 30 proves that a.png was the one loaded.
    data.setUrls({QUrl::fromLocalFile(file("a.png", test::pngBytes(40, 30))),
                  QUrl::fromLocalFile(file("b.png", test::pngBytes(50, 20))),
                  QUrl::fromLocalFile(file("c.png", test::pngBytes(60, 10)))});
    EXPECT_TRUE(drop(data));
    ASSERT_TRUE(model.hasImage());
    EXPECT_EQ(model.current()->width(), 40);
    EXPECT_EQ(model.current()->height(), 30);
    EXPECT_FALSE(area.dropTargeted());
}

TEST_F(DropTest, AFileIsPreferredToImageData) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file("a.png", test::pngBytes(40, 30)))});
    // The image data is 70 wide and the file 40, so the width tells which of them was used.
    data.setData("image/png", test::pngBytes(70, 70));
    EXPECT_TRUE(drop(data));
    ASSERT_TRUE(model.hasImage());
    EXPECT_EQ(model.current()->width(), 40);
}

TEST_F(DropTest, AFileThatIsNoImageShowsItsMessage) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file("notes.txt", "just some words\n"))});
    // A local file is accepted by its kind alone; that it holds no image comes out on opening, as
    // a message in the model and the bottom bar.
    EXPECT_TRUE(drop(data));
    EXPECT_FALSE(model.hasImage());
    EXPECT_EQ(model.messageText(), "Couldn't read that file as an image.");
    const BottomBar& bar = *window.content()->bottomBar();
    EXPECT_EQ(bar.status()->text(), "Couldn't read that file as an image.");
    EXPECT_TRUE(bar.statusIsError());
}

TEST_F(DropTest, DroppedImageBytesLoad) {
    const struct {
        const char* name;
        std::function<void(QMimeData&)> fill;
        bool loads;
    } cases[] = {
        {"png bytes", [](QMimeData& d) { d.setData("image/png", test::pngBytes(33, 22)); }, true},
        {"jpeg bytes of another application",
         [](QMimeData& d) {
             d.setData("image/jpeg", test::encodeWithVips(test::patternImage(33, 22), ".jpg"));
         },
         true},
        {"a Qt image", [](QMimeData& d) { d.setImageData(test::patternImage(33, 22)); }, true},
        {"bytes that are no image", [](QMimeData& d) { d.setData("image/png", "nonsense"); },
         false},
    };
    for (const auto& c : cases) {
        // Each case gets its own model and window, so no image or message from the case before can
        // decide its checks.
        QuilloModel fresh;
        MainWindow w(fresh);
        QMimeData data;
        c.fill(data);
        // Calls the handler directly, without drag events. True means the data was taken up, which
        // holds for the nonsense bytes as well.
        EXPECT_TRUE(w.content()->workArea()->handleDrop(&data)) << c.name;
        test::drainEvents();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !fresh.isOpening(); }, 20000)) << c.name;
        EXPECT_EQ(fresh.hasImage(), c.loads) << c.name;
        if (c.loads) {
            EXPECT_EQ(fresh.current()->width(), 33) << c.name;
        } else {
            EXPECT_EQ(fresh.messageText(), "Couldn't read that file as an image.") << c.name;
        }
    }
}

TEST_F(DropTest, DragsWithoutFileOrImageAreRefused) {
    QMimeData text;
    text.setText("hello");
    EXPECT_FALSE(drop(text));
    QMimeData remote;
    // A URL alone is not enough: this one names no local file.
    remote.setUrls({QUrl("https://example.org/photo.jpg")});
    EXPECT_FALSE(drop(remote));
    QMimeData empty;
    EXPECT_FALSE(drop(empty));
    EXPECT_FALSE(model.hasImage());
    // A refused drop is silent: it leaves no error message behind.
    EXPECT_FALSE(model.message().has_value());
}

TEST_F(DropTest, HighlightShowsWhileAnAcceptedDragHovers) {
    QMimeData image;
    image.setData("image/png", test::pngBytes(8, 8));
    // Only the enter event is sent, so the hovering state can be checked before the drag leaves.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&area, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(area.dropTargeted());
    EXPECT_TRUE(area.dropHighlight()->isVisible());
    // The highlight must let mouse events pass to what lies beneath it.
    EXPECT_TRUE(area.dropHighlight()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QDragLeaveEvent leave;
    QApplication::sendEvent(&area, &leave);
    EXPECT_FALSE(area.dropTargeted());
    EXPECT_FALSE(area.dropHighlight()->isVisible());

    // A refused drag must not switch the highlight on, even for a moment of hovering.
    QMimeData text;
    text.setText("hello");
    QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&area, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(area.dropTargeted());
}

} // namespace
} // namespace quillo

namespace quillo {
namespace {

// Whatever the size, every corner of the dashed outline is drawn: the arcs never fall into a
// gap between dashes.
TEST(DropHighlightShape, KeepsItsRoundedCorners) {
    // The outline's length changes with the size, and with it where the dashes fall, so several
    // sizes are tried.
    for (const QSize size : {QSize(300, 200), QSize(517, 333), QSize(860, 421)}) {
        DropHighlight highlight;
        highlight.resize(size);
        QImage shot(size, QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps the image transparent wherever the
        // highlight paints nothing, so alpha shows the line itself.
        highlight.render(&shot, {}, {}, QWidget::DrawChildren);
        // The stroke's centre line has radius 8.5 around a centre 20 points in from each edge;
        // its 45-degree point is about 14 points in.
        const int w = size.width() - 1;
        // At 45 degrees the arc lies 8.5 × 0.707, about 6, from its centre, and 20 − 6 gives the
        // 14 used below. w and h are the last pixel indices: for a width of 300, the right-hand
        // point is at 299 − 14 = 285.
        const int h = size.height() - 1;
        for (const QPoint p :
             {QPoint(14, 14), QPoint(w - 14, 14), QPoint(w - 14, h - 14), QPoint(14, h - 14)}) {
            EXPECT_GT(qAlpha(shot.pixel(p)), 200) << size.width() << " " << p.x() << "," << p.y();
        }
        // Inside the corner, clear of the line, nothing is drawn.
        EXPECT_EQ(qAlpha(shot.pixel(24, 24)), 0);
    }
}

} // namespace
} // namespace quillo
