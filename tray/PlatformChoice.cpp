/*
 * Works out whether Qt can open a display as things stand, which platform to use instead if it
 * can't, or which message to show if neither Wayland nor X11 will do. readDisplayFacts() gathers
 * the environment, tries the display sockets and looks for Qt's plugin files; choosePlatform()
 * then decides from those facts alone, without touching the system. A platform counts as usable
 * only when its plugin is installed and its display answers.
 */
#include "tray/PlatformChoice.hpp"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace hearthmill {

namespace {

// An unset variable and an empty one both give "", so callers can't tell them apart.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

// The plugin a QT_QPA_PLATFORM entry names ("wayland-egl", "xcb:opt").
std::string pluginFamily(const std::string& entry) {
    // Without a colon find() gives npos and the whole entry is kept: "xcb:opt" gives "xcb", and
    // "wayland-egl" becomes "wayland" below.
    std::string name = entry.substr(0, entry.find(':'));
    if (name.rfind("wayland", 0) == 0) {
        return "wayland";
    }
    return name;
}

// What Qt 6 picks with QT_QPA_PLATFORM unset: xcb, or wayland on a Wayland
// session other than GNOME's.
std::string qtDefault(const DisplayFacts& facts) {
    // Searches the joined desktop names, so "ubuntu:GNOME:ubuntu" counts as GNOME wherever the
    // word stands.
    if (facts.sessionType == "wayland" && lower(facts.desktop).find("gnome") == std::string::npos) {
        return "wayland";
    }
    return "xcb";
}

bool usable(const DisplayFacts& facts, const std::string& family) {
    if (family == "wayland") {
        return facts.waylandPlugin && facts.waylandAnswers;
    }
    if (family == "xcb") {
        return facts.xcbPlugin && facts.xAnswers;
    }
    return false;
}

// Expects that neither platform is usable. A display that answers is reported first, as then only
// a package is missing.
std::string failureLine(const DisplayFacts& facts) {
    const std::string prefix = "hearthmill-menubar: cannot open the display: ";
    if (facts.waylandAnswers && !facts.waylandPlugin) {
        return prefix + "this Wayland session needs Qt's Wayland support; install qt6-wayland" +
               (facts.xDisplay.empty() ? " (or Xwayland for X11 apps)." : ".");
    }
    if (facts.xAnswers && !facts.xcbPlugin) {
        return prefix + "Qt's X11 support is missing; install libqt6gui6 (or qt6-wayland).";
    }
    // Past both checks neither display answers, so this names each one that was set, such as
    // "WAYLAND_DISPLAY=wayland-0 does not answer and DISPLAY=:0 does not answer".
    std::string what;
    if (!facts.waylandDisplay.empty()) {
        what += "WAYLAND_DISPLAY=" + facts.waylandDisplay + " does not answer";
    }
    if (!facts.xDisplay.empty()) {
        what += (what.empty() ? "" : " and ") + std::string("DISPLAY=") + facts.xDisplay +
                " does not answer";
    }
    if (what.empty()) {
        what = "QT_QPA_PLATFORM=" + facts.qpaPlatform + " names no display";
    }
    return prefix + what +
           "; start the desktop session (or an X server), with qt6-wayland installed for "
           "Wayland.";
}

bool socketAnswers(const std::string& path) {
    sockaddr_un address{};
    // The path must leave room for its terminating zero, which the copy below includes; a longer
    // one is refused rather than cut.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Connecting proves that something is listening, which a leftover socket file would not;
    // nothing is sent.
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool xAnswers(const std::string& display) {
    if (display.empty()) {
        return false;
    }
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect() returns a connection object even on failure, so the error has to be asked for,
    // and the object released in both cases.
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

// One of the files in one of the folders is enough. QT_PLUGIN_PATH may list several folders split
// by colons; empty pieces are skipped, as they would point at "/platforms" in the root.
bool pluginInstalled(const QStringList& files) {
    QStringList folders;
    const std::string extra = environment("QT_PLUGIN_PATH");
    for (const QString& folder : QString::fromStdString(extra).split(QLatin1Char(':'))) {
        if (!folder.isEmpty()) {
            folders << folder;
        }
    }
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    for (const QString& folder : folders) {
        for (const QString& file : files) {
            if (QFile::exists(folder + QStringLiteral("/platforms/") + file)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// An empty result leaves the choice to Qt, a family alone names the platform to use instead, and a
// message alone means no display can be opened.
PlatformChoice choosePlatform(const DisplayFacts& facts) {
    std::vector<std::string> asked;
    if (!facts.qpaPlatform.empty()) {
        std::size_t at = 0;
        while (at <= facts.qpaPlatform.size()) {
            std::size_t end = facts.qpaPlatform.find(';', at);
            if (end == std::string::npos) {
                end = facts.qpaPlatform.size();
            }
            // Skips empty pieces: "wayland;;xcb" asks for wayland, then xcb.
            if (end > at) {
                asked.push_back(pluginFamily(facts.qpaPlatform.substr(at, end - at)));
            }
            at = end + 1;
        }
        for (const std::string& family : asked) {
            // offscreen, vnc, eglfs and the like: the user's own choice.
            if (family != "wayland" && family != "xcb") {
                // One such name anywhere in the list is enough to leave the whole list to Qt.
                return {};
            }
        }
    } else {
        asked.push_back(qtDefault(facts));
    }
    // Qt tries the asked ones in order; when one of them can start, it does.
    for (const std::string& family : asked) {
        if (usable(facts, family)) {
            return {};
        }
    }
    // Nothing asked for can start, so either family will do, Wayland first. On a GNOME Wayland
    // session without an X server Qt's default is xcb, and this picks wayland if its plugin is
    // there.
    for (const std::string family : {"wayland", "xcb"}) {
        if (usable(facts, family)) {
            return {family, std::nullopt};
        }
    }
    return {std::nullopt, failureLine(facts)};
}

DisplayFacts readDisplayFacts() {
    DisplayFacts facts;
    facts.qpaPlatform = environment("QT_QPA_PLATFORM");
    facts.sessionType = environment("XDG_SESSION_TYPE");
    // Both variables are joined because either may name the desktop.
    facts.desktop = environment("XDG_CURRENT_DESKTOP") + ":" + environment("XDG_SESSION_DESKTOP");
    facts.xDisplay = environment("DISPLAY");
    facts.waylandDisplay = environment("WAYLAND_DISPLAY");
    if (!environment("WAYLAND_SOCKET").empty()) {
        // A socket handed down by the compositor: it answers.
        facts.waylandDisplay = "socket";
        facts.waylandAnswers = true;
    } else if (!facts.waylandDisplay.empty()) {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        // An absolute name is used as it is; otherwise "wayland-0" with the runtime folder
        // "/run/user/1000" gives "/run/user/1000/wayland-0". Without a runtime folder a relative
        // name counts as not answering.
        const std::string path = facts.waylandDisplay.front() == '/'
                                     ? facts.waylandDisplay
                                     : runtime + "/" + facts.waylandDisplay;
        facts.waylandAnswers =
            (facts.waylandDisplay.front() == '/' || !runtime.empty()) && socketAnswers(path);
    }
    facts.xAnswers = xAnswers(facts.xDisplay);
    // Either of the two Wayland plugin files will do.
    facts.waylandPlugin = pluginInstalled(
        {QStringLiteral("libqwayland-generic.so"), QStringLiteral("libqwayland-egl.so")});
    facts.xcbPlugin = pluginInstalled({QStringLiteral("libqxcb.so")});
    return facts;
}

} // namespace hearthmill
