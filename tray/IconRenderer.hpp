#pragma once

// The status icon, drawn in code for each state, and the application icon
// the installed tree carries. The colours come from the panel
// (TrayIconTheme); hosts that tint icons get the same geometry as themed
// symbolic icons.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPalette>
#include <QRect>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/AppState.hpp"
#include "tray/TrayIconTheme.hpp"

class QPainter;

namespace hearthmill {

class PanelWatcher;

// What a status icon's pixels depend on besides the badge: two equal looks
// draw the same picture, so an icon is drawn again only when its look
// changes.
struct IconLook {
    IconState state = IconState::unknown;
    QRgb foreground = 0;
    // A thin edge of this colour round everything drawn; transparent for
    // none.
    QRgb edge = 0;

    bool operator==(const IconLook&) const = default;
};

namespace IconRenderer {

// The logical sizes tray hosts ask for; each is also drawn at twice the
// pixels for high-density screens.
inline constexpr int iconSizes[] = {16, 22, 24, 32, 48, 64};

// A palette is dark when its window colour has a lightness below one half.
bool isDarkAppearance(const QPalette& palette);

// The state's look under a palette: the window text colour, or for
// attention a near-white gray on dark and a near-black one on light. For
// pictures of the app's own windows; a panel's icon takes TrayIconTheme's.
IconLook look(IconState state, const QPalette& palette);

// The edge's width in units of the 18-unit square, and never less than one
// pixel.
inline constexpr double edgeUnits = 0.7;

// What a state shows as filled shapes, the punched-out parts removed: the
// glyph in the foreground colour and the attention dot. What the icon files
// are written from.
struct IconShapes {
    QPainterPath glyph;
    QPainterPath dot;
};
IconShapes shapes(IconState state, const std::string& badgeLetter);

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
// exported, and follows the panel once told to watch it. Main thread only.
class StatusIcon final : public QObject {
  public:
    // `show` receives each new export; an empty or absent letter shows no
    // badge. The icon names come from the desktop file name.
    StatusIcon(const std::optional<std::string>& badgeLetter,
               std::function<void(const TrayIconExport&)> show, QObject* parent = nullptr);

    // Exports when the state's look differs from what is shown.
    void setState(IconState state);

    // Follows the panel from now on (PanelWatcher); `iconWindow` gives an
    // XEmbed icon's X window, 0 or absent elsewhere. `followed`, when
    // given, receives the panel as known now and at each change.
    void watchPanel(std::function<std::uint32_t()> iconWindow,
                    std::function<void(const PanelAppearance&)> followed = {});

    // The panel as known; exports again when that changes the look.
    void setAppearance(const PanelAppearance& appearance);
    const PanelAppearance& appearance() const { return appearance_; }

    // What is shown; empty until the first export.
    const std::optional<IconLook>& rendered() const { return rendered_; }
    // Drawn again when asked (a status item taking over): the images are
    // not kept beside the icon the tray was handed.
    std::optional<TrayIconExport> exported() const;
    // Whether each export holds its pixmaps (for a status item); a
    // QSystemTrayIcon is handed icon() alone, and the large pixmaps would
    // start Qt's drawing threads for nothing.
    void setDrawsPixmaps(bool draws) { drawsPixmaps_ = draws; }

  private:
    void render(IconState state);

    std::string badgeLetter_;
    std::function<void(const TrayIconExport&)> show_;
    PanelAppearance appearance_;
    // Of appearance_: worked out when it changes, not at every render.
    GlyphColors colors_;
    std::optional<IconLook> rendered_;
    // The panel as it was at the last export.
    std::optional<PanelAppearance> exportedFor_;
    PanelWatcher* watcher_ = nullptr;
    std::function<void(const PanelAppearance&)> followed_;
    bool drawsPixmaps_ = true;
};

} // namespace hearthmill
