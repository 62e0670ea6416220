#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quillo {

// Icons by symbol name ("wand.and.stars", ...): the
// matching freedesktop icon of the user's theme where one exists, else our own SVG symbol.
namespace Icons {

// An icon that follows the theme.
QIcon symbol(const QString& name);
// Always our own symbol, drawn in the given colour (the banner's green check, red warning).
QIcon tinted(const QString& name, const QColor& color);
// The application's own icon.
QIcon application();

// The freedesktop name tried first, or empty when the symbol has none.
QString themeName(const QString& name);
// Our fallback in the resource, e.g. ":/quillo/icons/wand.svg"; empty for unknown names.
QString resourcePath(const QString& name);

} // namespace Icons

} // namespace quillo
