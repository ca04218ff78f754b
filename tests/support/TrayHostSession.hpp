/*
 * Starts a private desktop in its constructor, step by step: it checks the needed programs, makes
 * the folders and a fixed environment, writes the host's configuration, then starts the bus, the
 * display and the panel. Each step adds what it learned, such as a socket or display number, to
 * env_, which programs started later receive, so the order matters. A step that cannot go on
 * records its reason in failure_, and callers must check started() before they use the rest. After
 * that, screenshots, clicks and keys are external tools run inside the session.
 */
#pragma once

// A throwaway desktop with a real StatusNotifierItem host, for end-to-end
// tests: its own session bus, display and HOME under a temporary folder;
// xfce4-panel or lxqt-panel on Xvfb (with openbox), GNOME Shell (X11, with
// the AppIndicator extension) or Plasma (kwin_x11 and plasmashell) on Xvfb
// with an empty private system bus, or headless sway with waybar (Wayland). sway refuses to run as
// root, so as root the sway session (bus, compositor, panel, and the app the test starts in it)
// runs as user nobody. Everything it started ends with it.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/BackgroundProcess.hpp"

namespace hearthmill::testing {

// A new host needs a case in each switch below, and start() sends everything but sway to startX().
enum class TrayHost { xfce, lxqt, sway, gnome, kde };
enum class PanelTheme { light, dark };

inline const char* trayHostName(TrayHost host) {
    switch (host) {
    case TrayHost::xfce:
        return "xfce";
    case TrayHost::lxqt:
        return "lxqt";
    case TrayHost::sway:
        return "sway";
    case TrayHost::gnome:
        return "gnome";
    case TrayHost::kde:
        return "kde";
    }
    return "";
}

class TrayHostSession {
  public:
    // Xvfb's screen argument in startX() repeats this size as text, and iconPosition() gives
    // pixels on that screen, so they change together.
    static constexpr int screenWidth = 1280;
    static constexpr int screenHeight = 800;

    // The first program the host needs that is not installed.
    static std::optional<std::string> missingProgram(TrayHost host) {
        std::vector<std::string> programs{"dbus-daemon", "dbus-send"};
        switch (host) {
        case TrayHost::xfce:
            programs.insert(programs.end(),
                            {"Xvfb", "openbox", "xfce4-panel", "xdotool", "import"});
            break;
        case TrayHost::lxqt:
            programs.insert(programs.end(), {"Xvfb", "openbox", "lxqt-panel", "xdotool", "import"});
            break;
        case TrayHost::sway:
            programs.insert(programs.end(), {"sway", "swaymsg", "waybar", "grim", "setpriv"});
            break;
        case TrayHost::gnome:
            programs.insert(programs.end(),
                            {"Xvfb", "gnome-shell", "gsettings", "xdotool", "import"});
            // The extension is a folder, not a program, so it is looked up by path and reported by
            // its package name, before the programs are checked.
            if (!std::filesystem::exists("/usr/share/gnome-shell/extensions/"
                                         "ubuntu-appindicators@ubuntu.com")) {
                return std::string("gnome-shell-extension-appindicator");
            }
            break;
        case TrayHost::kde:
            programs.insert(programs.end(),
                            {"Xvfb", "kwin_x11", "plasmashell", "xdotool", "import"});
            break;
        }
        for (const auto& program : programs) {
            if (!programOnPath(program)) {
                return program;
            }
        }
        return std::nullopt;
    }

    // `accessible`: the host's toolkit joins the accessibility bus, so a
    // screen reader's view of its menus can be read.
    TrayHostSession(TrayHost host, PanelTheme theme, bool accessible = false) : host_(host) {
        // Leaves dir_ empty, so the destructor removes nothing, and env_ without a bus address.
        if (const auto missing = missingProgram(host)) {
            failure_ = *missing + " is not installed (scripts/setup installs it)";
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "hm-host-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            failure_ = "no temporary folder";
            return;
        }
        dir_ = pattern;
        ::chmod(dir_.c_str(), 0755);
        home_ = dir_ + "/home";
        runtime_ = dir_ + "/runtime";
        for (const auto& d : {home_, home_ + "/.config", home_ + "/.cache", home_ + "/.local/share",
                              home_ + "/.local/state"}) {
            std::filesystem::create_directories(d);
        }
        // The XDG base directory specification wants the runtime folder open to its owner alone,
        // hence the 0700. The bus and sway put their sockets here.
        std::filesystem::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        // From here asUser_ is put before each command and uid_ differs from the test's own user
        // id; otherwise the prefix stays empty and both ids are equal.
        if (host == TrayHost::sway && ::geteuid() == 0) {
            asUser_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            uid_ = 65534;
        }
        // A list of its own rather than a copy of the test's environment, so the developer's
        // display, bus and desktop settings are not carried into it.
        env_ = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                {"HOME", home_},
                {"XDG_CONFIG_HOME", home_ + "/.config"},
                {"XDG_CACHE_HOME", home_ + "/.cache"},
                {"XDG_DATA_HOME", home_ + "/.local/share"},
                {"XDG_STATE_HOME", home_ + "/.local/state"},
                {"XDG_RUNTIME_DIR", runtime_},
                {"LANG", "C.UTF-8"}};
        if (!accessible) {
            env_["NO_AT_BRIDGE"] = "1";
        }
        const bool dark = theme == PanelTheme::dark;
        configureHost(dark);
        env_["XDG_SESSION_TYPE"] = host == TrayHost::sway ? "wayland" : "x11";
        // Comes after configureHost(), whose files belong to root at this point, and before
        // start(), whose programs must be able to write in their HOME.
        if (uid_ != 0 && uid_ != ::geteuid()) {
            own(dir_);
        }
        start(dark);
    }

    ~TrayHostSession() {
        // The reverse of the start order: the panel goes before its display, and the display
        // before the bus.
        for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
            (*it)->stop();
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    TrayHostSession(const TrayHostSession&) = delete;
    TrayHostSession& operator=(const TrayHostSession&) = delete;

    bool started() const { return failure_.empty(); }
    // Why the host did not start.
    const std::string& failure() const { return failure_; }
    TrayHost host() const { return host_; }
    // The environment of a program in this session (the app, a tool).
    const std::map<std::string, std::string>& env() const { return env_; }
    // Throws std::out_of_range when the bus never came up, since the entry is set only after that.
    const std::string& busAddress() const { return env_.at("DBUS_SESSION_BUS_ADDRESS"); }
    const std::string& dir() const { return dir_; }
    const std::string& home() const { return home_; }
    // The program's argument list, run as the session's user.
    std::vector<std::string> asSessionUser(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), asUser_.begin(), asUser_.end());
        return argv;
    }
    // Hands a file or folder made for the session to its user.
    void own(const std::string& path) const {
        if (uid_ == 0 || uid_ == ::geteuid()) {
            return;
        }
        std::error_code ec;
        // The user's number serves as the group's too, matching the --regid given to setpriv. If
        // the top entry cannot be changed, its contents are left alone.
        if (::chown(path.c_str(), uid_, uid_) != 0) {
            return;
        }
        if (std::filesystem::is_directory(path, ec)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(path, ec)) {
                (void)::chown(e.path().c_str(), uid_, uid_);
            }
        }
    }

    // Runs a program in the session and returns its output when it exits 0.
    std::optional<std::string> run(const std::vector<std::string>& argv,
                                   double seconds = 20) const {
        BackgroundProcess p(asSessionUser(argv), env_, dir_ + "/tools.log");
        auto result = p.finish(seconds);
        // `first` is a wait status, so WEXITSTATUS means something only after WIFEXITED. A program
        // that exits 0 without output still yields a value, an empty string, which callers take as
        // success.
        if (!result || !WIFEXITED(result->first) || WEXITSTATUS(result->first) != 0) {
            return std::nullopt;
        }
        return result->second;
    }

    // A PNG of the whole screen.
    bool screenshot(const std::string& path) const {
        if (host_ == TrayHost::sway) {
            // grim runs as the session's user, who may not be allowed to write to `path`; it
            // writes into the session's folder and the test copies the picture out with its own
            // rights.
            const std::string shot = dir_ + "/shot.png";
            if (!run({"grim", shot})) {
                return false;
            }
            std::error_code ec;
            std::filesystem::copy_file(shot, path,
                                       std::filesystem::copy_options::overwrite_existing, ec);
            return !ec;
        }
        return run({"import", "-window", "root", path}).has_value();
    }

    // Moves the pointer to x, y and clicks `button` (1 left, 3 right).
    bool click(int x, int y, int button) const {
        if (host_ == TrayHost::sway) {
            // Any button other than 3 counts as left here, while xdotool below gets the number as
            // it is. The three commands run in turn, and a failed one stops the rest.
            const std::string b = button == 3 ? "button3" : "button1";
            return run({"swaymsg", "seat", "*", "cursor", "set", std::to_string(x),
                        std::to_string(y)}) &&
                   run({"swaymsg", "seat", "*", "cursor", "press", b}) &&
                   run({"swaymsg", "seat", "*", "cursor", "release", b});
        }
        return run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
                    std::to_string(button)})
            .has_value();
    }

    bool key(const std::string& name) const {
        if (host_ == TrayHost::sway) {
            return false;
        }
        return run({"xdotool", "key", name}).has_value();
    }

    // Where the first tray icon sits in the panels configured here.
    std::pair<int, int> iconPosition() const {
        // Pixels from the top left corner. The kde icon is 800 - 777 = 23 pixels above the bottom
        // edge, the others are near the top; a change to a panel's size or layout moves these
        // points.
        switch (host_) {
        case TrayHost::xfce:
            return {1258, 13};
        case TrayHost::lxqt:
            return {1266, 14};
        case TrayHost::sway:
            return {1262, 14};
        case TrayHost::gnome:
            return {1209, 15};
        case TrayHost::kde:
            return {1063, 777};
        }
        return {0, 0};
    }

    // True once `name` is owned on the session bus, waiting up to `seconds`.
    bool waitForBusName(const std::string& name, double seconds) const {
        // Each try is a process that may take up to 10 seconds, and the deadline is looked at
        // between tries, so the wait can run over `seconds` by about that much.
        return waitFor(seconds, [&] {
            const auto out = run({"dbus-send", "--bus=" + busAddress(), "--print-reply",
                                  "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                                 10);
            return out && out->find("boolean true") != std::string::npos;
        });
    }

    // `done` is called at least once, even for a wait of 0, and once more after the last sleep, so
    // a success that comes during that sleep still counts.
    template <class F> static bool waitFor(double seconds, F done) {
        const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= stop) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

  private:
    // The desktop's name and the host's configuration files.
    void configureHost(bool dark) {
        // The theme reaches xfce, lxqt and sway through files written here. gnome and kde take it
        // from commands in startX(), which run once the bus is up.
        switch (host_) {
        case TrayHost::xfce:
            env_["XDG_CURRENT_DESKTOP"] = "XFCE";
            configure("xfce4-panel.xml",
                      home_ + "/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", "@DARK@",
                      dark ? "true" : "false");
            break;
        case TrayHost::lxqt:
            env_["XDG_CURRENT_DESKTOP"] = "LXQt";
            configure("lxqt-panel.conf", home_ + "/.config/lxqt/panel.conf", "", "");
            configure("lxqt.conf", home_ + "/.config/lxqt/lxqt.conf", "@THEME@",
                      dark ? "dark" : "light");
            break;
        case TrayHost::gnome:
            env_["XDG_CURRENT_DESKTOP"] = "GNOME";
            break;
        case TrayHost::kde:
            env_["XDG_CURRENT_DESKTOP"] = "KDE";
            env_["KDE_FULL_SESSION"] = "true";
            env_["KDE_SESSION_VERSION"] = "5";
            break;
        case TrayHost::sway:
            env_["XDG_CURRENT_DESKTOP"] = "sway";
            configure("sway.config", dir_ + "/sway.config", "", "");
            configure("waybar.json", dir_ + "/waybar.json", "", "");
            configure(dark ? "waybar-dark.css" : "waybar-light.css", dir_ + "/waybar.css", "", "");
            break;
        }
    }

    void configure(const std::string& name, const std::string& to, const std::string& key,
                   const std::string& value) {
        std::ifstream in(std::string(HEARTHMILL_FIXTURES) + "/hosts/" + name);
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        // An empty key means a plain copy, as find() would match it at once. The search restarts
        // from the beginning after each replacement, so `value` must not contain `key`: @DARK@
        // becomes true or false, and neither brings it back.
        if (!key.empty()) {
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
                text.replace(at, key.size(), value);
            }
        }
        std::filesystem::create_directories(std::filesystem::path(to).parent_path());
        std::ofstream(to) << text;
    }

    BackgroundProcess& spawn(const std::string& log, const std::vector<std::string>& argv) {
        // Passes env_ as it stands at the call, so a variable a program needs must be set before
        // it is spawned.
        processes_.push_back(
            std::make_unique<BackgroundProcess>(asSessionUser(argv), env_, dir_ + "/" + log));
        return *processes_.back();
    }

    void fail(std::string why) {
        // The folder lasts only as long as this object, so the logs must be read before it is
        // destroyed. Stopped processes stay in the list, and the destructor calls stop() on them
        // again.
        failure_ = std::move(why) + " (logs in " + dir_ + ")";
        for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
            (*it)->stop();
        }
    }

    void start(bool dark) {
        const std::string bus = runtime_ + "/bus";
        std::vector<std::string> daemon{"dbus-daemon", "--session"};
        if (uid_ != ::geteuid()) {
            // The test reads the bus of the session's user as root.
            const std::string config = dir_ + "/bus.conf";
            // Mandatory policies are applied last in D-Bus, so this one holds over whatever the
            // included session.conf says.
            std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                     "Configuration 1.0//EN\" "
                                     "\"http://www.freedesktop.org/standards/dbus/1.0/"
                                     "busconfig.dtd\">\n<busconfig>"
                                     "<include>/usr/share/dbus-1/session.conf</include>"
                                     "<policy context=\"mandatory\"><allow user=\"root\"/>"
                                     "</policy></busconfig>\n";
            daemon = {"dbus-daemon", "--config-file=" + config};
        }
        daemon.insert(daemon.end(), {"--nofork", "--nopidfile", "--address=unix:path=" + bus});
        spawn("dbus.log", daemon);
        // The daemon creates the socket when it begins to listen, so the file is the sign that
        // clients can connect; its address goes into env_ only then.
        if (!waitFor(15, [&] { return std::filesystem::exists(bus); })) {
            return fail("dbus-daemon did not start");
        }
        env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus;
        if (host_ == TrayHost::gnome || host_ == TrayHost::kde) {
            // GNOME Shell does not start without a system bus; an empty one
            // of our own will do.
            const std::string system = dir_ + "/system_bus";
            // The --session configuration lets it run without root rights; only the variable below
            // makes clients treat it as the system bus.
            spawn("sysbus.log", {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + system});
            if (!waitFor(15, [&] { return std::filesystem::exists(system); })) {
                return fail("the private system bus did not start");
            }
            env_["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + system;
        }
        if (host_ == TrayHost::sway) {
            startSway();
        } else {
            startX(dark);
        }
        // startSway() and startX() return nothing, so failure_ is how they tell that the wait
        // below is pointless.
        if (!failure_.empty()) {
            return;
        }
        // A tray app registers its icon with the owner of this name, so the session is of no use
        // without it.
        if (!waitForBusName("org.kde.StatusNotifierWatcher", 90)) {
            return fail(std::string(trayHostName(host_)) + " offers no StatusNotifierWatcher");
        }
        // The panel lays itself out after it takes the bus name.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }

    void startX(bool dark) {
        // -displayfd 1 makes Xvfb choose a free display number and print it on standard output
        // when it is ready, so parallel tests do not collide. A line of 99 gives DISPLAY :99.
        BackgroundProcess& x = spawn("xvfb.log", {"Xvfb", "-displayfd", "1", "-screen", "0",
                                                  "1280x800x24", "-dpi", "96", "-nolisten", "tcp"});
        const std::string number = x.line(30);
        if (number.empty()) {
            return fail("Xvfb did not start");
        }
        env_["DISPLAY"] = ":" + number;
        // Services the bus starts later need the display and the system bus.
        std::string activation = "dict:string:string:DISPLAY," + env_["DISPLAY"];
        // dbus-send takes a dictionary as one comma-separated list of keys and values, such as
        // DISPLAY,:99 followed by the second name and its address. The second pair exists for
        // gnome and kde.
        if (env_.count("DBUS_SYSTEM_BUS_ADDRESS") != 0) {
            activation += ",DBUS_SYSTEM_BUS_ADDRESS," + env_["DBUS_SYSTEM_BUS_ADDRESS"];
        }
        run({"dbus-send", "--bus=" + busAddress(), "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.UpdateActivationEnvironment",
             activation});
        switch (host_) {
        case TrayHost::xfce:
        case TrayHost::lxqt:
            // The window manager gets half a second to take over the display before the panel
            // starts.
            spawn("openbox.log", {"openbox", "--sm-disable"});
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (host_ == TrayHost::xfce) {
                spawn("panel.log", {"xfce4-panel", "--disable-wm-check"});
            } else {
                spawn("panel.log", {"lxqt-panel"});
            }
            return;
        case TrayHost::gnome:
            // Set before the shell starts, so it finds the extension enabled and the welcome
            // dialog already dismissed when it first reads its settings.
            for (const auto& [schema, key, value] :
                 std::vector<std::tuple<std::string, std::string, std::string>>{
                     {"org.gnome.shell", "enabled-extensions",
                      "['ubuntu-appindicators@ubuntu.com']"},
                     {"org.gnome.shell", "disable-user-extensions", "false"},
                     {"org.gnome.shell", "welcome-dialog-last-shown-version", "999"},
                     {"org.gnome.desktop.interface", "enable-animations", "false"},
                     {"org.gnome.desktop.interface", "color-scheme",
                      dark ? "prefer-dark" : "default"}}) {
                run({"gsettings", "set", schema, key, value});
            }
            spawn("shell.log", {"gnome-shell", "--x11", "--replace", "--sm-disable"});
            return;
        case TrayHost::kde:
            // Applied before kwin_x11 and plasmashell start, so both read the chosen look from the
            // new HOME. It gets 60 seconds in place of the usual 20.
            if (dark) {
                run({"plasma-apply-lookandfeel", "-a", "org.kde.breezedark.desktop"}, 60);
            }
            spawn("kwin.log", {"kwin_x11", "--replace"});
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            spawn("panel.log", {"plasmashell", "--no-respawn"});
            return;
        case TrayHost::sway:
            return;
        }
    }

    void startSway() {
        // Settings for wlroots: no real output, drawing in software, and no refusal over missing
        // input devices, so sway runs without graphics hardware.
        env_["WLR_BACKENDS"] = "headless";
        env_["WLR_RENDERER"] = "pixman";
        env_["WLR_LIBINPUT_NO_DEVICES"] = "1";
        spawn("sway.log", {"sway", "-c", dir_ + "/sway.config"});
        std::string wayland;
        std::string ipc;
        // sway picks its socket names itself, so the runtime folder is searched until both are
        // there. The wayland-1.lock beside wayland-1 is a lock file and is passed over.
        const bool up = waitFor(30, [&] {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(runtime_, ec)) {
                const std::string name = e.path().filename().string();
                if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) {
                    wayland = e.path().string();
                }
                if (name.rfind("sway-ipc", 0) == 0) {
                    ipc = e.path().string();
                }
            }
            return !wayland.empty() && !ipc.empty();
        });
        if (!up) {
            return fail("sway did not start");
        }
        env_["WAYLAND_DISPLAY"] = wayland;
        env_["SWAYSOCK"] = ipc;
        spawn("waybar.log", {"waybar", "-c", dir_ + "/waybar.json", "-s", dir_ + "/waybar.css"});
    }

    TrayHost host_;
    std::string failure_;
    std::string dir_;
    std::string home_;
    std::string runtime_;
    std::vector<std::string> asUser_;
    uid_t uid_ = ::geteuid();
    std::map<std::string, std::string> env_;
    // In start order, which the destructor and fail() walk backwards.
    std::vector<std::unique_ptr<BackgroundProcess>> processes_;
};

} // namespace hearthmill::testing
