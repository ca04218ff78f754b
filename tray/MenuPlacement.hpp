#pragma once

// Where the rich menu opens against its anchor (the tray icon, or the pointer
// where the host gives no icon): beside the anchor, on the side away from
// the panel it sits in, never over it, so the release of the click that
// opened the menu lands outside the menu. A menu too tall (or wide) for that
// side is cut to the room there and scrolls.

#include <QObject>
#include <QRect>
#include <QSize>

namespace hearthmill {

// `screen` is the whole screen the anchor is on, `available` the part of it
// that windows may cover (without a window manager, the whole screen); the
// result lies in `available` and, where there is any room beside the anchor,
// clear of it.
QRect placeMenu(const QRect& anchor, QSize size, const QRect& screen, const QRect& available);

// Installed on a scrolling menu: Qt's scroller takes the pointer anywhere past
// the menu's top or bottom edge for the arrow there, so the pointer resting
// on the icon just below a bottom panel's menu (the opening click's release
// included) would scroll it to its end, and a click there to close it would
// scroll it instead. A press outside closes the menu; moves and releases
// past its edges are dropped unless a press inside began a drag.
class MenuEdgeGuard final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool pressedInside_ = false;
};

} // namespace hearthmill
