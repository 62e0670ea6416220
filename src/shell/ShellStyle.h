// SPDX-License-Identifier: GPL-3.0-or-later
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
// The secondary text colour made opaque over background, and strengthened towards the full
// text colour where needed to reach minContrast (WCAG's 4.5:1 for normal text).
QColor secondaryTextOn(const QPalette& palette, const QColor& background, double minContrast = 4.5);
// WCAG contrast ratio of two opaque colours, 1 to 21.
double contrast(const QColor& a, const QColor& b);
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

// A translucent rounded panel over the whole widget, for panels floating over the photo: the
// photo stays visible around and faintly through it. Call from paintEvent.
void paintPanel(QWidget& widget);

} // namespace ShellStyle

} // namespace quillo
