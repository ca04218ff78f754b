/*
 * Decides which colours the tray icon needs to stand out on its panel, and builds the icon in the
 * forms that hosts accept. The panel's colour or foreground is worked out from what the desktop
 * offers: tray colours, pixels around the icon, a color-scheme value or theme settings. That
 * appearance becomes a glyph colour and an edge colour by comparing contrast with a light and a
 * dark ink. An export then carries a theme icon name where the host recolours names and the file
 * is found, and pictures drawn by IconRenderer. Its QIcon draws on demand instead of using the
 * stored pictures.
 */
#include "tray/TrayIconTheme.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "core/IconGeometry.hpp"
#include "core/StatusIconState.hpp"
#include "tray/IconRenderer.hpp"

namespace hearthmill {

namespace {

double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Breeze's window colour, which its panel takes.
constexpr QRgb breezeWindow = 0xffeff0f1U;

// A match anywhere in the name counts, in any case, so both "Adwaita-dark" and "BreezeDark" are
// dark.
bool mentionsDark(std::string_view name) {
    return lower(name).find("dark") != std::string::npos;
}

// "239,240,241" (or with spaces) as a colour.
std::optional<QRgb> commaColor(std::string_view text) {
    int values[3] = {};
    int count = 0;
    std::size_t at = 0;
    // Reads up to three numbers and ignores whatever follows the third. Letting at equal the size
    // makes a trailing comma yield an empty piece, so "1,2," is refused there, while "1,2" leaves
    // the loop with a count of 2 and is refused below.
    while (count < 3 && at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view piece = text.substr(at, end - at);
        while (!piece.empty() && piece.front() == ' ') {
            piece.remove_prefix(1);
        }
        while (!piece.empty() && piece.back() == ' ') {
            piece.remove_suffix(1);
        }
        // Signs, letters and inner spaces are refused here. The limit of three digits also keeps
        // std::stoi within range, so it cannot throw.
        if (piece.empty() || piece.size() > 3 ||
            !std::all_of(piece.begin(), piece.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
            return std::nullopt;
        }
        const int value = std::stoi(std::string(piece));
        if (value > 255) {
            return std::nullopt;
        }
        values[count++] = value;
        at = end + 1;
    }
    if (count != 3) {
        return std::nullopt;
    }
    return qRgb(values[0], values[1], values[2]);
}

// Keeps path data short: 12.500 becomes "12.5" and 3.000 becomes "3". A tiny negative such as
// -0.0001 prints as "-0.000", is trimmed to "-0" and comes out as "0".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string out = text;
    while (out.back() == '0') {
        out.pop_back();
    }
    if (out.back() == '.') {
        out.pop_back();
    }
    return out == "-0" ? "0" : out;
}

// Qt stores a cubic curve as one CurveTo element, the first control point, followed by two data
// elements for the second control point and the end. Writing "C" for the first and a space for the
// others gives one SVG command, as in "M1 2C3 4 5 6 7 8". No closing command is written, since
// filling closes open subpaths by itself.
std::string svgPath(const QPainterPath& path) {
    std::string d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            d += "M";
            break;
        case QPainterPath::LineToElement:
            d += "L";
            break;
        case QPainterPath::CurveToElement:
            d += "C";
            break;
        case QPainterPath::CurveToDataElement:
            d += " ";
            break;
        }
        d += number(e.x) + " " + number(e.y);
    }
    return d;
}

// Our pixmaps under a theme icon's name: Qt's StatusNotifierItem exports
// the name, and the pixmaps for hosts that cannot find it. (Qt itself would
// not load the SVG without its SVG plugin.)
class NamedIconEngine final : public QIconEngine {
  public:
    NamedIconEngine(QString name, QIcon drawn) : name_(std::move(name)), drawn_(std::move(drawn)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        drawn_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawn_.actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawn_.pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return drawn_.pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return drawn_.availableSizes(mode, state);
    }
    QString iconName() override { return name_; }
    QIconEngine* clone() const override { return new NamedIconEngine(name_, drawn_); }

  private:
    QString name_;
    QIcon drawn_;
};

// Every picture an export's pixmaps hold, as one icon of pixmaps.
QIcon pixmapSet(const IconLook& look, const std::string& badgeLetter) {
    QIcon set;
    for (const int ratio : {1, 2}) {
        for (const int size : IconRenderer::iconSizes) {
            QPixmap pixmap = QPixmap::fromImage(IconRenderer::image(look, badgeLetter, size * ratio)
                                                    .convertToFormat(QImage::Format_ARGB32));
            // Marks a double-size picture as the sharp form of the same logical size. Without the
            // ratio, QIcon would take it for a larger 1x picture.
            pixmap.setDevicePixelRatio(ratio);
            set.addPixmap(pixmap);
        }
    }
    return set;
}

// The export's pictures, drawn when a size is asked for rather than kept
// (twelve of them, mostly never shown): a size drawn for the pixmaps is
// drawn at that size, any other is what the whole set of pixmaps gives.
class DrawnStatusIconEngine final : public QIconEngine {
  public:
    DrawnStatusIconEngine(IconLook look, std::string badgeLetter)
        : look_(look), badgeLetter_(std::move(badgeLetter)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // The picture is made in device pixels, then drawn into the logical rect: a 22 by 22 rect
        // at ratio 2 asks for 44 pixels. Without a paint device the application's ratio stands in.
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio()
                                                         : qApp->devicePixelRatio();
        painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        if (drawsExactly(size, mode, 1)) {
            return size;
        }
        return pixmapSet(look_, badgeLetter_).actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // The size is in device pixels here. An exact match is rendered directly, which avoids
        // drawing the whole set only to pick one picture from it.
        if (drawsExactly(size, mode, scale)) {
            return QPixmap::fromImage(IconRenderer::image(look_, badgeLetter_, size.width())
                                          .convertToFormat(QImage::Format_ARGB32));
        }
        const QIcon set = pixmapSet(look_, badgeLetter_);
        // QIcon::pixmap multiplies the size by the ratio it is given, so the size is divided
        // first: 44 pixels at scale 2 are asked for as 22 at ratio 2.
        return scale > 1 ? set.pixmap(size / scale, scale, mode, state)
                         : set.pixmap(size, mode, state);
    }
    // Must agree with what pixmapSet adds: pictures for the normal mode only, at both ratios. For
    // other modes the list is empty.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State) override {
        QList<QSize> sizes;
        if (mode == QIcon::Normal) {
            for (const int ratio : {1, 2}) {
                for (const int size : IconRenderer::iconSizes) {
                    sizes.append(QSize(size * ratio, size * ratio));
                }
            }
        }
        return sizes;
    }
    QIconEngine* clone() const override { return new DrawnStatusIconEngine(look_, badgeLetter_); }

  private:
    // A square (in device pixels) that one of the pixmaps of this scale
    // has, in the normal mode: the set would hand that pixmap over as it is.
    static bool drawsExactly(const QSize& size, QIcon::Mode mode, qreal scale) {
        // Other modes need the set, because QIcon derives their look from the normal picture.
        // Fractional scales such as 1.5 have no picture of their own and go there too.
        if (mode != QIcon::Normal || size.width() != size.height() || (scale != 1 && scale != 2)) {
            return false;
        }
        const int ratio = scale == 2 ? 2 : 1;
        return std::any_of(std::begin(IconRenderer::iconSizes), std::end(IconRenderer::iconSizes),
                           [&](int s) { return size.width() == s * ratio; });
    }

    IconLook look_;
    std::string badgeLetter_;
};

} // namespace

// The weights add up to 1, so black gives 0 and white gives 1. Alpha is ignored.
double relativeLuminance(QRgb color) {
    return 0.2126 * linear(qRed(color)) + 0.7152 * linear(qGreen(color)) +
           0.0722 * linear(qBlue(color));
}

double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Needs only the state, colours and badge, so it also works on an export made without pixmaps.
// Each QIcon takes ownership of the engine passed to it.
QIcon TrayIconExport::icon() const {
    QIcon drawn(new DrawnStatusIconEngine(IconLook{state, colors.glyph, colors.edge}, badgeLetter));
    if (iconName.isEmpty()) {
        return drawn;
    }
    return QIcon(new NamedIconEngine(iconName, drawn));
}

// Prefers the narrowest picture that is wide enough, since scaling down loses less than scaling
// up. With widths 16, 22 and 32, a request for 24 gives 32, and a request for 64 falls back to the
// widest, again 32. With no pictures the result is a null image.
QImage TrayIconExport::pixmap(int pixels) const {
    const QImage* best = nullptr;
    for (const QImage& image : pixmaps) {
        if (image.width() >= pixels && (best == nullptr || image.width() < best->width())) {
            best = &image;
        }
    }
    if (best == nullptr) {
        for (const QImage& image : pixmaps) {
            if (best == nullptr || image.width() > best->width()) {
                best = &image;
            }
        }
    }
    return best != nullptr ? *best : QImage();
}

std::string_view panelSourceName(PanelSource source) {
    switch (source) {
    case PanelSource::trayColors:
        return "the tray's colours";
    case PanelSource::pixelsBehind:
        return "the pixels behind the icon";
    case PanelSource::portal:
        return "the portal's color-scheme";
    case PanelSource::desktop:
        return "the desktop's theme";
    case PanelSource::guess:
        return "a guess";
    }
    return "a guess";
}

namespace TrayIconTheme {

// The glyph takes the ink with the higher contrast and the edge takes the other one. A tie goes to
// the light glyph.
GlyphColors forPanel(QRgb panel) {
    const bool lightWins = contrastRatio(panel, lightInk) >= contrastRatio(panel, darkInk);
    return lightWins ? GlyphColors{lightInk, darkInk} : GlyphColors{darkInk, lightInk};
}

// The host's own text colour is used as the glyph with its alpha dropped, so only the edge is left
// to choose: the ink that contrasts more with the glyph, dark on a tie.
GlyphColors forForeground(QRgb foreground) {
    const QRgb opaque = qRgb(qRed(foreground), qGreen(foreground), qBlue(foreground));
    const bool darkEdge = contrastRatio(opaque, darkInk) >= contrastRatio(opaque, lightInk);
    return {opaque, darkEdge ? darkInk : lightInk};
}

// A known foreground wins over the panel colour, as it needs no guess about what is readable.
GlyphColors colorsFor(const PanelAppearance& appearance) {
    return appearance.foreground ? forForeground(*appearance.foreground)
                                 : forPanel(appearance.panel);
}

// The "-symbolic" ending is what GTK goes by when it recolours an icon. The state name is read up
// to its terminating NUL, so iconStateName must return a view of a NUL-terminated string.
QString iconName(const QString& appId, IconState state) {
    return appId + QLatin1Char('-') + QLatin1String(iconStateName(state).data()) +
           QLatin1String("-symbolic");
}

// For a program in /opt/app/bin this gives /opt/app/share. Without an application object the path
// is empty, which makes exportWithoutPixmaps skip its second lookup.
QString ownDataDir() {
    if (QCoreApplication::instance() == nullptr) {
        return {};
    }
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share"));
}

TrayIconExport exportWithoutPixmaps(IconState state, const std::string& badgeLetter,
                                    const PanelAppearance& appearance, const QString& appId,
                                    const QString& ownData) {
    TrayIconExport out;
    out.colors = colorsFor(appearance);
    // A badge rules the name out, because the SVG from symbolicSvg is drawn without a letter. If
    // any condition fails or neither place has the file, iconName stays empty and the host is
    // given pictures.
    if (appearance.recoloursNamedIcons && badgeLetter.empty() && !appId.isEmpty()) {
        const QString name = iconName(appId, state);
        const QString relative =
            QStringLiteral("icons/hicolor/scalable/status/") + name + QStringLiteral(".svg");
        if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative).isEmpty()) {
            // Hosts look in the data directories themselves.
            out.iconName = name;
        } else if (!ownData.isEmpty() && QFileInfo(ownData + u'/' + relative).isFile()) {
            out.iconName = name;
            out.themePath = ownData + QStringLiteral("/icons");
        }
    }
    out.state = state;
    out.badgeLetter = badgeLetter;
    return out;
}

TrayIconExport exportFor(IconState state, const std::string& badgeLetter,
                         const PanelAppearance& appearance, const QString& appId,
                         const QString& ownData) {
    TrayIconExport out = exportWithoutPixmaps(state, badgeLetter, appearance, appId, ownData);
    const IconLook look{state, out.colors.glyph, out.colors.edge};
    // All 1x pictures must come before the 2x ones: exportedIcon takes the first half of the list
    // as the 1x set.
    for (const int ratio : {1, 2}) {
        for (const int size : IconRenderer::iconSizes) {
            out.pixmaps.push_back(IconRenderer::image(look, badgeLetter, size * ratio)
                                      .convertToFormat(QImage::Format_ARGB32));
        }
    }
    return out;
}

std::string symbolicSvg(IconState state) {
    const IconRenderer::IconShapes shapes = IconRenderer::shapes(state, "");
    // The rule has to be written out because the defaults differ: QPainterPath starts with
    // odd-even and SVG with nonzero, which could fill the glyph's holes.
    const auto rule = [](const QPainterPath& path) {
        return path.fillRule() == Qt::OddEvenFill ? "evenodd" : "nonzero";
    };
    const std::string size = number(icon::statusUnits);
    // Plasma and LXQt replace the stylesheet with the panel's colours; GTK
    // fills every shape with the panel's text colour, and `warning` ones
    // with its warning colour. Unrecoloured, the glyph is a light gray.
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        size + "\" height=\"" + size + "\" viewBox=\"0 0 " + size + " " + size +
        "\">\n"
        "  <style type=\"text/css\" id=\"current-color-scheme\">"
        ".ColorScheme-Text { color:#dfdfdf; } .ColorScheme-NeutralText { color:#ff9500; }"
        "</style>\n"
        "  <path class=\"ColorScheme-Text\" style=\"fill:currentColor\" fill-rule=\"" +
        std::string(rule(shapes.glyph)) + "\" d=\"" + svgPath(shapes.glyph) + "\"/>\n";
    if (!shapes.dot.isEmpty()) {
        svg += "  <path class=\"ColorScheme-NeutralText warning\" style=\"fill:currentColor\" "
               "d=\"" +
               svgPath(shapes.dot) + "\"/>\n";
    }
    svg += "</svg>\n";
    return svg;
}

// These are the portal's color-scheme values. 0, which means no preference, and unknown numbers
// give no answer, so the caller can try another source.
std::optional<QRgb> panelFromColorScheme(unsigned scheme) {
    switch (scheme) {
    case 1:
        return darkPanel;
    case 2:
        return lightPanel;
    default:
        return std::nullopt;
    }
}

// The first match wins, and a desktop whose own setting is missing falls through to the GTK
// settings at the end; only the GNOME family and KDE settle the answer by themselves. The text is
// searched, not compared, because it can be a list such as "ubuntu:GNOME".
std::optional<QRgb> panelFromDesktop(const DesktopFacts& facts) {
    const std::string desktop = lower(facts.currentDesktop);
    const auto on = [&desktop](std::string_view name) {
        return desktop.find(name) != std::string::npos;
    };
    const auto tone = [](bool dark) { return dark ? darkPanel : lightPanel; };
    if (on("gnome") || on("unity") || on("ubuntu")) {
        // The shell's top bar is dark whatever the apps' theme.
        return darkPanel;
    }
    if (on("xfce") && facts.xfcePanelDark) {
        return tone(*facts.xfcePanelDark);
    }
    if (on("lxqt") && facts.lxqtTheme && !facts.lxqtTheme->empty()) {
        return tone(mentionsDark(*facts.lxqtTheme));
    }
    if (on("kde")) {
        if (facts.kdeWindow) {
            // The window colour is the most exact source. If it cannot be parsed, the scheme's
            // name is tried next.
            if (auto color = commaColor(*facts.kdeWindow)) {
                return *color;
            }
        }
        if (facts.kdeScheme && !facts.kdeScheme->empty()) {
            return tone(mentionsDark(*facts.kdeScheme));
        }
        // Nothing written yet: Plasma's default, Breeze, is light.
        return breezeWindow;
    }
    // Only true settles it. A false value still leaves the theme's name to be checked, as a theme
    // can be dark by itself.
    if (facts.gtkPreferDark && *facts.gtkPreferDark) {
        return darkPanel;
    }
    if (facts.gtkTheme && !facts.gtkTheme->empty()) {
        return tone(mentionsDark(*facts.gtkTheme));
    }
    return std::nullopt;
}

std::optional<bool> appsPreferDark(const DesktopFacts& facts) {
    DesktopFacts apps = facts;
    const std::string desktop = lower(facts.currentDesktop);
    for (const std::string_view shell : {"gnome", "unity", "ubuntu"}) {
        if (desktop.find(shell) != std::string::npos) {
            // Dropping the desktop's name skips the rule that the top bar is dark, so the GTK
            // settings answer for the apps instead.
            apps.currentDesktop.clear();
        }
    }
    const auto panel = panelFromDesktop(apps);
    if (!panel) {
        return std::nullopt;
    }
    // A background counts as dark when the light ink reads at least as well on it, the same test
    // that picks the glyph.
    return forPanel(*panel).glyph == lightInk;
}

bool recoloursNamedIcons(std::string_view currentDesktop) {
    const std::string desktop = lower(currentDesktop);
    for (const std::string_view name : {"gnome", "kde", "xfce"}) {
        if (desktop.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::optional<QRgb> panelFromSurroundings(const QImage& image, int border) {
    // Leaves room for at least one inner pixel and one border pixel, so count cannot be 0 in the
    // division below.
    if (image.isNull() || border <= 0 || image.width() <= 2 * border ||
        image.height() <= 2 * border) {
        return std::nullopt;
    }
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double sum[3] = {};
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            // Only the frame is averaged, since the icon itself covers the inside. A 24 by 24
            // image with a border of 1 uses 576 - 484 = 92 pixels.
            const bool inside =
                x >= border && x < rgb.width() - border && y >= border && y < rgb.height() - border;
            if (inside) {
                continue;
            }
            const QRgb p = rgb.pixel(x, y);
            sum[0] += qRed(p);
            sum[1] += qGreen(p);
            sum[2] += qBlue(p);
            ++count;
        }
    }
    return qRgb(int(std::lround(sum[0] / count)), int(std::lround(sum[1] / count)),
                int(std::lround(sum[2] / count)));
}

std::optional<QRgb> foregroundFromTrayColors(const std::vector<unsigned>& values) {
    if (values.size() < 3) {
        return std::nullopt;
    }
    // Reduces 16-bit channels to 8 bits by keeping the high byte: 0x8000 becomes 128 and 0xffff
    // becomes 255. Larger values are held at 0xffff first, so the result fits a channel. Entries
    // after the third are not used.
    const auto channel = [](unsigned value) { return int(std::min(value, 0xffffU) >> 8); };
    return qRgb(channel(values[0]), channel(values[1]), channel(values[2]));
}

} // namespace TrayIconTheme

} // namespace hearthmill
