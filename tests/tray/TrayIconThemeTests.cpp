// The colour rule of the status icon against panels, the edge that keeps a
// wrong guess legible, the icon files' shapes, and where the panel's colour
// is taken from.
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TemporaryFolder.hpp"
#include "tray/IconRenderer.hpp"
#include "tray/PanelWatcher.hpp"
#include "tray/TrayIconTheme.hpp"

namespace hearthmill {
namespace {

// The mask drops the alpha byte that a QRgb carries on top, so failure messages show a plain
// six-digit colour: qRgb(0, 128, 128) becomes "#008080".
std::string hex(QRgb c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", c & 0xffffffU);
    return text;
}

TEST(Contrast, MatchesTheKnownRatios) {
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance, so black on white
    // gives 1.05 / 0.05 = 21, the largest possible value. The next line swaps the arguments,
    // because callers pass glyph and panel without knowing which is lighter.
    EXPECT_NEAR(contrastRatio(qRgb(0, 0, 0), qRgb(255, 255, 255)), 21, 1e-9);
    EXPECT_NEAR(contrastRatio(qRgb(255, 255, 255), qRgb(0, 0, 0)), 21, 1e-9);
    // A middle gray exercises the sRGB curve, which the extremes cannot: 119 has a luminance of
    // about 0.184, and 1.05 / 0.234 is about 4.48. Treating 119 / 255 as already linear would miss
    // this by far.
    EXPECT_NEAR(contrastRatio(qRgb(119, 119, 119), qRgb(255, 255, 255)), 4.48, 0.01);
    EXPECT_NEAR(contrastRatio(qRgb(30, 30, 30), qRgb(30, 30, 30)), 1, 1e-9);
    // Full red has a linear value of 1, so its luminance is just the weight of the red channel.
    EXPECT_NEAR(relativeLuminance(qRgb(255, 0, 0)), 0.2126, 1e-4);
}

// Every panel colour gets a glyph of at least 3 : 1 against it, and an edge
// of at least 3 : 1 against the glyph.
TEST(GlyphColors, ContrastWithEveryPanel) {
    // The text is only for failure messages; the generated entries share one name, which is why
    // the checks print the colour as well.
    struct Panel {
        const char* what;
        QRgb color;
    };
    std::vector<Panel> panels = {
        {"GNOME's top bar", qRgb(0, 0, 0)},    {"Breeze", qRgb(239, 240, 241)},
        {"Breeze Dark", qRgb(49, 54, 59)},     {"waybar dark", qRgb(30, 30, 30)},
        {"waybar light", qRgb(242, 242, 242)}, {"trayer dark", qRgb(31, 31, 31)},
        {"trayer light", qRgb(238, 238, 238)}, {"the middle gray", qRgb(118, 118, 118)},
        {"pure red", qRgb(255, 0, 0)},         {"pure blue", qRgb(0, 0, 255)},
        {"yellow", qRgb(255, 230, 0)},         {"teal", qRgb(0, 128, 128)},
        {"white", qRgb(255, 255, 255)},
    };
    // And every gray and a grid of colours.
    for (int level = 0; level <= 255; level += 3) {
        // 255 is a multiple of 3, so the steps reach both black and white, 86 grays in all. The
        // grays in the middle matter most, since there neither a light nor a dark glyph has much
        // contrast to spare.
        panels.push_back({"gray", qRgb(level, level, level)});
    }
    // Steps of 51 give six levels per channel, 0 and 255 included, so the three loops add 216
    // colours.
    for (int r = 0; r <= 255; r += 51) {
        for (int g = 0; g <= 255; g += 51) {
            for (int b = 0; b <= 255; b += 51) {
                panels.push_back({"grid", qRgb(r, g, b)});
            }
        }
    }
    for (const Panel& p : panels) {
        const GlyphColors colors = TrayIconTheme::forPanel(p.color);
        EXPECT_GE(contrastRatio(colors.glyph, p.color), 3.0) << p.what << " " << hex(p.color);
        // This check does not involve the panel: even if the panel's colour was guessed wrong,
        // glyph and edge still stand out from each other.
        EXPECT_GE(contrastRatio(colors.glyph, colors.edge), 3.0) << p.what << " " << hex(p.color);
        // A translucent colour would blend with the panel, and the ratios measured above would no
        // longer describe what is seen.
        EXPECT_EQ(qAlpha(colors.glyph), 255);
        EXPECT_EQ(qAlpha(colors.edge), 255);
    }
    // Light on dark, dark on light, each edged with the other.
    EXPECT_EQ(TrayIconTheme::forPanel(qRgb(0, 0, 0)),
              (GlyphColors{TrayIconTheme::lightInk, TrayIconTheme::darkInk}));
    EXPECT_EQ(TrayIconTheme::forPanel(qRgb(239, 240, 241)),
              (GlyphColors{TrayIconTheme::darkInk, TrayIconTheme::lightInk}));

    // A tray's own colour is kept, opaque, with the edge that contrasts.
    for (const QRgb foreground : {qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(118, 118, 118),
                                  qRgba(200, 0, 0, 10), qRgb(255, 230, 0)}) {
        const GlyphColors colors = TrayIconTheme::forForeground(foreground);
        // qRgb sets alpha to 255, so this comparison checks opacity along with the colour: the
        // nearly transparent qRgba(200, 0, 0, 10) must come back as opaque qRgb(200, 0, 0).
        EXPECT_EQ(colors.glyph, qRgb(qRed(foreground), qGreen(foreground), qBlue(foreground)));
        EXPECT_GE(contrastRatio(colors.glyph, colors.edge), 3.0) << hex(foreground);
    }
}

// The edge lies just outside what is drawn, in the edge colour, and only
// there; the picture itself is unchanged.
TEST(GlyphColors, TheEdgeRingsTheGlyph) {
    const QRgb glyph = TrayIconTheme::lightInk;
    const QRgb edge = TrayIconTheme::darkInk;
    for (const int pixels : {22, 44, 64}) {
        // The two pictures differ only in the edge member, so whatever differs between them pixel
        // by pixel comes from the edge.
        const QImage plain = IconRenderer::image({IconState::running, glyph}, "", pixels);
        const QImage edged = IconRenderer::image({IconState::running, glyph, edge}, "", pixels);
        int edgePixels = 0;
        int glyphPixels = 0;
        for (int y = 0; y < pixels; ++y) {
            for (int x = 0; x < pixels; ++x) {
                const QColor p = plain.pixelColor(x, y);
                const QColor e = edged.pixelColor(x, y);
                // Only pixels that are fully opaque without the edge must stay the same. On the
                // antialiased rim the glyph is partly transparent, and the edge may show through
                // there.
                if (p.alpha() == 255) {
                    EXPECT_EQ(e.rgba(), glyph) << pixels << " px at " << x << "," << y;
                    ++glyphPixels;
                } else if (e.alpha() == 255 && e.rgba() == edge) {
                    // Only solid edge colour is counted; rim pixels that mix glyph and edge fall
                    // into neither count, which is why the bounds below are loose.
                    ++edgePixels;
                }
            }
        }
        // A band about one pixel wide round the bolt: a fair share of what
        // shows, never most of it.
        EXPECT_GT(edgePixels, glyphPixels / 6) << pixels;
        EXPECT_LT(edgePixels, glyphPixels) << pixels;
        // The corner stays clear.
        EXPECT_EQ(edged.pixelColor(0, 0).alpha(), 0) << pixels;
    }
}

// The icon files are written from these shapes; filled, they cover what the
// drawing covers.
TEST(IconShapes, CoverWhatEachStateDraws) {
    // 72 is four times the 18 units the shapes are laid out in, so one unit covers exactly four
    // pixels and scaling adds no rounding of its own.
    constexpr int pixels = 72;
    for (const IconState state :
         {IconState::running, IconState::attention, IconState::paused, IconState::unknown}) {
        for (const std::string badge : {"", "S"}) {
            const QImage drawn = IconRenderer::image({state, qRgb(0, 0, 0)}, badge, pixels);
            const IconRenderer::IconShapes shapes = IconRenderer::shapes(state, badge);
            QImage filled(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            // A QImage made from a size has undefined contents, so it must be cleared before
            // anything is blended onto it.
            filled.fill(Qt::transparent);
            QPainter painter(&filled);
            painter.setRenderHint(QPainter::Antialiasing);
            // The shapes use the same 18 by 18 units as the view box of the SVG files; this maps
            // them onto the whole picture.
            painter.scale(pixels / 18.0, pixels / 18.0);
            painter.fillPath(shapes.glyph, Qt::black);
            // The dot is filled after the glyph so that it lies on top where they meet. Its red of
            // 255 against the glyph's 0 is what lets the comparison below tell the two apart.
            painter.fillPath(shapes.dot, QColor(255, 149, 0));
            painter.end();
            int differing = 0;
            for (int y = 0; y < pixels; ++y) {
                for (int x = 0; x < pixels; ++x) {
                    const QColor a = drawn.pixelColor(x, y);
                    const QColor b = filled.pixelColor(x, y);
                    // Alpha finds a shape that is missing or misplaced; red finds a dot drawn in
                    // the glyph's black, which alpha alone would accept. The tolerance of 96 out
                    // of 255 lets rim pixels differ in coverage.
                    if (std::abs(a.alpha() - b.alpha()) > 96 || std::abs(a.red() - b.red()) > 96) {
                        ++differing;
                    }
                }
            }
            // Antialiased edges (the letter's most) may differ; shapes may
            // not.
            EXPECT_LT(differing, pixels * pixels / 100)
                << iconStateName(state) << " badge '" << badge << "'";
        }
    }
}

TEST(SymbolicIcons, NameEachStateAndCarryTheDotAsAWarning) {
    // The name is the application's id, the state and "symbolic", joined by hyphens. The installed
    // files must use exactly this name, as the next test does when it writes them.
    EXPECT_EQ(TrayIconTheme::iconName(QStringLiteral("com.example.App"), IconState::running),
              QStringLiteral("com.example.App-running-symbolic"));
    EXPECT_EQ(TrayIconTheme::iconName(QStringLiteral("a"), IconState::unknown),
              QStringLiteral("a-unknown-symbolic"));
    for (const IconState state :
         {IconState::running, IconState::attention, IconState::paused, IconState::unknown}) {
        const std::string svg = TrayIconTheme::symbolicSvg(state);
        EXPECT_NE(svg.find("viewBox=\"0 0 18 18\""), std::string::npos);
        // Plasma recolours SVG elements carrying this class with the current scheme's text colour;
        // without it the icon would keep the colour written in the file.
        EXPECT_NE(svg.find("class=\"ColorScheme-Text\""), std::string::npos);
        // Both sides are booleans, so this fails when the attention icon lacks the warning class
        // and also when another state has it.
        EXPECT_EQ(svg.find("warning") != std::string::npos, state == IconState::attention)
            << iconStateName(state);
        // A coordinate that is not a number would be printed as "nan" and spoil the path.
        EXPECT_EQ(svg.find("nan"), std::string::npos);
    }
    // A badge letter cannot be themed: only the pixmaps carry it.
    const TrayIconExport badged = TrayIconTheme::exportFor(
        IconState::running, "S", {}, QStringLiteral("com.usehearthmill.Menubar"));
    EXPECT_TRUE(badged.iconName.isEmpty());
    // A request need not be met at its exact size: 22 is held as it is, 30 is answered with the 32
    // pixel picture, and 500 with the 128 pixel one. Callers must read the size from the result.
    EXPECT_EQ(badged.pixmap(22).width(), 22);
    EXPECT_EQ(badged.pixmap(30).width(), 32);
    EXPECT_EQ(badged.pixmap(500).width(), 128);
}

// Once the package's icons are where the theme looks, the state is also
// exported by name; Qt's tray icon carries the name with the pixmaps.
TEST(SymbolicIcons, AnInstalledIconIsExportedByName) {
    testing::TemporaryFolder data;
    const QString app = QStringLiteral("com.example.Tray");
    data.write("icons/hicolor/scalable/status/com.example.Tray-paused-symbolic.svg",
               TrayIconTheme::symbolicSvg(IconState::paused));
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied before setenv runs, since that call may invalidate the pointer getenv
    // returned. Afterwards the pointer serves only to tell a variable that was unset from one that
    // was empty.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    PanelAppearance recolouring;
    // A name is exported only to a host that recolours named icons; the default appearance passed
    // for "unrecoloured" below lacks this flag and must give no name.
    recolouring.recoloursNamedIcons = true;
    const TrayIconExport paused = TrayIconTheme::exportFor(IconState::paused, "", recolouring, app);
    const TrayIconExport running =
        TrayIconTheme::exportFor(IconState::running, "", recolouring, app);
    // The paused icon is installed and the host recolours, so the badge is the only reason left
    // for this export to have no name.
    const TrayIconExport badged =
        TrayIconTheme::exportFor(IconState::paused, "S", recolouring, app);
    const TrayIconExport unrecoloured = TrayIconTheme::exportFor(IconState::paused, "", {}, app);
    // An install under a prefix of its own: hosts are told where to look.
    testing::TemporaryFolder prefix;
    prefix.write("share/icons/hicolor/scalable/status/com.example.Tray-running-symbolic.svg",
                 TrayIconTheme::symbolicSvg(IconState::running));
    const QString ownData = QString::fromStdString(prefix.file("share"));
    // The running icon exists only under the prefix, so without the last argument, as in "running"
    // above, it is not found. Every export has to be made before the variable is restored below.
    const TrayIconExport ownRunning =
        TrayIconTheme::exportFor(IconState::running, "", recolouring, app, ownData);
    const TrayIconExport ownPaused =
        TrayIconTheme::exportFor(IconState::paused, "", recolouring, app, ownData);
    if (old != nullptr) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(paused.iconName, QStringLiteral("com.example.Tray-paused-symbolic"));
    EXPECT_TRUE(paused.themePath.isEmpty()) << "hosts search the data directories themselves";
    EXPECT_EQ(ownRunning.iconName, QStringLiteral("com.example.Tray-running-symbolic"));
    // The theme path is the "icons" folder of the data directory, not the "hicolor" folder inside
    // it, because hosts append the theme's name themselves.
    EXPECT_EQ(ownRunning.themePath, QString::fromStdString(prefix.file("share/icons")));
    EXPECT_EQ(ownPaused.iconName, paused.iconName) << "the data directories come first";
    EXPECT_TRUE(ownPaused.themePath.isEmpty());
    EXPECT_EQ(paused.icon().name(), paused.iconName);
    // QImage's equality also compares the pixel format, so the picture is converted first. The
    // check itself shows that an icon with a name still delivers the export's own pixmaps.
    EXPECT_EQ(paused.icon().pixmap(22).toImage().convertToFormat(QImage::Format_ARGB32),
              paused.pixmap(22));
    EXPECT_TRUE(running.iconName.isEmpty()) << "not installed";
    EXPECT_TRUE(badged.iconName.isEmpty()) << "the badge is drawn";
    EXPECT_TRUE(unrecoloured.iconName.isEmpty()) << "the host would show the file's colour";
    EXPECT_TRUE(running.icon().name().isEmpty());
}

// Qt's tray icon draws a picture when a size is asked for instead of
// keeping all of them: at every size and scale it shows what an icon of the
// export's pixmaps would, a size they hold as it is, another scaled from one.
TEST(SymbolicIcons, TheTrayIconShowsWhatItsPixmapsWouldAtEverySize) {
    const TrayIconExport badged = TrayIconTheme::exportFor(IconState::attention, "S", {}, {});
    QIcon pixmaps;
    for (std::size_t i = 0; i < badged.pixmaps.size(); ++i) {
        QPixmap pixmap = QPixmap::fromImage(badged.pixmaps[i]);
        // This relies on the order of the export's pictures: the first half is meant for scale 1
        // and the second half for scale 2. With ten pictures, indexes 0 to 4 would get ratio 1 and
        // 5 to 9 ratio 2. The ratio must be set before the pixmap is added to the icon.
        pixmap.setDevicePixelRatio(i >= badged.pixmaps.size() / 2 ? 2 : 1);
        pixmaps.addPixmap(pixmap);
    }
    const QIcon drawn = badged.icon();
    const auto image = [](const QPixmap& pixmap) {
        return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // The list mixes sizes that are held with sizes between them and one beyond the largest. The
    // fractional ratio adds more in-between requests: 22 at 1.5 asks for 33 device pixels.
    for (const int size : {12, 16, 22, 23, 24, 30, 32, 44, 48, 64, 96, 128, 200}) {
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            const QPixmap expected = pixmaps.pixmap(QSize(size, size), ratio);
            const QPixmap shown = drawn.pixmap(QSize(size, size), ratio);
            EXPECT_EQ(shown.size(), expected.size()) << size << " at " << ratio;
            // The size compared above is in device pixels, so two pixmaps can agree there and
            // still appear at different sizes on screen if their ratios differ.
            EXPECT_EQ(shown.devicePixelRatio(), expected.devicePixelRatio())
                << size << " at " << ratio;
            EXPECT_EQ(image(shown), image(expected)) << size << " at " << ratio;
        }
        // Layout code asks for this size without fetching a picture, so it must agree with the
        // reference separately.
        EXPECT_EQ(drawn.actualSize(QSize(size, size)), pixmaps.actualSize(QSize(size, size)))
            << size;
    }
    QImage painted(QSize(22, 22), QImage::Format_ARGB32_Premultiplied);
    QImage expected = painted;
    const std::pair<const QIcon*, QImage*> paints[] = {{&drawn, &painted}, {&pixmaps, &expected}};
    for (const auto& [icon, target] : paints) {
        target->fill(Qt::transparent);
        // The painter ends with each pass of the loop, so both pictures are finished before they
        // are compared.
        QPainter painter(target);
        icon->paint(&painter, QRect(0, 0, 22, 22));
    }
    EXPECT_EQ(painted, expected);
}

// Each case leaves weaker signals in place or removes stronger ones, which fixes the order: the
// tray's own colours, the pixels behind, GNOME's dark top bar, the portal, the desktop's theme
// settings, then a dark guess. When adding a signal, add a case where it competes with its
// neighbours.
TEST(PanelSignals, TheBestSignalDecides) {
    using TrayIconTheme::darkPanel;
    using TrayIconTheme::lightPanel;
    struct Case {
        const char* what;
        PanelSignals read;
        // The source is part of the comparison. Several cases expect the dark panel, which is also
        // the fallback, and only the source shows that the setting was really read.
        PanelAppearance expected;
    };
    auto facts = [](const char* desktop) {
        TrayIconTheme::DesktopFacts f;
        f.currentDesktop = desktop;
        return f;
    };
    // The facts are taken by value and returned, so one field can be set inside the table. The
    // change must take its argument by reference, or its edit would be lost.
    auto with = [](TrayIconTheme::DesktopFacts f, auto change) {
        change(f);
        return f;
    };
    // The members of each signal entry are the tray's foreground, the pixels behind, the portal's
    // value and the desktop facts. The portal's value is 1 for dark, 2 for light and 0 for no
    // preference, which passes the decision on to the desktop's theme.
    const std::vector<Case> cases = {
        {"nothing known: dark", {}, {darkPanel, std::nullopt, PanelSource::guess}},
        {"the tray's colours first",
         {qRgb(1, 2, 3), qRgb(250, 250, 250), 2, facts("XFCE")},
         {0, qRgb(1, 2, 3), PanelSource::trayColors}},
        {"then the pixels behind",
         {std::nullopt, qRgb(250, 250, 250), 1, facts("")},
         {qRgb(250, 250, 250), std::nullopt, PanelSource::pixelsBehind}},
        {"GNOME's top bar is dark even for light apps",
         {std::nullopt, std::nullopt, 2, facts("ubuntu:GNOME")},
         {darkPanel, std::nullopt, PanelSource::desktop}},
        {"the portal prefers light",
         {std::nullopt, std::nullopt, 2, facts("sway")},
         {lightPanel, std::nullopt, PanelSource::portal}},
        {"the portal prefers dark over a light desktop theme",
         {std::nullopt, std::nullopt, 1,
          with(facts("KDE"), [](auto& f) { f.kdeWindow = "239,240,241"; })},
         {darkPanel, std::nullopt, PanelSource::portal}},
        {"no preference: the desktop's theme",
         {std::nullopt, std::nullopt, 0,
          with(facts("KDE"), [](auto& f) { f.kdeWindow = "49, 54, 59"; })},
         {qRgb(49, 54, 59), std::nullopt, PanelSource::desktop}},
        {"an unreadable KDE colour: the scheme's name",
         {std::nullopt, std::nullopt, std::nullopt,
          with(facts("KDE"),
               [](auto& f) {
                   // Two components do not make a colour, so the value is rejected as a whole and
                   // the scheme's name decides. Without that name the result would be the light
                   // Breeze default.
                   f.kdeWindow = "239,240";
                   f.kdeScheme = "BreezeDark";
               })},
         {darkPanel, std::nullopt, PanelSource::desktop}},
        {"Plasma with nothing written yet is Breeze, light",
         {std::nullopt, std::nullopt, std::nullopt, facts("KDE")},
         {qRgb(239, 240, 241), std::nullopt, PanelSource::desktop}},
        {"xfce's panel in dark mode",
         {std::nullopt, std::nullopt, std::nullopt,
          with(facts("XFCE"), [](auto& f) { f.xfcePanelDark = true; })},
         {darkPanel, std::nullopt, PanelSource::desktop}},
        {"xfce's panel in light mode",
         {std::nullopt, std::nullopt, std::nullopt,
          with(facts("XFCE"), [](auto& f) { f.xfcePanelDark = false; })},
         {lightPanel, std::nullopt, PanelSource::desktop}},
        {"an LXQt theme named light",
         {std::nullopt, std::nullopt, std::nullopt,
          with(facts("LXQt"), [](auto& f) { f.lxqtTheme = "light"; })},
         {lightPanel, std::nullopt, PanelSource::desktop}},
        {"an LXQt theme named dark",
         {std::nullopt, std::nullopt, std::nullopt,
          with(facts("LXQt"), [](auto& f) { f.lxqtTheme = "Dark"; })},
         {darkPanel, std::nullopt, PanelSource::desktop}},
        {"a dark GTK theme elsewhere",
         {std::nullopt, std::nullopt, std::nullopt,
          with(facts("sway"), [](auto& f) { f.gtkTheme = "Adwaita-dark"; })},
         {darkPanel, std::nullopt, PanelSource::desktop}},
        {"GTK prefers dark",
         {std::nullopt, std::nullopt, std::nullopt,
          with(facts("sway"),
               [](auto& f) {
                   // This theme name says nothing about dark, so only the separate preference flag
                   // can lead to the expected result.
                   f.gtkTheme = "Adwaita";
                   f.gtkPreferDark = true;
               })},
         {darkPanel, std::nullopt, PanelSource::desktop}},
        {"another desktop's settings are not read as this one's",
         {std::nullopt, std::nullopt, std::nullopt,
          with(facts("sway"), [](auto& f) { f.lxqtTheme = "light"; })},
         {darkPanel, std::nullopt, PanelSource::guess}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseAppearance(c.read), c.expected) << c.what;
    }
    // A portal value other than the known ones yields no colour instead of being taken for light
    // or dark.
    EXPECT_EQ(TrayIconTheme::panelFromColorScheme(7), std::nullopt);

    // The desktop variable may be a colon-separated list, so "ubuntu:GNOME" must count as GNOME.
    // An unknown or empty desktop counts as not recolouring, which keeps the icon on pixmaps with
    // colours chosen here.
    for (const auto& [desktop, recolours] :
         std::vector<std::pair<std::string, bool>>{{"GNOME", true},
                                                   {"ubuntu:GNOME", true},
                                                   {"KDE", true},
                                                   {"XFCE", true},
                                                   {"LXQt", false},
                                                   {"sway", false},
                                                   {"", false}}) {
        EXPECT_EQ(TrayIconTheme::recoloursNamedIcons(desktop), recolours) << desktop;
    }
}

TEST(PanelSignals, ReadsTheTraysColoursAndThePixelsAroundTheIcon) {
    // Twelve 16-bit values, foreground first.
    EXPECT_EQ(TrayIconTheme::foregroundFromTrayColors(
                  {0xffff, 0x8000, 0x0000, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
              qRgb(255, 128, 0));
    // Fewer than three values cannot give a red, green and blue, so nothing is returned.
    EXPECT_EQ(TrayIconTheme::foregroundFromTrayColors({0xffff, 0x8000}), std::nullopt);
    // Three values are enough, and one beyond 16 bits still gives full red without spilling into
    // another channel.
    EXPECT_EQ(TrayIconTheme::foregroundFromTrayColors({0x1ffff, 0, 0}), qRgb(255, 0, 0));

    // The ring around the icon, not the icon inside it.
    QImage grab(30, 30, QImage::Format_RGB32);
    grab.fill(QColor(40, 42, 44));
    QPainter painter(&grab);
    // The white square leaves a border of three pixels on each side, 3 + 24 + 3 = 30. It covers
    // 576 of the 900 pixels, so a reading that included the icon would come out far from the
    // panel's colour.
    painter.fillRect(3, 3, 24, 24, Qt::white);
    painter.end();
    EXPECT_EQ(TrayIconTheme::panelFromSurroundings(grab, 3), qRgb(40, 42, 44));
    EXPECT_EQ(TrayIconTheme::panelFromSurroundings(QImage(), 3), std::nullopt);
    // Margins of three on both sides use up all six pixels, leaving no room for an icon. The
    // picture's contents are also undefined here, so the answer must come from its size alone.
    EXPECT_EQ(TrayIconTheme::panelFromSurroundings(QImage(6, 6, QImage::Format_RGB32), 3),
              std::nullopt);
}

} // namespace
} // namespace hearthmill

namespace hearthmill {
namespace {

// Restores an environment variable when the test ends.
class ScopedVariable {
  public:
    // The old value is copied before it is overwritten. A variable that was set but empty is still
    // recorded, so it is later restored as empty and not removed.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    // This also runs when a failed ASSERT returns from the test early, so a changed variable
    // cannot leak into later tests.
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly after something else had set it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// A theme switch while running: the desktop's settings file changes on
// disk and the icon follows.
TEST(PanelWatcher, FollowsTheDesktopsThemeFileWhileRunning) {
    // The order of declarations matters: locals are destroyed in reverse, so the watcher goes
    // first, then the list its callback writes to, then the variables are restored, and the folder
    // goes last.
    testing::TemporaryFolder config;
    config.write("lxqt/lxqt.conf", "[General]\ntheme=light\n");
    ScopedVariable desktop("XDG_CURRENT_DESKTOP", "LXQt");
    ScopedVariable home("XDG_CONFIG_HOME", config.path().string());
    std::vector<PanelAppearance> seen;
    // The environment must point at the test's folder before this line, because the watcher has
    // already read the settings when the constructor returns, as the next checks show.
    PanelWatcher watcher({}, [&](const PanelAppearance& a) { seen.push_back(a); });
    EXPECT_EQ(watcher.appearance().panel, TrayIconTheme::lightPanel);
    EXPECT_EQ(watcher.appearance().source, PanelSource::desktop);
    EXPECT_FALSE(watcher.appearance().recoloursNamedIcons);

    // Written as settings tools do: a new file renamed over the old one.
    config.write("lxqt/lxqt.conf.new", "[General]\ntheme=dark\nicon_theme=Adwaita\n");
    // After the rename the path leads to a different file, so a watch tied only to the old file
    // would lose track of it.
    std::filesystem::rename(config.file("lxqt/lxqt.conf.new"), config.file("lxqt/lxqt.conf"));
    // Waiting this way keeps the event loop running, which delivers the change; a plain sleep
    // would block it. It returns as soon as the callback has fired, and ten seconds is only the
    // limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 10000));
    // This has to be an ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    // One switch may be reported more than once, so only the last appearance has to be the dark
    // one.
    EXPECT_EQ(seen.back().panel, TrayIconTheme::darkPanel);
}

} // namespace
} // namespace hearthmill
