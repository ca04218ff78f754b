/*
 * Draws the status icon and the application's icon from shapes in design units, scaled to the
 * pixels asked for. draw() paints a state and its badge, image() turns that into pixels with an
 * optional edge, icon() collects such images, and shapes() gives the same picture as paths.
 * StatusIcon holds the last look shown; a new state and a new panel appearance both end in
 * render(), which hands an export to the show callback only when the look differs.
 */
#include "tray/IconRenderer.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/IconGeometry.hpp"
#include "tray/PanelWatcher.hpp"

namespace hearthmill {

namespace {

// Readable on light and dark panels alike.
const QColor attentionOrange(255, 149, 0);

QRectF rect(const icon::Box& box) {
    return {box.x, box.y, box.width, box.height};
}

QPainterPath rounded(const icon::Box& box) {
    QPainterPath path;
    if (box.radius > 0) {
        path.addRoundedRect(rect(box), box.radius, box.radius);
    } else {
        path.addRect(rect(box));
    }
    return path;
}

QPainterPath circle(const icon::Box& box) {
    QPainterPath path;
    path.addEllipse(rect(box));
    return path;
}

// Each polygon becomes a closed subpath of its own, with every point passed through the transform
// first. The same design points thus serve the status icon (statusPoint) and the application's
// tile (appPoint).
template <class Transform> QPainterPath polygons(Transform transform) {
    QPainterPath path;
    for (const auto& polygon : icon::boltPolygons) {
        bool first = true;
        for (const icon::Point& designPoint : polygon) {
            const icon::Point p = transform(designPoint);
            if (first) {
                path.moveTo(p.x, p.y);
                first = false;
            } else {
                path.lineTo(p.x, p.y);
            }
        }
        path.closeSubpath();
    }
    return path;
}

// The badge's letter centred on its square. Drawn as a path at a large
// size, scaled down, so it is placed to a fraction of a pixel at every icon
// size.
QPainterPath badgeLetterPath(const std::string& letter) {
    constexpr double drawnSize = 100;
    QFont font = QGuiApplication::font();
    font.setBold(true);
    font.setPixelSize(int(drawnSize));
    QPainterPath text;
    text.addText(0, 0, font, QString::fromStdString(letter));
    text =
        QTransform::fromScale(icon::badgeLetterSize / drawnSize, icon::badgeLetterSize / drawnSize)
            .map(text);
    // Centres the bounds of the outline itself, not the font's line box, so ascent and descent do
    // not push the letter off the middle.
    const QPointF centre = rect(icon::badgeSquare).center() - text.boundingRect().center();
    return text.translated(centre);
}

QColor gray(double level) {
    return QColor::fromRgbF(float(level), float(level), float(level));
}

} // namespace

namespace IconRenderer {

// Judges by the HSL lightness of the window colour; exactly 0.5 counts as light. The window grey
// of darkPalette(), 0x35, is 53/255 or about 0.21, hence dark.
bool isDarkAppearance(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

// Attention takes a fixed near-white or near-black grey, chosen by the window's lightness, while
// the other states take the palette's own text colour. A value outside the enumerators falls
// through to a fully transparent foreground.
IconLook look(IconState state, const QPalette& palette) {
    switch (state) {
    case IconState::attention:
        return {state, gray(isDarkAppearance(palette) ? 0.95 : 0.1).rgba()};
    case IconState::running:
    case IconState::paused:
    case IconState::unknown:
        return {state, palette.color(QPalette::WindowText).rgba()};
    }
    return {state, 0};
}

QPainterPath boltPath() {
    return polygons(icon::statusPoint);
}

// DestinationOut removes what is already painted in proportion to the source's alpha, so black
// matters only for being opaque. The target needs an alpha channel for the hole to show.
// SourceOver is restored because the fills that follow rely on it.
void punchOut(QPainter& painter, const QPainterPath& path) {
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(path, Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// The order matters: first a square grown by the gap on all four sides is cleared from whatever
// lies below, then the badge is filled, then the letter is cut out of it. The width grows by twice
// the gap because x has already moved left by one gap. The letter is therefore a hole through
// which the panel shows.
void drawBadge(QPainter& painter, const std::string& letter, const QColor& foreground) {
    const icon::Box square = icon::badgeSquare;
    const double gap = icon::badgeGap;
    punchOut(painter, rounded({square.x - gap, square.y - gap, square.width + 2 * gap,
                               square.height + 2 * gap, icon::badgeGapRadius}));
    painter.fillPath(rounded(square), foreground);
    punchOut(painter, badgeLetterPath(letter));
}

// Expects a painter already scaled to design units, on a surface with alpha, since several states
// cut holes. shapes() builds the same picture from paths, so a change to a state here needs its
// counterpart there.
void draw(QPainter& painter, IconState state, const std::string& badgeLetter,
          const QColor& foreground) {
    const QPainterPath bolt = boltPath();
    switch (state) {
    case IconState::unknown:
        // Outlined, not filled: the state cannot be told.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(
            QPen(foreground, icon::outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(bolt);
        break;
    case IconState::running:
        painter.fillPath(bolt, foreground);
        break;
    case IconState::attention:
        painter.fillPath(bolt, foreground);
        punchOut(painter, circle(icon::attentionRing));
        painter.fillPath(circle(icon::attentionDot), attentionOrange);
        break;
    // The ring clears a margin around the plate, and the bars are cut out only after the plate is
    // filled; cut earlier, they would be painted over.
    case IconState::paused: {
        painter.fillPath(bolt, foreground);
        punchOut(painter, rounded(icon::pauseRing));
        painter.fillPath(rounded(icon::pausePlate), foreground);
        QPainterPath bars;
        for (const icon::Box& bar : icon::pauseBars) {
            bars.addPath(rounded(bar));
        }
        punchOut(painter, bars);
        break;
    }
    }
    // The badge comes last so that its gap also cuts into the state's own mark, such as the
    // attention dot.
    if (!badgeLetter.empty()) {
        drawBadge(painter, badgeLetter, foreground);
    }
}

QImage image(const IconLook& look, const std::string& badgeLetter, int pixels) {
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / icon::statusUnits, pixels / icon::statusUnits);
    draw(painter, look.state, badgeLetter, QColor::fromRgba(look.foreground));
    // Painting has to be finished before the image is returned or read as the source of the edge.
    painter.end();
    if (qAlpha(look.edge) == 0) {
        return out;
    }
    // The edge: the picture's coverage spread by the edge's width in every
    // direction, in the edge colour, under the picture.
    const double radius = std::max(1.0, edgeUnits * pixels / icon::statusUnits);
    QImage edged(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    edged.fill(Qt::transparent);
    QPainter spread(&edged);
    spread.setRenderHint(QPainter::SmoothPixmapTransform);
    constexpr int directions = 16;
    // Sixteen copies lie 22.5 degrees apart; i = 4, for example, shifts the picture straight down
    // by the radius. Neighbouring copies are about 0.39 of the radius apart, so at a radius of 2
    // pixels the steps are under one pixel and the rim looks continuous.
    for (int i = 0; i < directions; ++i) {
        const double angle = 2 * M_PI * i / directions;
        spread.drawImage(QPointF(radius * std::cos(angle), radius * std::sin(angle)), out);
    }
    // SourceIn keeps the coverage gathered so far and replaces its colour with the edge's. The
    // mode must go back to SourceOver before the picture is drawn on top, or the picture would be
    // limited to that coverage and the edge erased.
    spread.setCompositionMode(QPainter::CompositionMode_SourceIn);
    spread.fillRect(edged.rect(), QColor::fromRgba(look.edge));
    spread.setCompositionMode(QPainter::CompositionMode_SourceOver);
    spread.drawImage(0, 0, out);
    spread.end();
    return edged;
}

// Builds by path arithmetic what draw() does with punchOut(): subtracted() stands for a hole and
// united() for a later fill. The dot stays separate from the glyph because it has a colour of its
// own; in states without one it remains empty.
IconShapes shapes(IconState state, const std::string& badgeLetter) {
    const QPainterPath bolt = boltPath();
    IconShapes out;
    switch (state) {
    case IconState::unknown: {
        QPainterPathStroker stroker;
        stroker.setWidth(icon::outlineWidth);
        stroker.setJoinStyle(Qt::RoundJoin);
        stroker.setCapStyle(Qt::RoundCap);
        // The stroke becomes an area to fill, like the glyphs of the other states; simplified()
        // merges the overlaps that stroking leaves at the joins.
        out.glyph = stroker.createStroke(bolt).simplified();
        break;
    }
    case IconState::running:
        out.glyph = bolt;
        break;
    case IconState::attention:
        out.glyph = bolt.subtracted(circle(icon::attentionRing));
        out.dot = circle(icon::attentionDot);
        break;
    case IconState::paused: {
        QPainterPath bars;
        for (const icon::Box& bar : icon::pauseBars) {
            bars.addPath(rounded(bar));
        }
        out.glyph = bolt.subtracted(rounded(icon::pauseRing))
                        .united(rounded(icon::pausePlate).subtracted(bars));
        break;
    }
    }
    if (!badgeLetter.empty()) {
        const icon::Box square = icon::badgeSquare;
        const double gap = icon::badgeGap;
        const QPainterPath grown = rounded({square.x - gap, square.y - gap, square.width + 2 * gap,
                                            square.height + 2 * gap, icon::badgeGapRadius});
        out.glyph = out.glyph.subtracted(grown).united(
            rounded(square).subtracted(badgeLetterPath(badgeLetter)));
        // The dot loses the badge's surroundings too, as it does in draw(), where the badge is cut
        // in last.
        out.dot = out.dot.subtracted(grown);
    }
    return out;
}

QIcon icon(const IconLook& look, const std::string& badgeLetter) {
    QIcon out;
    for (const int size : iconSizes) {
        out.addPixmap(QPixmap::fromImage(image(look, badgeLetter, size)));
        // The same logical size for screens of ratio 2: for a size of 22 this is a 44-pixel image
        // that counts as 22. The ratio is set before addPixmap(), since the icon takes the pixmap
        // as it is at that moment.
        QPixmap doubled = QPixmap::fromImage(image(look, badgeLetter, 2 * size));
        doubled.setDevicePixelRatio(2);
        out.addPixmap(doubled);
    }
    return out;
}

QImage applicationImage(int pixels) {
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / icon::appUnits, pixels / icon::appUnits);
    painter.fillPath(rounded(icon::appTile), QColor::fromRgb(icon::appTileColor));
    painter.fillPath(polygons(icon::appPoint), QColor::fromRgb(icon::appBoltColor));
    painter.end();
    return out;
}

namespace {

// Must stay in ascending order: pixmap() takes the first size that is large enough and treats the
// last as the largest.
constexpr int applicationSizes[] = {16, 32, 48, 64, 128, 256};

// The application's picture drawn when a size is asked for, as a set of
// pixmaps would give it (the smallest at least as large, scaled down to
// fit), without keeping six of them (up to 256 pixels) resident for a
// window icon that is seldom drawn.
class DrawnApplicationIcon final : public QIconEngine {
  public:
    // Chooses by the longer side: a request for 40x40 draws 48 pixels and scales down to 40. A
    // request for 300x300 gets the 256-pixel picture unscaled, since nothing is enlarged. Mode and
    // state are ignored, so a disabled icon looks the same.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int wanted = std::max(size.width(), size.height());
        int drawn = applicationSizes[std::size(applicationSizes) - 1];
        for (const int candidate : applicationSizes) {
            if (candidate >= wanted) {
                drawn = candidate;
                break;
            }
        }
        QPixmap out = QPixmap::fromImage(applicationImage(drawn));
        if (out.size() != out.size().boundedTo(size)) {
            out = out.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        return out;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // The rectangle is in logical units, so the picture is requested in device pixels: 32x32
        // at ratio 2 asks for 64x64 and is drawn 32x32 again once the ratio is set. A picture
        // smaller than the rectangle is centred, not stretched.
        const qreal ratio =
            painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1;
        QPixmap picture = pixmap(rect.size() * ratio, mode, state);
        picture.setDevicePixelRatio(ratio);
        QRect target(QPoint(), picture.deviceIndependentSize().toSize());
        target.moveCenter(rect.center());
        painter->drawPixmap(target, picture);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int wanted = std::max(size.width(), size.height());
        const int largest = applicationSizes[std::size(applicationSizes) - 1];
        return QSize(largest, largest).boundedTo(QSize(wanted, wanted)).boundedTo(size);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const int size : applicationSizes) {
            sizes.append(QSize(size, size));
        }
        return sizes;
    }
    // The engine has no members, so a fresh one is a complete copy; the caller owns it.
    QIconEngine* clone() const override { return new DrawnApplicationIcon; }
};

} // namespace

// The theme's icon wins where it exists; the drawn one is the fallback, and its QIcon owns the
// engine.
QIcon applicationIcon(const QString& themeName) {
    return QIcon::fromTheme(themeName, QIcon(new DrawnApplicationIcon));
}

} // namespace IconRenderer

// A missing letter becomes the empty string, which the drawing code takes as no badge. colors_ is
// computed from appearance_, so appearance_ must be declared before it in the class.
StatusIcon::StatusIcon(const std::optional<std::string>& badgeLetter,
                       std::function<void(const TrayIconExport&)> show, QObject* parent)
    : QObject(parent), badgeLetter_(badgeLetter.value_or(std::string())), show_(std::move(show)),
      colors_(TrayIconTheme::colorsFor(appearance_)) {}

void StatusIcon::setState(IconState state) {
    render(state);
}

// Only the first call takes effect; later ones leave the watcher and the callback as they are.
// followed_ is stored before setAppearance() runs at the end, so the callback hears the initial
// appearance at once and not just later changes.
void StatusIcon::watchPanel(std::function<std::uint32_t()> iconWindow,
                            std::function<void(const PanelAppearance&)> followed) {
    if (watcher_ != nullptr) {
        return;
    }
    followed_ = std::move(followed);
    watcher_ = new PanelWatcher(
        std::move(iconWindow),
        [this](const PanelAppearance& appearance) { setAppearance(appearance); }, this);
    setAppearance(watcher_->appearance());
}

void StatusIcon::setAppearance(const PanelAppearance& appearance) {
    appearance_ = appearance;
    colors_ = TrayIconTheme::colorsFor(appearance_);
    // Before the first setState() there is nothing to redraw; the new colours are kept and used by
    // the first render. followed_ is told either way.
    if (rendered_) {
        render(rendered_->state);
    }
    if (followed_) {
        followed_(appearance_);
    }
}

// An empty rendered_ never equals a look, so the first call always goes through. Afterwards the
// same state in the same colours is not shown again, even if the appearance differs otherwise;
// exportedFor_ then keeps the appearance of the last look shown.
void StatusIcon::render(IconState state) {
    const IconLook next{state, colors_.glyph, colors_.edge};
    if (rendered_ == next) {
        return;
    }
    rendered_ = next;
    exportedFor_ = appearance_;
    if (show_) {
        // exported() has a value here because both fields it checks were set just above; moving
        // those assignments below this call would dereference an empty optional.
        show_(drawsPixmaps_
                  ? *exported()
                  : TrayIconTheme::exportWithoutPixmaps(rendered_->state, badgeLetter_, appearance_,
                                                        QGuiApplication::desktopFileName()));
    }
}

// Describes what was last shown, hence exportedFor_ rather than appearance_; there is none before
// the first render. No export is stored here, so each call asks TrayIconTheme again.
std::optional<TrayIconExport> StatusIcon::exported() const {
    if (!rendered_ || !exportedFor_) {
        return std::nullopt;
    }
    return TrayIconTheme::exportFor(rendered_->state, badgeLetter_, *exportedFor_,
                                    QGuiApplication::desktopFileName());
}

} // namespace hearthmill
