#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QPalette;
class QWidget;

namespace quillo {

// The few named looks of the window (secondary text, error red, bar fill, text styles), mapped
// onto the current palette and font so that light and dark themes both work.
class ShellStyle {
public:
    static QColor secondaryText(const QPalette& palette);
    // The secondary text colour made opaque over background, and strengthened towards the
    // full text colour where needed to reach minContrast (WCAG's 4.5:1 for normal text).
    static QColor secondaryTextOn(const QPalette& palette, const QColor& background,
                                  double minContrast = 4.5);
    // WCAG contrast ratio of two opaque colours, 1 to 21.
    static double contrast(const QColor& a, const QColor& b);
    static QColor errorRed();
    static QColor successGreen();
    static QColor barFill(const QPalette& palette);

    // Relative text styles over the application font.
    static QFont title2(const QFont& base);
    static QFont caption(const QFont& base);
    static QFont callout(const QFont& base);

    static void setTextColor(QLabel* label, const QColor& color);
    // A widget drawn with the bar fill, as toolbars are.
    static void makeBar(QWidget* widget);
};

} // namespace quillo
