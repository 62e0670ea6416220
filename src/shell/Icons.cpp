// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/Icons.h"

#include "shell/SymbolIconEngine.h"

#include <QHash>

// Resources of a static library are only linked when something refers to them.
static void initShellResources() {
    // The macro declares an external function, so it cannot be used inside a namespace; that is
    // why this wrapper stands outside quillo.
    Q_INIT_RESOURCE(icons);
}

namespace quillo {

namespace {

// Symbol names and the files of our set that draw them.
const QHash<QString, const char*>& table() {
    // Built on the first call and shared by later ones. The values point to string literals, which
    // live as long as the program.
    static const QHash<QString, const char*> entries{
        {"photo.on.rectangle", "open"},
        {"arrow.uturn.backward", "undo"},
        {"arrow.uturn.forward", "redo"},
        {"square.split.2x1", "compare"},
        {"minus.magnifyingglass", "zoom-out"},
        {"arrow.up.left.and.down.right.magnifyingglass", "zoom-fit"},
        {"plus.magnifyingglass", "zoom-in"},
        {"square.and.arrow.down", "save"},
        {"doc.on.clipboard", "copy"},
        {"wand.and.stars", "wand"},
        {"circle.fill", "circle"},
        {"xmark.circle", "clear"},
        {"arrow.down.circle", "download"},
        {"checkmark.circle", "check"},
        {"exclamationmark.triangle.fill", "warning"},
        {"eraser", "eraser"},
        {"square.and.arrow.up", "export"},
        {"ellipsis.circle", "more"},
    };
    return entries;
}

void ensureResources() {
    // The initializer of a local static runs once, even with several threads, so later calls only
    // check that it is done.
    static const bool done = [] {
        initShellResources();
        return true;
    }();
    (void)done;
}

} // namespace

QString Icons::resourcePath(const QString& name) {
    const auto it = table().constFind(name);
    if (it == table().constEnd()) {
        return {};
    }
    // For example, "doc.on.clipboard" maps to "copy" and gives ":/quillo/icons/copy.svg".
    return QStringLiteral(":/quillo/icons/") + QLatin1String(*it) + QStringLiteral(".svg");
}

QIcon Icons::symbol(const QString& name) {
    ensureResources();
    const QString path = resourcePath(name);
    // An unknown name gives a null icon instead of an engine without a file. QIcon takes ownership
    // of the engine.
    return path.isEmpty() ? QIcon() : QIcon(new SymbolIconEngine(path));
}

QIcon Icons::tinted(const QString& name, const QColor& color) {
    ensureResources();
    const QString path = resourcePath(name);
    return path.isEmpty() ? QIcon() : QIcon(new SymbolIconEngine(path, color));
}

QIcon Icons::application() {
    ensureResources();
    const QIcon own(QStringLiteral(":/quillo/icons/io.quillo.Quillo.svg"));
    // The desktop theme's icon is preferred; the built-in one is the fallback when the theme has
    // none.
    return QIcon::fromTheme(QStringLiteral("io.quillo.Quillo"), own);
}

} // namespace quillo
