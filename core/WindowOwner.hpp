#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hearthmill {

// One process of the machine's table: enough to walk the tree.
struct ProcessEntry {
    std::int32_t pid = 0;
    std::int32_t parent = 0;
    std::string name; // the kernel's short command name
    bool operator==(const ProcessEntry&) const = default;
};

// A top-level window as the window manager lists it.
struct TopLevelWindow {
    std::uint32_t id = 0;
    std::optional<std::int32_t> pid; // _NET_WM_PID, when the client set it
    bool dockOrDesktop = false;      // a panel or the desktop itself: never chosen
    bool operator==(const TopLevelWindow&) const = default;
};

// The window that shows the agent running as `pid`: one the process owns,
// else one of its descendants' (nearest generation first), else one of its
// ancestors' (nearest first, typically the terminal emulator hosting its
// shell). The walk up stops below PID 1, the session manager and a user's
// service manager, whose windows are never the agent's. Among several windows
// of one process the topmost is taken (`windows` runs bottom to top). None
// for a pid that is not positive or when nothing qualifies.
std::optional<std::uint32_t> windowToBringForward(std::int32_t pid,
                                                  const std::vector<TopLevelWindow>& windows,
                                                  const std::vector<ProcessEntry>& processes,
                                                  std::optional<std::int32_t> sessionManager);

// The session manager's pid from $SESSION_MANAGER, whose ICE socket paths
// end in it ("local/host:@/tmp/.ICE-unix/2345,unix/host:/tmp/.ICE-unix/2345").
std::optional<std::int32_t> sessionManagerPid(std::string_view sessionManagerVariable);

} // namespace hearthmill
