/*
 * Picks a window for a process by searching the process itself, then its descendants, then its
 * ancestors. Each search runs over an index built once per call from the window and process lists,
 * and the first hit ends it. Both walks remember the pids they have visited, so a process table
 * with a loop in it cannot keep them running. A separate reader extracts the session manager's
 * pid, one of the points where the climb ends.
 */
#include "core/WindowOwner.hpp"

#include <map>
#include <set>

namespace hearthmill {

namespace {

std::optional<std::int32_t> positiveNumber(std::string_view digits) {
    // Nine digits reach at most 999999999, which fits 32 bits, so the loop below needs no overflow
    // check.
    if (digits.empty() || digits.size() > 9) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value > 0 ? std::optional(value) : std::nullopt;
}

using WindowId = std::optional<std::uint32_t>;

// The windows and the process tree, indexed for the walks below.
class WindowedProcessTree {
  public:
    WindowedProcessTree(const std::vector<TopLevelWindow>& windows,
                        const std::vector<ProcessEntry>& processes) {
        // The topmost usable window of each process.
        for (const auto& w : windows) {
            if (w.pid && !w.dockOrDesktop) {
                // Assignment overwrites on purpose: the list runs bottom to top, so the last
                // window seen for a pid is its topmost. An insert that kept the first would pick
                // the lowest.
                windowOf_[*w.pid] = w.id;
            }
        }
        for (const auto& p : processes) {
            // Points into the caller's vector, which must outlive this object and stay unmodified.
            byPid_[p.pid] = &p;
            if (p.parent != p.pid) {
                children_.emplace(p.parent, p.pid);
            }
        }
    }

    WindowId windowOf(std::int32_t pid) const {
        if (auto it = windowOf_.find(pid); it != windowOf_.end()) {
            return it->second;
        }
        return std::nullopt;
    }

    // Descendants, one generation at a time.
    WindowId descendantWindow(std::int32_t pid) const {
        std::set<std::int32_t> seen{pid};
        std::vector<std::int32_t> generation{pid};
        while (!generation.empty()) {
            std::vector<std::int32_t> next;
            for (std::int32_t parent : generation) {
                auto [from, to] = children_.equal_range(parent);
                for (auto it = from; it != to; ++it) {
                    // Skips a pid already reached, including the starting one, so a parent loop or
                    // a duplicate entry is not walked twice.
                    if (!seen.insert(it->second).second) {
                        continue;
                    }
                    if (auto w = windowOf(it->second)) {
                        return w;
                    }
                    next.push_back(it->second);
                }
            }
            generation = std::move(next);
        }
        return std::nullopt;
    }

    // Ancestors, nearest first, up to the first that stops the walk.
    WindowId ancestorWindow(std::int32_t pid, std::optional<std::int32_t> sessionManager) const {
        auto stopsTheWalk = [&](std::int32_t p) {
            if (p <= 1 || (sessionManager && p == *sessionManager)) {
                return true;
            }
            auto it = byPid_.find(p);
            return it == byPid_.end() || it->second->name == "systemd";
        };
        std::set<std::int32_t> climbed{pid};
        auto self = byPid_.find(pid);
        // A pid missing from the table gets parent 0, which stops the walk before its first step.
        std::int32_t current = self == byPid_.end() ? 0 : self->second->parent;
        // The stop test comes before the window lookup, so a window owned by a stopping process is
        // not returned. It also proves that current is in byPid_, which the at() below relies on.
        // A repeated pid fails the insert and ends the loop.
        while (!stopsTheWalk(current) && climbed.insert(current).second) {
            if (auto w = windowOf(current)) {
                return w;
            }
            current = byPid_.at(current)->parent;
        }
        return std::nullopt;
    }

  private:
    std::map<std::int32_t, std::uint32_t> windowOf_;
    std::map<std::int32_t, const ProcessEntry*> byPid_;
    std::multimap<std::int32_t, std::int32_t> children_;
};

} // namespace

std::optional<std::uint32_t> windowToBringForward(std::int32_t pid,
                                                  const std::vector<TopLevelWindow>& windows,
                                                  const std::vector<ProcessEntry>& processes,
                                                  std::optional<std::int32_t> sessionManager) {
    if (pid <= 0) {
        return std::nullopt;
    }
    // With shell 400 under terminal 300, which owns window 7, and agent 500 under the shell, the
    // first two searches find nothing and the climb passes 400 to return 7.
    const WindowedProcessTree tree(windows, processes);
    if (auto own = tree.windowOf(pid)) {
        return own;
    }
    if (auto below = tree.descendantWindow(pid)) {
        return below;
    }
    return tree.ancestorWindow(pid, sessionManager);
}

std::optional<std::int32_t> sessionManagerPid(std::string_view variable) {
    std::size_t start = 0;
    // Once the last entry is handled, start is size + 1 and the loop ends. An empty variable gives
    // one empty part, which has no slash.
    while (start <= variable.size()) {
        std::size_t end = variable.find(',', start);
        if (end == std::string_view::npos) {
            end = variable.size();
        }
        const std::string_view part = variable.substr(start, end - start);
        const std::size_t slash = part.rfind('/');
        if (slash != std::string_view::npos && part.find(".ICE-unix/") != std::string_view::npos) {
            // For "local/host:@/tmp/.ICE-unix/2345" the text after the last slash gives 2345. An
            // entry whose tail is not a positive number is passed over and the next one is tried.
            if (auto pid = positiveNumber(part.substr(slash + 1))) {
                return pid;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace hearthmill
