#pragma once

// How the status icon stays legible on the panel that shows it. Panels are
// light or dark whatever the app's own palette says, so the colour comes
// from the panel: hosts that recolour icons given by name get a themed
// symbolic icon (installed under hicolor by the package); every host also
// gets pixmaps coloured by the best guess of the panel's colour, with a thin
// edge of the other ink round the glyph so that a wrong guess stays legible.

#include <QIcon>
#include <QImage>
#include <QRgb>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AppState.hpp"

namespace hearthmill {

// Relative luminance of an sRGB colour (WCAG 2.1), 0 for black to 1 for
// white; alpha is ignored.
double relativeLuminance(QRgb color);

// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on
// white. Legible non-text graphics need at least 3.
double contrastRatio(QRgb a, QRgb b);

// The glyph's colour and the edge drawn round it.
struct GlyphColors {
    QRgb glyph = 0;
    QRgb edge = 0;

    bool operator==(const GlyphColors&) const = default;
};

// What a tray host is handed for one state: a themed icon name and pixmaps.
struct TrayIconExport {
    // A symbolic icon of the theme that the host may recolour with its own
    // text colour; empty when only the pixmaps can show it (a badge letter,
    // or no such icon installed).
    QString iconName;
    // For a StatusNotifierItem's IconThemePath: the icon directory (holding
    // hicolor) the name was found in where hosts do not look themselves (the
    // app's own prefix, outside the data directories); else empty.
    QString themePath;
    // The drawn icon, ARGB32, one image per size of IconRenderer::iconSizes
    // at 1x, then each again at 2x.
    std::vector<QImage> pixmaps;
    GlyphColors colors;
    // What was drawn, so that icon() draws again only the size asked for.
    IconState state = IconState::unknown;
    std::string badgeLetter;

    // The named icon of the theme with the drawn pictures as its fallback,
    // for QSystemTrayIcon (whose StatusNotifierItem exports the name): the
    // pixmaps' pictures, each drawn when its size is asked for.
    QIcon icon() const;
    // The smallest pixmap at least `pixels` wide (else the largest).
    QImage pixmap(int pixels) const;
};

// Where the panel's colour came from, best first.
enum class PanelSource {
    trayColors,   // the XEmbed tray's _NET_SYSTEM_TRAY_COLORS
    pixelsBehind, // the screen around an XEmbed icon
    portal,       // org.freedesktop.appearance color-scheme
    desktop,      // the desktop's own theme setting
    guess,        // nothing known: most panels are dark
};

std::string_view panelSourceName(PanelSource source);

// The panel as far as it is known: either its colour or, from a tray that
// names it, the icons' foreground colour.
struct PanelAppearance {
    QRgb panel = 0xff1e1e1eU;
    std::optional<QRgb> foreground;
    PanelSource source = PanelSource::guess;
    // Whether the host draws a symbolic icon given by name in its own text
    // colour; where it does not, a name would show the file's fixed colour.
    bool recoloursNamedIcons = false;
    // Whether the desktop asks its apps (and draws its own menus) dark or
    // light; none when it says nothing.
    std::optional<bool> appsDark = std::nullopt;

    bool operator==(const PanelAppearance&) const = default;
};

namespace TrayIconTheme {

// The two inks: the grays of white level 0.95 and 0.1.
inline constexpr QRgb lightInk = 0xfff2f2f2U;
inline constexpr QRgb darkInk = 0xff1a1a1aU;
// Stand-ins for a panel known only to be dark or light.
inline constexpr QRgb darkPanel = 0xff1e1e1eU;
inline constexpr QRgb lightPanel = 0xfff2f2f2U;

// For a panel of this colour: the ink with the higher contrast against it
// (at least 3.9 : 1 for any colour), edged with the other ink.
GlyphColors forPanel(QRgb panel);

// For a tray that names its icons' colour: that colour, edged with the ink
// that contrasts more with it.
GlyphColors forForeground(QRgb foreground);

GlyphColors colorsFor(const PanelAppearance& appearance);

// "<appId>-<state>-symbolic", e.g. com.usehearthmill.Menubar-running-symbolic.
QString iconName(const QString& appId, IconState state);

// The data directory of the prefix the app runs from (<prefix>/share, for
// <prefix>/bin/the-app).
QString ownDataDir();

// The export of one state. `appId` names the installed icons (the desktop
// file name); the name is given only where the host recolours it, without
// a badge, and when the hicolor theme of a data directory (XDG_DATA_HOME,
// XDG_DATA_DIRS) or of `ownData` holds it.
TrayIconExport exportFor(IconState state, const std::string& badgeLetter,
                         const PanelAppearance& appearance, const QString& appId,
                         const QString& ownData = ownDataDir());
// The same without its pixmaps, for a host handed icon() alone, which draws
// only the size asked for.
TrayIconExport exportWithoutPixmaps(IconState state, const std::string& badgeLetter,
                                    const PanelAppearance& appearance, const QString& appId,
                                    const QString& ownData = ownDataDir());

// The symbolic icon file of a state: the same geometry, in the text colour
// of the stylesheet hosts replace (`ColorScheme-Text`, and GTK's symbolic
// fill), the attention dot in the warning colour.
std::string symbolicSvg(IconState state);

// ---- Reading the panel ---------------------------------------------------

// color-scheme of org.freedesktop.appearance: 1 prefers dark, 2 light; 0
// (no preference) and anything else say nothing.
std::optional<QRgb> panelFromColorScheme(unsigned scheme);

// The panel's colour from the desktop's theme, given the session's
// XDG_CURRENT_DESKTOP and readers of its settings; none when nothing says.
struct DesktopFacts {
    std::string currentDesktop;           // XDG_CURRENT_DESKTOP
    std::optional<bool> xfcePanelDark;    // xfconf xfce4-panel /panels/dark-mode
    std::optional<std::string> lxqtTheme; // lxqt.conf [General] theme
    std::optional<std::string> kdeWindow; // kdeglobals [Colors:Window] BackgroundNormal
    std::optional<std::string> kdeScheme; // kdeglobals [General] ColorScheme
    std::optional<std::string> gtkTheme;  // GTK_THEME or gtk-3.0 settings.ini gtk-theme-name
    std::optional<bool> gtkPreferDark;    // gtk-application-prefer-dark-theme
};
std::optional<QRgb> panelFromDesktop(const DesktopFacts& facts);

// Whether the desktop's theme is dark for its apps and its own menus: as
// its panel, except on GNOME, whose top bar is dark whatever the apps'
// theme (only GTK's settings say there); none when nothing says.
std::optional<bool> appsPreferDark(const DesktopFacts& facts);

// The desktops whose StatusNotifierItem hosts draw symbolic icons given by
// name in the panel's text colour: GNOME (its AppIndicator extension), KDE
// Plasma and xfce. LXQt's and waybar's show the file's own colour.
bool recoloursNamedIcons(std::string_view currentDesktop);

// The average colour of the ring `border` pixels wide inside `image`'s
// edge: the panel around an icon grabbed with a margin.
std::optional<QRgb> panelFromSurroundings(const QImage& image, int border);

// _NET_SYSTEM_TRAY_COLORS: twelve 16-bit values, the first three the
// foreground's red, green and blue.
std::optional<QRgb> foregroundFromTrayColors(const std::vector<unsigned>& values);

} // namespace TrayIconTheme

} // namespace hearthmill
