#pragma once

// The status icon, drawn in code for each state, and the application icon
// the installed tree carries. Tray hosts do not tint icons, so the
// monochrome states take the palette's window text colour and are drawn
// again when it changes.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPalette>

#include <functional>
#include <optional>
#include <string>

#include "core/AppState.hpp"

class QPainter;

namespace hearthmill {

// What a status icon's pixels depend on besides the badge: two equal looks
// draw the same picture, so an icon is drawn again only when its look
// changes.
struct IconLook {
    IconState state = IconState::unknown;
    QRgb foreground = 0;

    bool operator==(const IconLook&) const = default;
};

namespace IconRenderer {

// The logical sizes tray hosts ask for; each is also drawn at twice the
// pixels for high-density screens.
inline constexpr int iconSizes[] = {16, 22, 24, 32, 48, 64};

// A palette is dark when its window colour has a lightness below one half.
bool isDarkAppearance(const QPalette& palette);

// The state's look under a palette: the window text colour, or for
// attention a near-white gray on dark and a near-black one on light.
IconLook look(IconState state, const QPalette& palette);

// One square image, `pixels` wide, on a transparent ground; an empty letter
// draws no badge.
QImage image(const IconLook& look, const std::string& badgeLetter, int pixels);

// Every size of iconSizes, at 1x and 2x.
QIcon icon(const IconLook& look, const std::string& badgeLetter);

// Draws into the 18 x 18 unit square of `painter`'s current transform.
void draw(QPainter& painter, IconState state, const std::string& badgeLetter,
          const QColor& foreground);

QPainterPath boltPath();

// Clears what lies under the path.
void punchOut(QPainter& painter, const QPainterPath& path);

void drawBadge(QPainter& painter, const std::string& letter, const QColor& foreground);

// The launcher icon: the bolt on a rounded tile.
QImage applicationImage(int pixels);

// The installed icon of that name from the icon theme, else the same icon
// drawn here (a build that was never installed).
QIcon applicationIcon(const QString& themeName);

} // namespace IconRenderer

// The status icon of one running app: draws on demand, keeps what it last
// drew, and follows palette changes. Main thread only.
class StatusIcon final : public QObject {
  public:
    // `show` receives each new drawing; an empty or absent letter shows no
    // badge.
    StatusIcon(const std::optional<std::string>& badgeLetter,
               std::function<void(const QIcon&)> show, QObject* parent = nullptr);

    // Draws when the state's look differs from what is shown.
    void setState(IconState state);

    // What is shown; empty until the first drawing.
    const std::optional<IconLook>& rendered() const { return rendered_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void render(IconState state);

    std::string badgeLetter_;
    std::function<void(const QIcon&)> show_;
    std::optional<IconLook> rendered_;
};

} // namespace hearthmill
