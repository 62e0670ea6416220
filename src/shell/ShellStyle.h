#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QPalette;
class QWidget;

namespace quillo {

// The few named looks of the window (secondary text, error red, bar fill, text styles), mapped
// onto the current palette and font so that light and dark themes both work.
namespace ShellStyle {

QColor secondaryText(const QPalette& palette);
QColor errorRed();
QColor successGreen();
QColor barFill(const QPalette& palette);

// Relative text styles over the application font.
QFont title2(const QFont& base);
QFont caption(const QFont& base);
QFont callout(const QFont& base);

void setTextColor(QLabel* label, const QColor& color);
// A widget drawn with the bar fill, as toolbars are.
void makeBar(QWidget* widget);

} // namespace ShellStyle

} // namespace quillo
