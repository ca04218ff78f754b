#include "platform/LaunchAtLogin.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/HomeDirectory.hpp"
#include "platform/SystemLog.hpp"

namespace hearthmill::platform {

namespace {

std::string thisExecutable() {
    if (const char* launcher = std::getenv(launcherVariable);
        launcher != nullptr && launcher[0] == '/' && ::access(launcher, X_OK) == 0) {
        return launcher;
    }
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

// The desktop-entry rules' reserved characters: an argument holding one
// must be quoted.
bool needsExecQuoting(const std::string& argument) {
    return argument.empty() ||
           argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
}

// Desktop-entry Exec quoting: the argument in double quotes, with ", `, $
// and \ escaped; then every backslash doubled again for the string rules.
std::string execQuoted(const std::string& argument) {
    if (!needsExecQuoting(argument)) {
        std::string plain;
        for (char c : argument) {
            plain += c;
            if (c == '%') {
                plain += '%';
            }
        }
        return plain;
    }
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '%') {
            escaped += "%%";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// One line value of the entry, without the line breaks that would end it.
std::string singleLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return line;
}

bool lineSays(const std::string& contents, std::string_view key, std::string_view value) {
    std::size_t pos = 0;
    while (pos < contents.size()) {
        auto end = contents.find('\n', pos);
        if (end == std::string::npos) {
            end = contents.size();
        }
        std::string_view line(contents.data() + pos, end - pos);
        if (line.size() > key.size() && line.substr(0, key.size()) == key) {
            auto rest = line.substr(key.size());
            while (!rest.empty() && rest.front() == ' ') {
                rest.remove_prefix(1);
            }
            if (!rest.empty() && rest.front() == '=') {
                rest.remove_prefix(1);
                while (!rest.empty() && (rest.front() == ' ')) {
                    rest.remove_prefix(1);
                }
                while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) {
                    rest.remove_suffix(1);
                }
                if (rest == value) {
                    return true;
                }
            }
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
    std::string id = "hearthmill-menubar-";
    for (char c : variant.appEnv) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        id += plain ? c : '_';
    }
    return id;
}

std::string launcherExecutable() {
    return thisExecutable();
}

AutostartEntry AutostartEntry::forThisApp(const Variant& variant) {
    return AutostartEntry(xdgBaseDirectory("XDG_CONFIG_HOME", ".config") + "/autostart/" +
                              idFor(variant) + ".desktop",
                          thisExecutable(), variant.displayName(), variant.appEnv);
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
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           singleLine(displayName_) +
           "\n"
           "Exec=" +
           singleLine(execLine()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartEntry::execLine() const {
    if (appEnv_ == "production") {
        return execQuoted(executable_);
    }
    // The session starts the entry with its own environment; the variable
    // makes it start this environment's app, not production's.
    return "env " + execQuoted(std::string(environmentVariable) + "=" + appEnv_) + " " +
           execQuoted(executable_);
}

std::optional<std::string> AutostartEntry::install() const {
    if (executable_.empty()) {
        return std::string(std::strerror(ENOENT));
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
