// How a StatusNotifierItem host sees the running app: the real binary on a
// real X server (Xvfb) and a private session bus, with this test as the
// bus's StatusNotifierWatcher, reading the item's properties back.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"

// Starts a throwaway X server and session bus, plays the tray host on that bus and runs the app
// against it. Process starts the children and hands back the first line they print, which is how
// SetUp learns the display number and the bus address. Watcher answers the app's D-Bus calls and
// notes what it registers, but only while the test runs the Qt event loop. The tests then call the
// registered item over the same connection. The Watcher is a local of the test, so it has to be
// taken off the bus before it goes out of scope.
extern char** environ;

namespace hearthmill::testing {
namespace {

// Asks the shell, whose exit status is 0 when it finds the program. The name goes into the command
// unquoted, so pass plain program names.
bool onPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A child with its standard output on a pipe, stopped at the end.
class Process {
  public:
    // Failure is not thrown: pid_ stays or becomes -1 and started() tells the caller. The child
    // gets exactly the variables in env and inherits none from the test.
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& errorFile = "/dev/null") {
        int out[2];
        // Close-on-exec keeps both pipe ends out of this child and of children started later. The
        // copy that dup2 makes on descriptor 1 does not carry the flag, so the child's standard
        // output survives.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The strings are completed before any pointer to them is taken. Collecting pointers in
        // this loop would leave them dangling when the vector grows and moves its strings.
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) {
            envText.push_back(k + "=" + v);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // posix_spawnp returns an error number and may leave the pid unspecified, so a failure
        // resets it to -1.
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        // The write end is closed here as well: while the test held it open, line() would not see
        // end of file when the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    // The check on pid_ matters, since kill with -1 would signal every process the user may
    // signal. The wait has no limit, so the child must be one that ends on SIGTERM.
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    // A copy would signal the same process and close the same descriptor a second time.
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Says that the spawn worked, not that the program is ready for use.
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The first line of its output.
    std::string line() {
        // Reads byte by byte so that nothing after the newline is taken from the pipe. It blocks
        // until a newline, end of file or an error. A child that dies without printing gives an
        // empty string, which SetUp takes as a failed start.
        std::string text;
        char c = 0;
        while (::read(out_, &c, 1) == 1 && c != '\n') {
            text += c;
        }
        return text;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// The tests claim this as the bus name; introspect() gives the same text as the interface name.
const char* const watcherInterface = "org.kde.StatusNotifierWatcher";

// Enough of a StatusNotifierWatcher for Qt to see a host and register its
// item: the three properties and RegisterStatusNotifierItem (and who called).
class Watcher final : public QDBusVirtualObject {
  public:
    explicit Watcher(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Grows together with callers, in order of arrival and with duplicates kept: callers[i] is the
    // connection that registered items[i].
    QStringList items;
    QStringList callers;

    // Only describes the interface. The answers come from handleMessage and property(), so a
    // change here needs one there.
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\">"
            "<arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\">"
            "<arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }

    // Returning true tells Qt that the message was dealt with, so the branches that do so send
    // their own reply first. False leaves the message to Qt.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        const QString member = message.member();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            // The arguments of Get are the interface and then the property. GetAll has no second
            // one, and value(1) then gives an empty name instead of reading out of range.
            const QString name = message.arguments().value(1).toString();
            if (member == QLatin1String("Get")) {
                // Get must answer with a D-Bus variant, hence the QDBusVariant around the value.
                // In GetAll the map's values are sent as variants without it.
                bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(property(name)))));
                return true;
            }
            if (member == QLatin1String("GetAll")) {
                QVariantMap all;
                for (const char* p : {"RegisteredStatusNotifierItems",
                                      "IsStatusNotifierHostRegistered", "ProtocolVersion"}) {
                    all.insert(QLatin1String(p), property(QLatin1String(p)));
                }
                bus_.send(message.createReply(all));
                return true;
            }
            return false;
        }
        if (member == QLatin1String("RegisterStatusNotifierItem")) {
            // The argument may be a bus name or an object path. With
            // org.kde.StatusNotifierItem-42-1 the name is kept as it is; with /StatusNotifierItem
            // sent by :1.7 the entry becomes :1.7. Both can be used as the destination of a later
            // call.
            QString service = message.arguments().value(0).toString();
            // A path alone means the caller's own name.
            if (service.startsWith(u'/')) {
                service = message.service();
            }
            items.push_back(service);
            callers.push_back(message.service());
            bus_.send(message.createReply());
            return true;
        }
        // Acknowledged without being noted, because property() reports a host as present from the
        // start.
        if (member == QLatin1String("RegisterStatusNotifierHost")) {
            bus_.send(message.createReply());
            return true;
        }
        return false;
    }

  private:
    QVariant property(const QString& name) const {
        if (name == QLatin1String("IsStatusNotifierHostRegistered")) {
            return true;
        }
        if (name == QLatin1String("ProtocolVersion")) {
            return 0;
        }
        // The fallback for other names too, so an unknown property reads as the list of items.
        return items;
    }

    QDBusConnection bus_;
};

// Each test gets its own X server and bus, so a name claimed in one test is not there in the next.
class StatusNotifierIdentity : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "dbus-daemon"}) {
            if (!onPath(program)) {
                GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
            }
        }
        // Qt allows one application object per process, so one that already exists is used. The
        // arguments are static because QCoreApplication keeps references to them for its whole
        // life.
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "e2e_tests";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        }
        const std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
        // With -displayfd 1 Xvfb picks a free display and writes its number to standard output
        // once it is ready. Reading that line is therefore also the wait for the server.
        x_ = std::make_unique<Process>(std::vector<std::string>{"Xvfb", "-displayfd", "1",
                                                                "-screen", "0", "640x480x24",
                                                                "-nolisten", "tcp"},
                                       env);
        // An output of 99 gives :99. A server that exits without a number leaves the colon alone,
        // which the next line checks for.
        display_ = ":" + x_->line();
        ASSERT_NE(display_, ":") << "Xvfb did not start";
        // --nofork keeps the daemon in the process that was spawned, so that the destructor stops
        // the daemon itself.
        dbus_ = std::make_unique<Process>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            env);
        address_ = dbus_->line();
        ASSERT_FALSE(address_.empty()) << "dbus-daemon did not start";
    }

    // Qt keeps connections by name. Without this the next test would ask for sni-test and get the
    // connection to the bus of the previous one.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("sni-test")); }

    // The complete environment of the app, with its home and XDG folders inside the temporary
    // home. It needs display_ and address_, so SetUp must have run.
    std::map<std::string, std::string> appEnvironment(const TemporaryFolder& home,
                                                      const std::string& appEnv) const {
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", home.path().string()},
                {"XDG_CONFIG_HOME", home.file("config")},
                {"XDG_STATE_HOME", home.file("state")},
                {"XDG_RUNTIME_DIR", home.path().string()},
                {"DISPLAY", display_},
                {"QT_QPA_PLATFORM", "xcb"},
                {"DBUS_SESSION_BUS_ADDRESS", address_},
                {"HEARTHMILL_CLI_PATH", fakeCli},
                {"HEARTHMILL_MENUBAR_ENV", appEnv}};
    }

    const std::string& busAddress() const { return address_; }

    // Runs the app for `appEnv` and returns its item's Title as the host reads it.
    std::optional<QString> titleOfTheItemOf(const std::string& appEnv) {
        // A second call within one test gets the connection the first one opened, as the name is
        // released only in TearDown.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address_),
                                                            QStringLiteral("sni-test"));
        EXPECT_TRUE(bus.isConnected());
        Watcher watcher(bus);
        // The object is in place before the service name is claimed, and both before the app
        // starts, so the app cannot find a watcher that does not answer.
        EXPECT_TRUE(bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
        EXPECT_TRUE(bus.registerService(QLatin1String(watcherInterface)));

        // Declared before the process, so the app has been stopped by the time this folder object
        // is destroyed.
        TemporaryFolder home;
        Process appProcess({HEARTHMILL_MENUBAR}, appEnvironment(home, appEnv), home.file("stderr"));
        EXPECT_TRUE(appProcess.started());

        QElapsedTimer clock;
        clock.start();
        // The app's calls reach the watcher while events are processed here; a plain sleep would
        // leave them unanswered. The wait ends after 20 seconds.
        while (watcher.items.isEmpty() && clock.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // Done before the early return below, so that no path leaves the bus pointing at a
        // destroyed watcher.
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        if (watcher.items.isEmpty()) {
            ADD_FAILURE() << "the app registered no item; its standard error:\n"
                          << readText(home.file("stderr"));
            return std::nullopt;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(
            watcher.items.front(), QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Title");
        // The app is still running here, since appProcess lives until the function returns.
        const QDBusMessage reply = bus.call(get, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            ADD_FAILURE() << "no Title: " << reply.errorMessage().toStdString();
            return std::nullopt;
        }
        return reply.arguments().front().value<QDBusVariant>().variant().toString();
    }

    // A file that does not exist yet reads as empty, so it can be polled while the app starts.
    static std::string readText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    // Stays null when the process already had an application object. Members are destroyed in
    // reverse order, so the bus and the X server stop before the application goes.
    std::unique_ptr<QCoreApplication> app_;
    std::unique_ptr<Process> x_;
    std::unique_ptr<Process> dbus_;
    std::string display_;
    std::string address_;
};

// Both runs share the bus, each with a new watcher and home. A run that failed returns nullopt,
// which matches no title, and the loop still tries the other variant.
TEST_F(StatusNotifierIdentity, TheItemIsTitledWithTheVariantsDisplayName) {
    for (const auto& [appEnv, title] : std::vector<std::pair<std::string, QString>>{
             {"production", QStringLiteral("Hearthmill")},
             {"staging", QStringLiteral("Hearthmill Staging")}}) {
        EXPECT_EQ(titleOfTheItemOf(appEnv), title) << appEnv;
    }
}

// A login item that starts before the panel: no watcher and no XEmbed tray at
// first, so a QSystemTrayIcon; the panel's watcher then gets our own item,
// with its menu, and no second one from Qt.
TEST_F(StatusNotifierIdentity, AWatcherThatStartsAfterTheAppGetsOurItemAndItsMenu) {
    TemporaryFolder home;
    Process appProcess({HEARTHMILL_MENUBAR}, appEnvironment(home, "production"),
                       home.file("stderr"));
    ASSERT_TRUE(appProcess.started());
    // Processes events while it waits, so a registered watcher can answer. The condition is tried
    // once more after the loop, which counts a change that came in the last slice.
    const auto waitFor = [](const std::function<bool()>& done, int milliseconds = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return done();
    };
    // This message shows that the app has already looked for a tray and found none. Claiming the
    // watcher's name earlier would test the ordinary start instead.
    ASSERT_TRUE(waitFor([&] {
        return readText(home.file("stderr")).find("no system tray is available") !=
               std::string::npos;
    })) << readText(home.file("stderr"));
    // The tray icon is shown with its first picture, which Qt warns of lacking.
    EXPECT_EQ(readText(home.file("stderr")).find("No Icon set"), std::string::npos)
        << readText(home.file("stderr"));

    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress()),
                                                        QStringLiteral("sni-test"));
    ASSERT_TRUE(bus.isConnected());
    Watcher watcher(bus);
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
    ASSERT_TRUE(bus.registerService(QLatin1String(watcherInterface)));
    // Kept in a variable and asserted further down, so that a failure here does not leave the test
    // before the watcher is unregistered.
    const bool registered = waitFor([&] { return !watcher.items.isEmpty(); });
    // Time for a second registration, should one come.
    waitFor([] { return false; }, 2000);
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    ASSERT_TRUE(registered) << readText(home.file("stderr"));
    ASSERT_EQ(watcher.items.size(), 1) << watcher.items.join(u' ').toStdString();
    // The name carries the process id: for 4242 it must start with
    // org.kde.StatusNotifierItem-4242-. The closing dash keeps 42 from matching 421.
    EXPECT_TRUE(watcher.items.front().startsWith(
        QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(appProcess.pid())))
        << watcher.items.front().toStdString();

    // Asks for the layout below entry 0, the root, with -1 for all levels and an empty list for
    // all properties.
    const QDBusMessage layout =
        bus.call(QDBusMessage::createMethodCall(watcher.items.front(), QStringLiteral("/MenuBar"),
                                                QStringLiteral("com.canonical.dbusmenu"),
                                                QStringLiteral("GetLayout"))
                     << 0 << -1 << QStringList{},
                 QDBus::Block, 10000);
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    // The reply holds a revision number and then the tree.
    ASSERT_EQ(layout.arguments().size(), 2);
    // The root item and its entries: (ia{sv}av).
    const QDBusArgument root = layout.arguments()[1].value<QDBusArgument>();
    int id = -1;
    QVariantMap properties;
    QVariantList children;
    // The fields have to be read in the order of the signature, as QDBusArgument moves forward
    // with each read.
    root.beginStructure();
    root >> id >> properties >> children;
    root.endStructure();
    EXPECT_EQ(id, 0);
    EXPECT_FALSE(children.isEmpty());
}

} // namespace
} // namespace hearthmill::testing
