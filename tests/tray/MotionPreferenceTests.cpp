// Reduced motion follows the desktop the user is on: the decision over each
// source's answer, the readers over real files, and a change to a file
// reaching the rows' callback.
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.hpp"
#include "tray/rows/MotionPreference.hpp"

namespace hearthmill::rows {
namespace {

using testing::TemporaryFolder;

TEST(MotionPreferenceTest, TheDesktopsOwnSettingDecidesAndTheOthersStandIn) {
    struct Case {
        const char* what;
        QStringList desktops;
        std::optional<bool> gnome;
        std::optional<bool> gtk;
        std::optional<double> kde;
        bool reduces;
    };
    const std::vector<Case> cases{
        {"nothing set", {"GNOME"}, {}, {}, {}, false},
        {"GNOME off", {"GNOME"}, false, {}, {}, true},
        {"GNOME off on Ubuntu's session", {"ubuntu", "GNOME"}, false, {}, {}, true},
        {"GNOME on outweighs a stale GTK file", {"GNOME"}, true, false, {}, false},
        {"GNOME unknown: GTK's file stands in", {"GNOME"}, {}, false, {}, true},
        {"KDE at speed zero", {"KDE"}, {}, {}, 0.0, true},
        {"KDE slowed, not stopped", {"KDE"}, false, false, 0.5, false},
        {"KDE unset: GTK's file (KDE keeps it in step)", {"KDE"}, {}, false, {}, true},
        {"XFCE: GTK's file", {"XFCE"}, true, false, {}, true},
        {"XFCE: GTK on outweighs GNOME's key", {"XFCE"}, false, true, {}, false},
        {"no desktop named: GNOME's key through the portal", {}, false, {}, {}, true},
        {"no desktop named: KDE last", {}, {}, {}, 0.0, true},
    };
    for (const Case& c : cases) {
        MotionSources sources{c.desktops, c.gnome, c.gtk, c.kde};
        EXPECT_EQ(reducesMotion(sources), c.reduces) << c.what;
    }
}

TEST(MotionPreferenceTest, ReadersTakeWhatTheFilesSayAndNothingFromWhatTheyCannotRead) {
    TemporaryFolder config;
    TemporaryFolder data;
    const QString home = QString::fromStdString(config.path());
    const QStringList dataDirs{QString::fromStdString(data.path())};
    EXPECT_FALSE(readGtkAnimations(home));
    EXPECT_FALSE(readKdeAnimationFactor(home));
    EXPECT_FALSE(readGnomeKeyfileAnimations(home, dataDirs));

    config.write("gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Adwaita\n"
                                         "gtk-enable-animations = false\n");
    EXPECT_EQ(readGtkAnimations(home), false);
    // GTK 4's file comes first.
    config.write("gtk-4.0/settings.ini", "[Settings]\ngtk-enable-animations=1\n");
    EXPECT_EQ(readGtkAnimations(home), true);
    config.write("gtk-4.0/settings.ini", "[Settings]\ngtk-enable-animations=sometimes\n");
    EXPECT_EQ(readGtkAnimations(home), false) << "an unreadable value gives way to GTK 3's";

    config.write("kdeglobals", "[General]\nAnimationDurationFactor=3\n[KDE]\n"
                               "AnimationDurationFactor=0\n");
    EXPECT_EQ(readKdeAnimationFactor(home), 0.0);
    config.write("kdeglobals", "[KDE]\nAnimationDurationFactor=-1\n");
    EXPECT_FALSE(readKdeAnimationFactor(home));

    // The keyfile counts only where GNOME's schema is installed.
    config.write("glib-2.0/settings/keyfile",
                 "[org/gnome/desktop/interface]\nenable-animations=false\n");
    EXPECT_FALSE(readGnomeKeyfileAnimations(home, dataDirs));
    data.write("glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml", "<schemalist/>\n");
    EXPECT_EQ(readGnomeKeyfileAnimations(home, dataDirs), false);
}

TEST(MotionPreferenceTest, ASettingWrittenWhileRunningReachesTheRows) {
    TemporaryFolder config;
    TemporaryFolder data;
    data.write("glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml", "<schemalist/>\n");
    MotionPreference preference({QString::fromStdString(config.path()),
                                 {QString::fromStdString(data.path())},
                                 {QStringLiteral("GNOME")},
                                 false});
    EXPECT_FALSE(preference.reduces());
    QObject row;
    std::vector<bool> told;
    preference.watch(&row, [&](bool reduces) { told.push_back(reduces); });

    // Written the way GLib does: a new file renamed over the old.
    config.write("glib-2.0/settings/keyfile.new",
                 "[org/gnome/desktop/interface]\nenable-animations=false\n");
    std::filesystem::rename(config.file("glib-2.0/settings/keyfile.new"),
                            config.file("glib-2.0/settings/keyfile"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return preference.reduces(); }, 10000));
    EXPECT_EQ(told, std::vector<bool>{true});

    config.write("glib-2.0/settings/keyfile",
                 "[org/gnome/desktop/interface]\nenable-animations=true\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preference.reduces(); }, 10000));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace hearthmill::rows
