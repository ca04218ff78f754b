#include "platform/LaunchAtLogin.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/HomeDirectory.hpp"
#include "platform/SystemLog.hpp"

namespace hearthmill::platform {

namespace {

// Set once, by adoptLauncherPath() at the start of main, before any thread.
std::optional<std::string>& adoptedLauncher() {
    static std::optional<std::string> path;
    return path;
}

// The icon the package installs in the hicolor theme.
constexpr std::string_view iconName = HEARTHMILL_ICON_NAME;

// A value of the entry as the desktop-entry rules escape it: backslash and
// the line breaks always, a space where a reader would trim it (first or
// last).
std::string escapedValue(std::string_view text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        case ' ':
            value += (i == 0 || i + 1 == text.size()) ? "\\s" : " ";
            break;
        default:
            value += c;
        }
    }
    return value;
}

// The Exec rules' reserved characters: an argument holding one is quoted.
bool needsExecQuoting(std::string_view argument) {
    return argument.empty() ||
           argument.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// One Exec argument: in double quotes when it holds a reserved character,
// with ", `, $ and \ escaped inside; every % doubled, as field codes ask.
// The value escaping above comes on top.
std::string execArgument(std::string_view argument) {
    std::string quoted;
    const bool quote = needsExecQuoting(argument);
    if (quote) {
        quoted += '"';
    }
    for (const char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    if (quote) {
        quoted += '"';
    }
    return quoted;
}

// No quoting carries these in the program's path to every desktop: systemd's
// autostart generator unescapes Exec arguments twice and keeps the backslash
// of "\$" and "\`" in the unit it writes; GLib looks for the program before
// it turns "%%" into "%".
constexpr std::string_view uncarried = "\\$`%";

// The value of a "KEY = VALUE" line, or none when the line sets another key.
std::optional<std::string_view> valueOfLine(std::string_view line, std::string_view key) {
    if (line.size() <= key.size() || line.substr(0, key.size()) != key) {
        return std::nullopt;
    }
    auto rest = line.substr(key.size());
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    if (rest.empty() || rest.front() != '=') {
        return std::nullopt;
    }
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) {
        rest.remove_suffix(1);
    }
    return rest;
}

bool lineSays(const std::string& contents, std::string_view key, std::string_view value) {
    std::size_t pos = 0;
    while (pos < contents.size()) {
        auto end = contents.find('\n', pos);
        if (end == std::string::npos) {
            end = contents.size();
        }
        if (valueOfLine(std::string_view(contents.data() + pos, end - pos), key) == value) {
            return true;
        }
        pos = end + 1;
    }
    return false;
}

} // namespace

AutostartEntry::AutostartEntry(std::string entryPath, std::string executable,
                               std::string displayName, std::string appEnv)
    : path_(std::move(entryPath)), executable_(std::move(executable)),
      displayName_(std::move(displayName)), appEnv_(std::move(appEnv)) {}

std::string AutostartEntry::idFor(const Variant& variant) {
    if (variant.isProduction()) {
        return "hearthmill-menubar";
    }
    return "hearthmill-menubar-" + environmentId(variant.appEnv);
}

std::string ownExecutable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) {
        return {};
    }
    // A package upgrade replaces the running file; the entry names the new one.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

void adoptLauncherPath() {
    if (const char* launcher = std::getenv(launcherVariable);
        launcher != nullptr && launcher[0] == '/' && isExecutableFile(launcher)) {
        adoptedLauncher() = std::string(launcher);
    }
    ::unsetenv(launcherVariable);
}

std::string launcherExecutable() {
    const auto& adopted = adoptedLauncher();
    return adopted ? *adopted : ownExecutable();
}

AutostartEntry AutostartEntry::forThisApp(const Variant& variant) {
    return forThisApp(variant, launcherExecutable());
}

AutostartEntry AutostartEntry::forThisApp(const Variant& variant, std::string launcher) {
    return AutostartEntry(xdgBaseDirectory("XDG_CONFIG_HOME", ".config") + "/autostart/" +
                              idFor(variant) + ".desktop",
                          std::move(launcher), variant.displayName(), variant.appEnv);
}

LoginItemStatus AutostartEntry::status() const {
    if (::access(path_.c_str(), F_OK) != 0) {
        return LoginItemStatus::notRegistered;
    }
    const auto contents = readWholeFile(path_, 1 << 20).bytes;
    if (!contents) {
        return LoginItemStatus::requiresApproval;
    }
    if (lineSays(*contents, "Hidden", "true") ||
        lineSays(*contents, "X-GNOME-Autostart-enabled", "false")) {
        return LoginItemStatus::requiresApproval;
    }
    return LoginItemStatus::enabled;
}

std::string AutostartEntry::contents() const {
    const std::string comment = "Starts " + displayName_ +
                                " in the system tray when you log in. Turn this off with "
                                "Launch at Login in its menu.";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           escapedValue(displayName_) + "\nComment=" + escapedValue(comment) +
           "\nIcon=" + escapedValue(iconName) + "\nTryExec=" + escapedValue(executable_) +
           "\nExec=" + escapedValue(execLine()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartEntry::execLine() const {
    // The environment travels as its id: letters, digits, '-' and '_', which
    // every desktop's Exec parsing leaves alone, whatever the name holds.
    return execArgument(executable_) + " " +
           execArgument("--environment-id=" + environmentId(appEnv_));
}

std::optional<std::string> AutostartEntry::install() const {
    if (executable_.empty()) {
        return std::string(std::strerror(ENOENT));
    }
    if (executable_.find_first_of(uncarried) != std::string::npos) {
        return "the app's path holds one of \\ $ ` %, which desktops cannot start at login";
    }
    const auto slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (int e = makeDirectories(path_.substr(0, slash), 0700)) {
            return std::string(std::strerror(e));
        }
    }
    if (int e = replaceFileAtomically(path_, contents(), 0644)) {
        return std::string(std::strerror(e));
    }
    return std::nullopt;
}

std::optional<std::string> AutostartEntry::uninstall() const {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        return std::string(std::strerror(errno));
    }
    return std::nullopt;
}

LaunchAtLogin::LaunchAtLogin(AutostartEntry entry, Writer systemLog, Writer standardError)
    : entry_(std::move(entry)), systemLog_(std::move(systemLog)),
      standardError_(std::move(standardError)) {
    if (!systemLog_) {
        systemLog_ = [](std::string_view message) { writeSystemLog(message); };
    }
    if (!standardError_) {
        standardError_ = [](std::string_view text) {
            std::fwrite(text.data(), 1, text.size(), stderr);
        };
    }
}

bool LaunchAtLogin::registerItem() {
    if (auto error = entry_.install()) {
        systemLog_("Launch at Login registration failed: " + *error);
        return false;
    }
    return true;
}

bool LaunchAtLogin::unregisterItem() {
    switch (entry_.status()) {
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
        return true;
    case LoginItemStatus::enabled:
    case LoginItemStatus::requiresApproval:
        break;
    }
    if (auto error = entry_.uninstall()) {
        standardError_(*error + "\n");
        return false;
    }
    return true;
}

void LaunchAtLogin::toggle() {
    if (entry_.status() == LoginItemStatus::enabled) {
        if (auto error = entry_.uninstall()) {
            systemLog_("Launch at Login toggle failed: " + *error);
        }
        return;
    }
    registerItem();
}

} // namespace hearthmill::platform
