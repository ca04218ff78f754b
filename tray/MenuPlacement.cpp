#include "tray/MenuPlacement.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

namespace hearthmill {

namespace {

enum class Side { below, above, right, left };

// A panel along the left or right edge is at most this wide; an anchor
// farther in is not in one.
constexpr int sidePanelReach = 64;

Side opposite(Side side) {
    switch (side) {
    case Side::below:
        return Side::above;
    case Side::above:
        return Side::below;
    case Side::right:
        return Side::left;
    case Side::left:
        return Side::right;
    }
    return Side::below;
}

bool vertical(Side side) {
    return side == Side::below || side == Side::above;
}

// The side away from the screen edge nearest to the anchor, where its panel
// is; a left or right edge only when nearer than both top and bottom (an
// icon in a corner is in a top or bottom panel).
Side awayFromPanel(const QRect& anchor, const QRect& screen) {
    const int top = anchor.top() - screen.top();
    const int bottom = screen.bottom() - anchor.bottom();
    const int left = anchor.left() - screen.left();
    const int right = screen.right() - anchor.right();
    const int sideways = std::min(left, right);
    if (sideways < std::min(top, bottom) && sideways <= sidePanelReach) {
        return left <= right ? Side::right : Side::left;
    }
    return bottom < top ? Side::above : Side::below;
}

// The first row or column the menu may use on that side, and how much room
// it has there.
struct Room {
    int start = 0;
    int length = 0;
};

Room roomOn(Side side, const QRect& anchor, const QRect& available) {
    switch (side) {
    case Side::below: {
        const int start = std::max(anchor.bottom() + 1, available.top());
        return {start, available.bottom() - start + 1};
    }
    case Side::above: {
        const int end = std::min(anchor.top() - 1, available.bottom());
        return {end, end - available.top() + 1};
    }
    case Side::right: {
        const int start = std::max(anchor.right() + 1, available.left());
        return {start, available.right() - start + 1};
    }
    case Side::left: {
        const int end = std::min(anchor.left() - 1, available.right());
        return {end, end - available.left() + 1};
    }
    }
    return {};
}

int slideInto(int start, int length, int low, int high) {
    if (start + length - 1 > high) {
        start = high - length + 1;
    }
    return std::max(start, low);
}

// Away from the panel, else the other way; then across (a bottom panel's
// menu beside the icon) when only that shows it whole; else the side with
// more room.
Side chooseSide(const QRect& anchor, QSize size, const QRect& screen, const QRect& available,
                bool whole) {
    const auto fits = [&](Side side) {
        return roomOn(side, anchor, available).length >=
               (vertical(side) ? size.height() : size.width());
    };
    const Side preferred = awayFromPanel(anchor, screen);
    if (fits(preferred)) {
        return preferred;
    }
    if (fits(opposite(preferred))) {
        return opposite(preferred);
    }
    const Side across = vertical(preferred) ? Side::right : Side::below;
    const Side acrossFirst = roomOn(across, anchor, available).length >=
                                     roomOn(opposite(across), anchor, available).length
                                 ? across
                                 : opposite(across);
    if (whole && fits(acrossFirst)) {
        return acrossFirst;
    }
    if (whole && fits(opposite(acrossFirst))) {
        return opposite(acrossFirst);
    }
    return roomOn(opposite(preferred), anchor, available).length >
                   roomOn(preferred, anchor, available).length
               ? opposite(preferred)
               : preferred;
}

// The menu on that side, slid along the anchor into the screen. Taller
// than the screen, it is cut to the room there (Qt scrolls it); fitting the
// screen but not the room, it stays whole and slides over the anchor as
// little as it must, rather than losing its last rows.
QRect placeOn(Side side, const QRect& anchor, QSize size, const QRect& available, bool whole) {
    const Room room = roomOn(side, anchor, available);
    if (room.length <= 0 && !whole) {
        // No room beside it at all: the menu goes over it, inside the screen.
        return {QPoint(slideInto(anchor.left(), size.width(), available.left(), available.right()),
                       slideInto(anchor.bottom() + 1, size.height(), available.top(),
                                 available.bottom())),
                size};
    }
    if (vertical(side)) {
        const int height = whole ? size.height() : std::min(size.height(), room.length);
        const int top = side == Side::below ? room.start : room.start - height + 1;
        return {slideInto(anchor.left(), size.width(), available.left(), available.right()),
                slideInto(top, height, available.top(), available.bottom()), size.width(), height};
    }
    const int width = whole ? size.width() : std::min(size.width(), room.length);
    const int left = side == Side::right ? room.start : room.start - width + 1;
    return {slideInto(left, width, available.left(), available.right()),
            slideInto(anchor.top(), size.height(), available.top(), available.bottom()), width,
            size.height()};
}

} // namespace

QRect placeMenu(const QRect& anchor, QSize size, const QRect& screen, const QRect& available) {
    const bool whole = available.height() >= size.height() && available.width() >= size.width();
    size = size.boundedTo(available.size());
    return placeOn(chooseSide(anchor, size, screen, available, whole), anchor, size, available,
                   whole);
}

bool MenuEdgeGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    auto* menu = qobject_cast<QWidget*>(watched);
    if (menu == nullptr) {
        return false;
    }
    if (type == QEvent::Hide) {
        pressedInside_ = false;
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease) {
        return false;
    }
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    const bool inside = menu->rect().contains(at);
    if (type == QEvent::MouseButtonPress) {
        pressedInside_ = inside;
        if (!inside) {
            // As Qt does for a press outside, whatever its scroller thinks.
            menu->hide();
            return true;
        }
        return false;
    }
    const bool dragging = pressedInside_;
    if (type == QEvent::MouseButtonRelease) {
        pressedInside_ = false;
    }
    return !dragging && (at.y() < 0 || at.y() >= menu->height());
}

} // namespace hearthmill
