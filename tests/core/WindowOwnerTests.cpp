/*
 * Checks windowToBringForward, which picks a window for a process from a window list and a process
 * table, and sessionManagerPid, which reads a process id out of a session address. Most cases
 * share the process tree drawn below and vary only the starting process and the windows on offer.
 * The remaining tests cover where the walk towards the ancestors ends and tables whose parent
 * links form a loop.
 */
#include <gtest/gtest.h>

#include "core/WindowOwner.hpp"

using namespace hearthmill;

namespace {

// systemd(1) ─ gdm ─ gnome-session(900) ─┬ systemd --user(950) ─ terminal(1000) ─ bash(1001) ─
// agent(1002) ─ node(1003)
//                                        └ panel(910)
//                               launcher(2000) ─ app(2001) ─ app-helper(2002)
const std::vector<ProcessEntry> processes = {
    {1, 0, "systemd"},       {800, 1, "gdm"},       {900, 800, "gnome-session-b"},
    {910, 900, "panel"},     {950, 900, "systemd"}, {1000, 950, "terminal"},
    {1001, 1000, "bash"},    {1002, 1001, "agent"}, {1003, 1002, "node"},
    {2000, 900, "launcher"}, {2001, 2000, "app"},   {2002, 2001, "app-helper"},
};

} // namespace

TEST(WindowOwner, ChoosesTheProcessThenDescendantsThenAncestorsNearestFirst) {
    struct Case {
        const char* name;
        std::int32_t pid;
        std::vector<TopLevelWindow> windows;
        std::optional<std::uint32_t> expected;
    };
    // From 1001, window 14 belongs to a grandchild and still beats window 13 of the direct parent.
    // Windows are listed from bottom to top, so of 20 and 21, both owned by 1000, the later one
    // wins. From 1003 the walk up passes 1002, 1001 and 1000 and ends at the user's systemd, 950,
    // so windows of 950, 900 and 1 are not chosen.
    const Case cases[] = {
        {"its own window", 2001, {{10, 2000}, {11, 2001}, {12, 2002}}, 11},
        {"a child's window", 2000, {{12, 2002}, {13, 1000}}, 12},
        {"a grandchild's before an ancestor's", 1001, {{13, 1000}, {14, 1003}}, 14},
        {"the terminal hosting its shell", 1003, {{13, 1000}, {15, 900}}, 13},
        {"the nearest ancestor first", 1003, {{13, 1000}, {16, 1001}}, 16},
        {"topmost of one process's windows", 1002, {{20, 1000}, {21, 1000}, {22, 910}}, 21},
        {"no window below the user's service manager",
         1003,
         {{30, 950}, {31, 900}, {32, 1}},
         std::nullopt},
        {"a dock or desktop window is skipped",
         2002,
         {{40, 2002, true}, {41, 2001, true}, {42, 2000}},
         42},
        {"a window without a pid is never chosen", 2001, {{50, std::nullopt}}, std::nullopt},
        {"a pid no longer running", 4242, {{13, 1000}}, std::nullopt},
        {"pid zero", 0, {{60, 0}}, std::nullopt},
        {"a negative pid", -1, {{61, -1}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowToBringForward(c.pid, c.windows, processes, 900), c.expected) << c.name;
    }
}

TEST(WindowOwner, TheWalkUpStopsAtTheSessionManager) {
    // The launcher's ancestors reach the session manager itself, which owns a window.
    const std::vector<TopLevelWindow> windows{{70, 900}};
    // The walk goes from 2002 to 2001 and 2000, then meets 900 and stops before considering its
    // window.
    EXPECT_EQ(windowToBringForward(2002, windows, processes, 900), std::nullopt);
    // Unknown session manager: its window is an ancestor's like any other.
    EXPECT_EQ(windowToBringForward(2002, windows, processes, std::nullopt), 70u);
}

TEST(WindowOwner, ACycleInTheTableEndsTheWalk) {
    // 5 and 6 are each other's parent and 7 is its own, so a walk that only followed the links
    // would never end.
    const std::vector<ProcessEntry> looped = {{5, 6, "a"}, {6, 5, "b"}, {7, 7, "c"}};
    // No process in the table owns this window, so no match can end the search early.
    EXPECT_EQ(windowToBringForward(5, {{80, 99}}, looped, std::nullopt), std::nullopt);
    EXPECT_EQ(windowToBringForward(7, {{81, 99}}, looped, std::nullopt), std::nullopt);
    EXPECT_EQ(windowToBringForward(5, {{82, 6}}, looped, std::nullopt), 82u);
}

TEST(WindowOwner, SessionManagerPidFromTheIceSocketPath) {
    // The comma-separated entries are tried in turn, so after the unreadable x the second one
    // gives 12. Zero, a number too large for 32 bits and a path outside .ICE-unix give no pid.
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"local/host:@/tmp/.ICE-unix/2345,unix/host:/tmp/.ICE-unix/2345", 2345},
        {"unix/host:/tmp/.ICE-unix/77", 77},
        {"local/host:@/tmp/.ICE-unix/x,unix/host:/tmp/.ICE-unix/12", 12},
        {"unix/host:/tmp/.ICE-unix/0", std::nullopt},
        {"unix/host:/tmp/.ICE-unix/99999999999", std::nullopt},
        {"unix/host:/tmp/other/123", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(sessionManagerPid(text), expected) << text;
    }
}
