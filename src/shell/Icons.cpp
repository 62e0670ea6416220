#include "shell/Icons.h"

#include "shell/SymbolIconEngine.h"

#include <QHash>

// Resources of a static library are only linked when something refers to them.
static void initShellResources() {
    Q_INIT_RESOURCE(icons);
}

namespace quillo {

namespace {

struct Entry {
    const char* theme;
    const char* file;
};

const QHash<QString, Entry>& table() {
    static const QHash<QString, Entry> entries{
        {"photo.on.rectangle", {"document-open", "open"}},
        {"arrow.uturn.backward", {"edit-undo", "undo"}},
        {"arrow.uturn.forward", {"edit-redo", "redo"}},
        {"square.split.2x1", {"view-split-left-right", "compare"}},
        {"minus.magnifyingglass", {"zoom-out", "zoom-out"}},
        {"arrow.up.left.and.down.right.magnifyingglass", {"zoom-fit-best", "zoom-fit"}},
        {"plus.magnifyingglass", {"zoom-in", "zoom-in"}},
        {"square.and.arrow.down", {"document-save", "save"}},
        {"doc.on.clipboard", {"edit-copy", "copy"}},
        {"wand.and.stars", {"tools-wizard", "wand"}},
        {"circle.fill", {"", "circle"}},
        {"xmark.circle", {"edit-clear", "clear"}},
        {"arrow.down.circle", {"", "download"}},
        {"checkmark.circle", {"", "check"}},
        {"exclamationmark.triangle.fill", {"", "warning"}},
        {"eraser", {"draw-eraser", "eraser"}},
        {"square.and.arrow.up", {"document-export", "export"}},
        {"ellipsis.circle", {"view-more", "more"}},
    };
    return entries;
}

void ensureResources() {
    static const bool done = [] {
        initShellResources();
        return true;
    }();
    (void)done;
}

} // namespace

QString Icons::themeName(const QString& name) {
    const auto it = table().constFind(name);
    return it == table().constEnd() ? QString() : QString::fromLatin1(it->theme);
}

QString Icons::resourcePath(const QString& name) {
    const auto it = table().constFind(name);
    if (it == table().constEnd()) {
        return {};
    }
    return QStringLiteral(":/quillo/icons/") + QLatin1String(it->file) + QStringLiteral(".svg");
}

QIcon Icons::symbol(const QString& name) {
    ensureResources();
    const QString path = resourcePath(name);
    const QIcon fallback = path.isEmpty() ? QIcon() : QIcon(new SymbolIconEngine(path));
    const QString theme = themeName(name);
    if (!theme.isEmpty() && QIcon::hasThemeIcon(theme)) {
        return QIcon::fromTheme(theme);
    }
    return fallback;
}

QIcon Icons::tinted(const QString& name, const QColor& color) {
    ensureResources();
    const QString path = resourcePath(name);
    return path.isEmpty() ? QIcon() : QIcon(new SymbolIconEngine(path, color));
}

QIcon Icons::application() {
    ensureResources();
    const QIcon own(QStringLiteral(":/quillo/icons/io.quillo.Quillo.svg"));
    return QIcon::fromTheme(QStringLiteral("io.quillo.Quillo"), own);
}

} // namespace quillo
