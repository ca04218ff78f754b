#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hearthmill {

// The kind of tray host that shows the icon: each renders the menu its own
// way, so support needs to know which one a user has.
enum class TrayHostKind { none, xembed, statusNotifierItem };

std::string_view trayHostText(TrayHostKind kind);

// What decides what a Linux user sees: distribution, kernel, desktop, session
// type and tray host. Each is absent when it could not be told.
struct SupportFacts {
    std::optional<std::string> distribution;
    std::optional<std::string> kernel;
    std::optional<std::string> desktop;
    std::optional<std::string> sessionType;
    std::optional<TrayHostKind> trayHost;

    bool operator==(const SupportFacts&) const = default;
};

// PRETTY_NAME of an os-release file (NAME when it has none), unquoted as
// the shell would read it; none when neither is there or both are empty.
std::optional<std::string> osReleaseName(std::string_view osRelease);

// The facts from an os-release file's text, the kernel's name and release,
// and the process environment (XDG_CURRENT_DESKTOP, XDG_SESSION_TYPE, else
// WAYLAND_DISPLAY or DISPLAY). The tray host is left for the tray to tell.
SupportFacts
supportFacts(std::optional<std::string_view> osRelease, std::optional<std::string> kernel,
             const std::function<std::optional<std::string>(std::string_view)>& variable);

// One line for the log's "osVersion" and the report's "System:" line:
// "Debian GNU/Linux 12 (bookworm); Linux 6.1.0; desktop GNOME; session
// Wayland; tray StatusNotifierItem". Every fact comes from outside, so each is
// made valid UTF-8 on one line and cut to a bounded length.
std::string supportFactsText(const SupportFacts& facts);

} // namespace hearthmill
