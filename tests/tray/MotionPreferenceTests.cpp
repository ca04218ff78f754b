// Reduced motion follows the desktop the user is on: the decision over each
// source's answer, the readers over real files, and a change to a file
// reaching the rows' callback.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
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
        // An empty optional means the source gave no answer, which is different from false: false
        // asks for reduced motion, while empty passes the question to the next source.
        std::optional<bool> gnome;
        std::optional<bool> gtk;
        // A duration factor, not a switch: 0.0 reduces motion, while 0.5 only shortens it and
        // still counts as an answer, so the false from both other sources in that row is not
        // consulted.
        std::optional<double> kde;
        bool reduces;
    };
    // The rows fix the order of precedence. GNOME asks its own key and then GTK's file, KDE asks
    // its factor and then GTK's file, and XFCE goes by GTK's file even when GNOME's key disagrees.
    // With every source empty, motion stays on.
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
    // With both folders empty each reader must return no value. EXPECT_FALSE on an optional tests
    // for that absence, whereas the later EXPECT_EQ with false demands a value that is present and
    // false.
    EXPECT_FALSE(readGtkAnimations(home));
    EXPECT_FALSE(readKdeAnimationFactor(home));
    EXPECT_FALSE(readGnomeKeyfileAnimations(home, dataDirs));

    config.write("gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Adwaita\n"
                                         "gtk-enable-animations = false\n");
    // The spaces around the equals sign in the file must not spoil the key or its value.
    EXPECT_EQ(readGtkAnimations(home), false);
    // GTK 4's file comes first.
    config.write("gtk-4.0/settings.ini", "[Settings]\ngtk-enable-animations=1\n");
    EXPECT_EQ(readGtkAnimations(home), true);
    config.write("gtk-4.0/settings.ini", "[Settings]\ngtk-enable-animations=sometimes\n");
    EXPECT_EQ(readGtkAnimations(home), false) << "an unreadable value gives way to GTK 3's";

    config.write("kdeglobals", "[General]\nAnimationDurationFactor=3\n[KDE]\n"
                               "AnimationDurationFactor=0\n");
    // The same key stands under two groups, 3 in General and 0 in KDE. Getting 0.0 shows that the
    // group is honoured and that a zero factor is a real answer.
    EXPECT_EQ(readKdeAnimationFactor(home), 0.0);
    config.write("kdeglobals", "[KDE]\nAnimationDurationFactor=-1\n");
    // A negative factor is treated as no answer, so it can't be mistaken for a speed or for a
    // stop.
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
    // The schema has to be in the data folder, or the keyfile written later would be ignored and
    // the wait would time out.
    data.write("glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml", "<schemalist/>\n");
    // The last argument is the bus connection. Leaving it empty keeps the portal out, so the files
    // alone decide here.
    MotionPreference preference({QString::fromStdString(config.path()),
                                 {QString::fromStdString(data.path())},
                                 {QStringLiteral("GNOME")},
                                 std::nullopt});
    EXPECT_FALSE(preference.reduces());
    QObject row;
    std::vector<bool> told;
    // Registering does not report the current state: the list later holds exactly one entry after
    // one change.
    preference.watch(&row, [&](bool reduces) { told.push_back(reduces); });

    // Written the way GLib does: a new file renamed over the old.
    config.write("glib-2.0/settings/keyfile.new",
                 "[org/gnome/desktop/interface]\nenable-animations=false\n");
    std::filesystem::rename(config.file("glib-2.0/settings/keyfile.new"),
                            config.file("glib-2.0/settings/keyfile"));
    // qWaitFor runs the event loop while it polls, which lets file notifications be delivered. It
    // returns as soon as the condition holds, so the ten seconds are only a ceiling.
    EXPECT_TRUE(QTest::qWaitFor([&] { return preference.reduces(); }, 10000));
    EXPECT_EQ(told, std::vector<bool>{true});

    // The keyfile was replaced by the rename above, so this second change checks that watching
    // carries on with the new file.
    config.write("glib-2.0/settings/keyfile",
                 "[org/gnome/desktop/interface]\nenable-animations=true\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preference.reduces(); }, 10000));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

// The desktop portal's settings, as a stand-in on a private bus answers them.
class FakePortal final : public QDBusVirtualObject {
  public:
    bool animations = false;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // The argument count is tested before at(0) and at(1), since those require the index to
        // exist. Returning false tells Qt the message was not handled.
        if (message.member() != QStringLiteral("Read") || message.arguments().size() != 2 ||
            message.arguments().at(0).toString() != QStringLiteral("org.gnome.desktop.interface") ||
            message.arguments().at(1).toString() != QStringLiteral("enable-animations")) {
            return false;
        }
        // Read wraps the value twice, as the portal does.
        const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant(animations)));
        return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
    }
    QString introspect(const QString&) const override { return {}; }
};

TEST(MotionPreferenceTest, GnomesSettingComesThroughThePortalAndItsChangesFollow) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    QProcess daemon;
    // The address goes to descriptor 1, standard output, where QProcess can read it. Without
    // forking, the daemon stays this child process, so the kill at the end reaches it.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    // Two separately named connections make one process act as both ends, with messages between
    // them routed by the daemon.
    QDBusConnection portalSide = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
    QDBusConnection appSide = QDBusConnection::connectToBus(address, QStringLiteral("app"));
    ASSERT_TRUE(portalSide.isConnected() && appSide.isConnected());
    FakePortal portal;
    // The object is registered before the service name is claimed, so whoever finds the name also
    // finds something to answer.
    ASSERT_TRUE(portalSide.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 &portal));
    ASSERT_TRUE(portalSide.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    TemporaryFolder config;
    // GTK's file says otherwise; on GNOME the portal's answer counts.
    config.write("gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=true\n");
    {
        // The inner block destroys the preference before the bus connections are taken down below.
        MotionPreference preference(
            {QString::fromStdString(config.path()), {}, {QStringLiteral("GNOME")}, appSide});
        EXPECT_TRUE(QTest::qWaitFor([&] { return preference.reduces(); }, 10000));

        // A signal carries its value wrapped once, unlike the reply to Read. The lambda returns
        // nothing because ASSERT_TRUE leaves by a plain return, which ends the lambda and not the
        // test.
        const auto changed = [&](const char* group, bool animations) {
            QDBusMessage signal =
                QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                           QStringLiteral("org.freedesktop.portal.Settings"),
                                           QStringLiteral("SettingChanged"));
            signal << QString::fromLatin1(group) << QStringLiteral("enable-animations")
                   << QVariant::fromValue(QDBusVariant(QVariant(animations)));
            ASSERT_TRUE(portalSide.send(signal));
        };
        QObject row;
        std::vector<bool> told;
        preference.watch(&row, [&](bool reduces) { told.push_back(reduces); });
        changed("org.gnome.desktop.interface", true);
        // Another group's key of the same name changes nothing.
        changed("org.example.other", false);
        changed("org.gnome.desktop.interface", true);
        changed("org.gnome.desktop.interface", false);
        // Two entries alone prove little: were the other group obeyed, the list would run false,
        // true, false, true and pass this wait early. The exact comparison therefore comes after
        // the Read round trip.
        EXPECT_TRUE(QTest::qWaitFor([&] { return told.size() >= 2; }, 10000));
        // A call answered after the signals: by its answer they have all come.
        QDBusMessage read = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
        read << QStringLiteral("org.gnome.desktop.interface")
             << QStringLiteral("enable-animations");
        // Asked without blocking: the stand-in answers on this thread.
        const QDBusPendingCall answer = appSide.asyncCall(read);
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(told, (std::vector<bool>{false, true}));
    }
    // The portal object is a local, so it is unregistered while it still exists.
    portalSide.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    daemon.kill();
    // Waiting lets the killed daemon be reaped before its QProcess is destroyed.
    daemon.waitForFinished(5000);
}

} // namespace
} // namespace hearthmill::rows
