// The bolt on real panels, light and dark: the app runs in a throwaway
// desktop with a StatusNotifierItem host and the package's icons installed
// in its home; the panel around the icon is photographed before and after
// the icon appears, and the icon's main colours must stand at least 3 : 1
// against the panel (non-text contrast). And the rich menu follows the
// desktop's dark or light choice while it runs. Skipped where a host is
// missing.
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BackgroundProcess.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TrayHostSession.hpp"

namespace hearthmill::testing {
namespace {

double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c) {
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
}

// What the icon shows against the panel: the panel's colour (the commonest
// one before the icon came), and the best contrast among the colours that
// make up at least a tenth of what changed.
struct Reading {
    QRgb panel = 0;
    int changed = 0;
    double best = 0;
    std::string colours;
};

Reading read(const QImage& before, const QImage& after, const QRect& area) {
    Reading r;
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[before.pixel(x, y) | 0xff000000U];
        }
    }
    r.panel = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                  return a.second < b.second;
              })->first;
    // Colours of the changed pixels, in buckets of 16 levels, averaged.
    struct Bucket {
        int count = 0;
        long sum[3] = {};
    };
    std::map<int, Bucket> buckets;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb now = after.pixel(x, y);
            if (distance(now, before.pixel(x, y)) <= 60 || distance(now, r.panel) <= 60) {
                continue;
            }
            ++r.changed;
            Bucket& b = buckets[(qRed(now) / 16) * 256 + (qGreen(now) / 16) * 16 + qBlue(now) / 16];
            ++b.count;
            b.sum[0] += qRed(now);
            b.sum[1] += qGreen(now);
            b.sum[2] += qBlue(now);
        }
    }
    std::ostringstream text;
    for (const auto& [key, b] : buckets) {
        if (b.count * 10 < r.changed) {
            continue;
        }
        const QRgb colour =
            qRgb(int(b.sum[0] / b.count), int(b.sum[1] / b.count), int(b.sum[2] / b.count));
        const double ratio = contrast(colour, r.panel);
        r.best = std::max(r.best, ratio);
        text << QColor(colour).name().toStdString() << " " << (100 * b.count / r.changed) << "% "
             << ratio << ":1; ";
    }
    r.colours = text.str();
    return r;
}

using Param = std::tuple<TrayHost, PanelTheme>;

// The app's environment in the session, against the stand-in keeping its
// state in `state`.
std::map<std::string, std::string> appEnv(const TrayHostSession& session,
                                          const std::string& state) {
    auto env = session.env();
    env["HEARTHMILL_CLI_PATH"] = fakeCli;
    env["FAKE_HEARTHMILL_STATE"] = state;
    env["HEARTHMILL_MENUBAR_ENV"] = "production";
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    return env;
}

class IconContrast : public ::testing::TestWithParam<Param> {};

TEST_P(IconContrast, TheBoltStandsOutFromThePanel) {
    const auto [host, theme] = GetParam();
    const char* desktops = std::getenv("HEARTHMILL_TEST_DESKTOPS");
    if ((host == TrayHost::gnome || host == TrayHost::kde) &&
        (desktops == nullptr || std::string_view(desktops) != "1")) {
        GTEST_SKIP() << "GNOME and Plasma run under scripts/test --hosts";
    }
    TrayHostSession session(host, theme);
    if (!session.started()) {
        GTEST_SKIP() << trayHostName(host) << " did not start: " << session.failure();
    }
    // The package's icons, where the session's hosts look for them.
    const std::string icons = session.home() + "/.local/share/icons";
    std::filesystem::create_directories(icons);
    std::error_code ec;
    std::filesystem::copy(HEARTHMILL_ICON_DIR "/hicolor", icons + "/hicolor",
                          std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string state = session.dir() + "/fake";
    std::filesystem::create_directories(state);
    session.own(session.home() + "/.local");
    session.own(state);

    const std::string beforeFile = session.dir() + "/before.png";
    ASSERT_TRUE(session.screenshot(beforeFile));
    const QImage before(QString::fromStdString(beforeFile));
    ASSERT_FALSE(before.isNull());

    BackgroundProcess app(session.asSessionUser({HEARTHMILL_MENUBAR}), appEnv(session, state),
                          session.dir() + "/app.log");
    ASSERT_TRUE(app.started());

    // The panel around where the host puts the first icon.
    const auto [x, y] = session.iconPosition();
    const QRect area = QRect(x - 14, y - 11, 29, 23).intersected(before.rect());
    Reading reading;
    int settled = 0;
    const bool shown = TrayHostSession::waitFor(60, [&] {
        const std::string afterFile = session.dir() + "/after.png";
        if (!session.screenshot(afterFile)) {
            return false;
        }
        const QImage after(QString::fromStdString(afterFile));
        if (after.size() != before.size()) {
            return false;
        }
        const Reading now = read(before, after, area);
        // Drawn, and the same in two shots in a row (hosts fade icons in).
        settled =
            now.changed >= 30 && std::abs(now.changed - reading.changed) <= 2 ? settled + 1 : 0;
        reading = now;
        return settled >= 2;
    });
    ASSERT_TRUE(shown) << "no icon settled in the panel; changed pixels " << reading.changed;
    RecordProperty("contrast", std::to_string(reading.best));
    EXPECT_GE(reading.best, 3.0) << "panel " << QColor(reading.panel).name().toStdString()
                                 << "; colours " << reading.colours;
}

INSTANTIATE_TEST_SUITE_P(Hosts, IconContrast,
                         ::testing::Combine(::testing::Values(TrayHost::xfce, TrayHost::lxqt,
                                                              TrayHost::sway, TrayHost::gnome,
                                                              TrayHost::kde),
                                            ::testing::Values(PanelTheme::light, PanelTheme::dark)),
                         [](const ::testing::TestParamInfo<Param>& param) {
                             return std::string(trayHostName(std::get<0>(param.param))) +
                                    (std::get<1>(param.param) == PanelTheme::light ? "Light"
                                                                                   : "Dark");
                         });

// The rich menu beside the desktop's own menus: dark on xfce's dark panel,
// light again once the panel is switched to light while the app runs.
TEST(DesktopTheme, TheRichMenuFollowsXfcesPanelBetweenDarkAndLight) {
    TrayHostSession session(TrayHost::xfce, PanelTheme::dark);
    if (!session.started()) {
        GTEST_SKIP() << "xfce did not start: " << session.failure();
    }
    const std::string state = session.dir() + "/fake";
    std::filesystem::create_directories(state);
    session.own(state);
    const std::string shot = session.dir() + "/shot.png";
    ASSERT_TRUE(session.screenshot(shot));
    const QImage before(QString::fromStdString(shot));
    ASSERT_FALSE(before.isNull());

    BackgroundProcess app(session.asSessionUser({HEARTHMILL_MENUBAR}), appEnv(session, state),
                          session.dir() + "/app.log");
    ASSERT_TRUE(app.started());

    // What changed from the empty desktop in `area`, as its mean colour;
    // none when too little did.
    const auto changedIn = [&](const QRect& area) -> std::optional<QColor> {
        if (!session.screenshot(shot)) {
            return std::nullopt;
        }
        const QImage now(QString::fromStdString(shot));
        if (now.size() != before.size()) {
            return std::nullopt;
        }
        double sum[3] = {};
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = now.pixel(x, y);
                if (p != before.pixel(x, y)) {
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                    ++count;
                }
            }
        }
        if (count * 2 < area.width() * area.height()) {
            return std::nullopt;
        }
        return QColor(int(sum[0] / count), int(sum[1] / count), int(sum[2] / count));
    };
    const auto [x, y] = session.iconPosition();
    ASSERT_TRUE(TrayHostSession::waitFor(60, [&, x = x, y = y] {
        return changedIn(QRect(x - 6, y - 6, 12, 12)).has_value();
    })) << "no icon in the panel";
    // The menu opens below the icon at the screen's right edge; most of
    // what it draws there is its background.
    const QRect menuArea(before.width() - 300, 60, 280, 300);
    const auto menuLightness = [&, x = x, y = y]() -> std::optional<double> {
        if (!session.click(x, y, 1)) {
            return std::nullopt;
        }
        std::optional<QColor> menu;
        TrayHostSession::waitFor(10, [&] { return (menu = changedIn(menuArea)).has_value(); });
        session.key("Escape");
        TrayHostSession::waitFor(10, [&] { return !changedIn(menuArea).has_value(); });
        return menu ? std::optional<double>(menu->lightnessF()) : std::nullopt;
    };

    // The panel's dark mode is answered after the app starts.
    std::optional<double> lightness;
    EXPECT_TRUE(TrayHostSession::waitFor(20,
                                         [&] {
                                             lightness = menuLightness();
                                             return lightness && *lightness < 0.3;
                                         }))
        << "menu lightness " << lightness.value_or(-1);

    ASSERT_TRUE(session.run(
        {"xfconf-query", "-c", "xfce4-panel", "-p", "/panels/dark-mode", "-s", "false"}));
    EXPECT_TRUE(TrayHostSession::waitFor(20,
                                         [&] {
                                             lightness = menuLightness();
                                             return lightness && *lightness > 0.7;
                                         }))
        << "menu lightness " << lightness.value_or(-1);
}

} // namespace
} // namespace hearthmill::testing
