// The app's palette beside the desktop's menus: what the desktop asks its
// apps for (not what its panel looks like), and the dark palette the app
// takes where Qt chose a light one.
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QToolTip>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tray/DesktopPalette.hpp"
#include "tray/IconRenderer.hpp"
#include "tray/PanelWatcher.hpp"
#include "tray/rows/RowStyle.hpp"

namespace hearthmill {
namespace {

TEST(DesktopPalette, TheDesktopsChoiceForItsAppsIsNotItsPanels) {
    struct Case {
        const char* what;
        PanelSignals read;
        std::optional<bool> dark;
    };
    auto on = [](const char* desktop, auto change) {
        PanelSignals read;
        read.desktop.currentDesktop = desktop;
        change(read);
        return read;
    };
    const auto nothing = [](PanelSignals&) {};
    const std::vector<Case> cases = {
        {"nothing known", {}, std::nullopt},
        {"a dark panel's pixels say nothing of the menus",
         on("", [](auto& r) { r.surroundings = qRgb(20, 20, 20); }), std::nullopt},
        {"nor the tray's colours", on("", [](auto& r) { r.trayForeground = qRgb(250, 250, 250); }),
         std::nullopt},
        {"the portal prefers dark over a light LXQt theme",
         on("LXQt",
            [](auto& r) {
                r.colorScheme = 1;
                r.desktop.lxqtTheme = "light";
            }),
         true},
        {"the portal prefers light", on("sway", [](auto& r) { r.colorScheme = 2; }), false},
        {"no preference: the desktop's theme",
         on("LXQt",
            [](auto& r) {
                r.colorScheme = 0;
                r.desktop.lxqtTheme = "dark";
            }),
         true},
        {"xfce's panel in dark mode", on("XFCE", [](auto& r) { r.desktop.xfcePanelDark = true; }),
         true},
        {"xfce's panel in light mode", on("XFCE", [](auto& r) { r.desktop.xfcePanelDark = false; }),
         false},
        {"Breeze Dark", on("KDE", [](auto& r) { r.desktop.kdeWindow = "42,46,50"; }), true},
        {"Plasma with nothing written is Breeze, light", on("KDE", nothing), false},
        {"GNOME's top bar is dark whatever the apps' theme", on("GNOME", nothing), std::nullopt},
        {"GNOME with a dark GTK theme",
         on("ubuntu:GNOME", [](auto& r) { r.desktop.gtkTheme = "Adwaita-dark"; }), true},
        {"GTK prefers dark elsewhere", on("sway", [](auto& r) { r.desktop.gtkPreferDark = true; }),
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopPrefersDark(c.read), c.dark) << c.what;
    }
}

// Text on the dark menu reads as on the light one: every tone against both
// backgrounds a menu may fill with, the selection's text on the selection.
TEST(DesktopPalette, TheDarkPaletteIsDarkAndItsTextsRead) {
    const QPalette dark = darkPalette();
    EXPECT_TRUE(IconRenderer::isDarkAppearance(dark));
    const auto [first, second] = rows::menuBackgrounds(dark);
    for (const rows::Tone tone : {rows::Tone::label, rows::Tone::secondary, rows::Tone::tertiary}) {
        EXPECT_GE(rows::leastContrast(rows::toneColor(dark, tone), first, second),
                  rows::textContrast)
            << static_cast<int>(tone);
    }
    EXPECT_GE(rows::contrastRatio(rows::toneColor(dark, rows::Tone::selected),
                                  rows::selectionBackground(dark)),
              rows::textContrast);
    // As it was read from the palette, not replaced by the fallback.
    EXPECT_EQ(rows::toneColor(dark, rows::Tone::secondary),
              dark.color(QPalette::Active, QPalette::PlaceholderText));
}

// Restores the application's palettes when the test ends.
class KeptPalettes {
  public:
    KeptPalettes() : app_(QApplication::palette()), tips_(QToolTip::palette()) {}
    ~KeptPalettes() {
        QApplication::setPalette(app_);
        QToolTip::setPalette(tips_);
    }
    KeptPalettes(const KeptPalettes&) = delete;
    KeptPalettes& operator=(const KeptPalettes&) = delete;

  private:
    QPalette app_;
    QPalette tips_;
};

TEST(DesktopPalette, ALightPaletteTurnsDarkWithTheDesktopAndBack) {
    KeptPalettes kept;
    const QPalette light = QApplication::style()->standardPalette();
    ASSERT_FALSE(IconRenderer::isDarkAppearance(light));
    QApplication::setPalette(light);
    const QPalette lightTips = QToolTip::palette();

    DesktopPalette palette;
    palette.follow(std::nullopt);
    EXPECT_FALSE(palette.applied());
    EXPECT_EQ(QApplication::palette(), light);
    palette.follow(false);
    EXPECT_EQ(QApplication::palette(), light);

    // The menu exists from the start; its submenus are made as it opens.
    QMenu menu;
    palette.follow(true);
    EXPECT_TRUE(palette.applied());
    EXPECT_TRUE(IconRenderer::isDarkAppearance(QApplication::palette()));
    EXPECT_TRUE(IconRenderer::isDarkAppearance(menu.palette())) << "a menu not shown yet";
    QMenu submenu(&menu);
    EXPECT_TRUE(IconRenderer::isDarkAppearance(submenu.palette()));
    EXPECT_TRUE(IconRenderer::isDarkAppearance(QToolTip::palette()));
    palette.follow(true);
    EXPECT_TRUE(palette.applied());

    // Unknown again (the portal went away) or light: what Qt chose.
    palette.follow(std::nullopt);
    EXPECT_FALSE(palette.applied());
    EXPECT_EQ(QApplication::palette(), light);
    EXPECT_EQ(QToolTip::palette(), lightTips);
    EXPECT_FALSE(IconRenderer::isDarkAppearance(menu.palette())) << "a menu not shown yet";
    EXPECT_FALSE(IconRenderer::isDarkAppearance(submenu.palette()));
}

// A dark palette Qt chose (Plasma's colour scheme) is the desktop's own.
TEST(DesktopPalette, ADarkPaletteQtChoseStays) {
    KeptPalettes kept;
    QPalette chosen = darkPalette();
    chosen.setColor(QPalette::Window, QColor(0x2a, 0x2e, 0x32));
    QApplication::setPalette(chosen);
    DesktopPalette palette;
    palette.follow(true);
    EXPECT_FALSE(palette.applied());
    EXPECT_EQ(QApplication::palette(), chosen);
    palette.follow(false);
    EXPECT_EQ(QApplication::palette(), chosen);
}

} // namespace
} // namespace hearthmill
