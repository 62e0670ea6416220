// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/Icons.h"

#include "shell/SymbolIconEngine.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quillo {
namespace {

// Renders icons from Icons::symbol, tinted and application into images and judges them by their
// pixels. Counting goes through coveredPixels, which takes near-opaque pixels, so faint
// antialiased edges do not count as drawing; seen ends up as the last such pixel in row order and
// stays untouched when there is none. RedTheme swaps the process-wide icon theme for the length of
// one test, to show that symbols do not come from the desktop.
int coveredPixels(const QImage& image, QColor* seen = nullptr) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200) {
                ++n;
                if (seen) {
                    *seen = c;
                }
            }
        }
    }
    return n;
}

TEST(Icons, EverySymbolOfTheWindowDraws) {
    const char* names[] = {"photo.on.rectangle",
                           "arrow.uturn.backward",
                           "arrow.uturn.forward",
                           "square.split.2x1",
                           "minus.magnifyingglass",
                           "arrow.up.left.and.down.right.magnifyingglass",
                           "plus.magnifyingglass",
                           "square.and.arrow.down",
                           "doc.on.clipboard",
                           "wand.and.stars",
                           "circle.fill",
                           "xmark.circle",
                           "arrow.down.circle",
                           "checkmark.circle",
                           "exclamationmark.triangle.fill"};
    for (const char* name : names) {
        // At 32 by 32 there are about a thousand pixels, so a limit of 20 lets a thin outline pass
        // and still fails a blank icon.
        const QImage image = Icons::symbol(name).pixmap(32, 32).toImage();
        EXPECT_GT(coveredPixels(image), 20) << name;
        EXPECT_FALSE(Icons::resourcePath(name).isEmpty()) << name;
    }
    // An unknown name gives a null icon, not an empty picture.
    EXPECT_TRUE(Icons::symbol("no.such.symbol").isNull());
}

// A desktop icon theme that has its own icons under the freedesktop names of the toolbar's
// commands, each a solid red square.
class RedTheme {
public:
    // The old theme settings are read in the initialiser list, before the body replaces them.
    RedTheme() : paths_(QIcon::themeSearchPaths()), name_(QIcon::themeName()) {
        QDir root(dir_.path());
        root.mkpath("red/32");
        QFile index(root.filePath("red/index.theme"));
        index.open(QIODevice::WriteOnly);
        // Directories names the subfolder, and the section of the same name gives its icon size,
        // so the PNGs below must lie in red/32.
        index.write("[Icon Theme]\nName=red\nDirectories=32\n\n[32]\nSize=32\nType=Fixed\n");
        index.close();
        QImage red(32, 32, QImage::Format_ARGB32);
        red.fill(Qt::red);
        for (const char* name :
             {"document-open", "edit-undo", "edit-redo", "zoom-in", "zoom-out", "zoom-fit-best",
              "document-save", "edit-copy", "tools-wizard", "edit-clear", "draw-eraser",
              "document-export", "view-more", "view-split-left-right"}) {
            red.save(root.filePath(QStringLiteral("red/32/%1.png").arg(name)));
        }
        // Replacing the search paths instead of adding to them keeps the machine's installed
        // themes out of the lookup.
        QIcon::setThemeSearchPaths({dir_.path()});
        QIcon::setThemeName("red");
    }
    // The theme is static state in QIcon, so later tests would see it too. This body runs before
    // dir_ is destroyed, so the theme is put back before its folder goes.
    ~RedTheme() {
        QIcon::setThemeName(name_);
        QIcon::setThemeSearchPaths(paths_);
    }

private:
    QTemporaryDir dir_;
    QStringList paths_;
    QString name_;
};

TEST(Icons, EverySymbolIsOurOwnWhateverTheDesktopThemeHas) {
    RedTheme theme;
    // If the red theme were not in force, the comparison below would prove nothing.
    ASSERT_TRUE(QIcon::hasThemeIcon("zoom-in"));
    for (const char* name :
         {"photo.on.rectangle", "arrow.uturn.backward", "arrow.uturn.forward", "square.split.2x1",
          "minus.magnifyingglass", "arrow.up.left.and.down.right.magnifyingglass",
          "plus.magnifyingglass", "square.and.arrow.down", "doc.on.clipboard", "wand.and.stars",
          "xmark.circle", "eraser", "square.and.arrow.up", "ellipsis.circle"}) {
        const QImage shown = Icons::symbol(name).pixmap(32, 32).toImage();
        // Building the engine straight from the resource path goes round any theme lookup. The
        // QIcon owns the engine.
        const QImage own =
            QIcon(new SymbolIconEngine(Icons::resourcePath(name))).pixmap(32, 32).toImage();
        // QImage equality also compares the pixel format, so both sides are brought to the same
        // one.
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32),
                  own.convertToFormat(QImage::Format_ARGB32))
            << name;
    }
}

TEST(Icons, TintedSymbolsKeepTheirColour) {
    QColor seen;
    const QImage image =
        Icons::tinted("checkmark.circle", QColor(0x26, 0xa2, 0x69)).pixmap(32, 32).toImage();
    // This must stop the test on failure, since seen is an invalid colour when no pixel was
    // covered.
    ASSERT_GT(coveredPixels(image, &seen), 20);
    EXPECT_EQ(seen.rgb(), QColor(0x26, 0xa2, 0x69).rgb());
}

TEST(Icons, ApplicationIconDraws) {
    const QImage image = Icons::application().pixmap(64, 64).toImage();
    EXPECT_GT(coveredPixels(image), 64 * 64 / 2);
}

} // namespace
} // namespace quillo
