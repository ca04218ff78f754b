#include "TrayIconImage.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <array>

namespace hearthmill {

namespace {

// The bolt's two halves in a 200 x 200 design square, y downwards.
constexpr std::array<std::array<QPointF, 6>, 2> boltPolygons{{
    {{{120.403, 15.25},
      {52.9167, 15.25},
      {1.125, 100},
      {52.9167, 184.75},
      {100, 100},
      {51.3472, 100}}},
    {{{79.5972, 184.75},
      {147.083, 184.75},
      {198.875, 100},
      {147.083, 15.25},
      {100, 100},
      {148.653, 100}}},
}};

// Drawing happens in an 18 x 18 unit square, scaled to the pixel size.
constexpr double units = 18;

QPainterPath boltPath() {
    QPainterPath path;
    for (const auto& polygon : boltPolygons) {
        bool first = true;
        for (const QPointF& p : polygon) {
            const QPointF point(p.x() * 0.08 + 1, p.y() * 0.08 + 1);
            if (first) {
                path.moveTo(point);
                first = false;
            } else {
                path.lineTo(point);
            }
        }
        path.closeSubpath();
    }
    return path;
}

void punchOut(QPainter& painter, const QPainterPath& path) {
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(path, Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

QPainterPath oval(double x, double y, double size) {
    QPainterPath path;
    path.addEllipse(QRectF(x, y, size, size));
    return path;
}

QPainterPath roundedSquare(double x, double y, double size, double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, size, size), radius, radius);
    return path;
}

} // namespace

QImage trayIconImage(IconState state, int size, const QColor& foreground) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / units, size / units);

    const QColor orange(255, 149, 0);
    const QPainterPath bolt = boltPath();

    switch (state) {
    case IconState::unknown:
        // Outlined, not filled: the state cannot be told.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(foreground, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(bolt);
        break;
    case IconState::running:
    case IconState::attention:
    case IconState::paused:
        painter.fillPath(bolt, foreground);
        break;
    }

    switch (state) {
    case IconState::unknown:
    case IconState::running:
        break;
    case IconState::attention:
        // An orange dot at the top right, set off by a transparent ring.
        punchOut(painter, oval(10.4, 0.4, 8.2));
        painter.fillPath(oval(11.6, 1.6, 5.8), orange);
        break;
    case IconState::paused: {
        // A pause sign at the bottom right.
        punchOut(painter, roundedSquare(9.4, 9.4, 9, 2.6));
        painter.fillPath(roundedSquare(10.4, 10.4, 7, 1.8), foreground);
        QPainterPath bars;
        bars.addRect(QRectF(12.3, 11.9, 1.1, 4));
        bars.addRect(QRectF(14.4, 11.9, 1.1, 4));
        punchOut(painter, bars);
        break;
    }
    }
    painter.end();
    return image;
}

QIcon trayIcon(IconState state) {
    // Tray hosts do not tint icons; the theme's text color reads on its panels.
    const QColor foreground = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (int size : {22, 44}) {
        icon.addPixmap(QPixmap::fromImage(trayIconImage(state, size, foreground)));
    }
    return icon;
}

} // namespace hearthmill
