// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quillo {

// Icons by symbol name ("wand.and.stars", ...), all drawn from our own set of SVG symbols, so the
// toolbar keeps one style whatever icon theme the desktop has.
namespace Icons {

// Drawn in the palette's text colour, so it follows light and dark themes.
QIcon symbol(const QString& name);
// Drawn in the given colour in every theme (the banner's green check, red warning).
QIcon tinted(const QString& name, const QColor& color);
// The application's own icon.
QIcon application();

// The symbol's file in the resource, e.g. ":/quillo/icons/wand.svg"; empty for unknown names.
QString resourcePath(const QString& name);

} // namespace Icons

} // namespace quillo
