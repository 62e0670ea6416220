// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QIconEngine>
#include <QString>
#include <QSvgRenderer>
#include <memory>

namespace quillo {

// Draws one of our monochrome SVG symbols in a single colour at any size. Without a fixed
// colour it takes the palette's text colour at paint time, so it follows light and dark themes;
// the disabled mode uses the disabled text colour.
class SymbolIconEngine : public QIconEngine {
public:
    explicit SymbolIconEngine(const QString& svgPath, QColor fixedColor = {});

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override;
    QIconEngine* clone() const override;
    QString key() const override { return QStringLiteral("QuilloSymbol"); }
    bool isNull() override;

private:
    QColor colorFor(QIcon::Mode mode) const;
    QImage render(const QSize& pixels, QIcon::Mode mode) const;

    QColor fixed_;
    std::shared_ptr<QSvgRenderer> renderer_;
};

} // namespace quillo
