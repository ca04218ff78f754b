#include "core/WindowOwner.hpp"

#include <map>
#include <set>

namespace hearthmill {

namespace {

std::optional<std::int32_t> positiveNumber(std::string_view digits) {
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

} // namespace

std::optional<std::uint32_t> windowToBringForward(std::int32_t pid,
                                                  const std::vector<TopLevelWindow>& windows,
                                                  const std::vector<ProcessEntry>& processes,
                                                  std::optional<std::int32_t> sessionManager) {
    if (pid <= 0) {
        return std::nullopt;
    }
    // The topmost usable window of each process.
    std::map<std::int32_t, std::uint32_t> windowOf;
    for (const auto& w : windows) {
        if (w.pid && !w.dockOrDesktop) {
            windowOf[*w.pid] = w.id;
        }
    }
    auto found = [&](std::int32_t p) -> std::optional<std::uint32_t> {
        if (auto it = windowOf.find(p); it != windowOf.end()) {
            return it->second;
        }
        return std::nullopt;
    };
    if (auto own = found(pid)) {
        return own;
    }

    std::map<std::int32_t, const ProcessEntry*> byPid;
    std::multimap<std::int32_t, std::int32_t> children;
    for (const auto& p : processes) {
        byPid[p.pid] = &p;
        if (p.parent != p.pid) {
            children.emplace(p.parent, p.pid);
        }
    }

    // Descendants, one generation at a time.
    std::set<std::int32_t> seen{pid};
    std::vector<std::int32_t> generation{pid};
    while (!generation.empty()) {
        std::vector<std::int32_t> next;
        for (std::int32_t parent : generation) {
            auto [from, to] = children.equal_range(parent);
            for (auto it = from; it != to; ++it) {
                if (seen.insert(it->second).second) {
                    if (auto w = found(it->second)) {
                        return w;
                    }
                    next.push_back(it->second);
                }
            }
        }
        generation = std::move(next);
    }

    // Ancestors, nearest first.
    auto stopsTheWalk = [&](std::int32_t p) {
        if (p <= 1 || (sessionManager && p == *sessionManager)) {
            return true;
        }
        auto it = byPid.find(p);
        return it == byPid.end() || it->second->name == "systemd";
    };
    std::set<std::int32_t> climbed{pid};
    auto self = byPid.find(pid);
    std::int32_t current = self == byPid.end() ? 0 : self->second->parent;
    while (!stopsTheWalk(current) && climbed.insert(current).second) {
        if (auto w = found(current)) {
            return w;
        }
        current = byPid.at(current)->parent;
    }
    return std::nullopt;
}

std::optional<std::int32_t> sessionManagerPid(std::string_view variable) {
    std::size_t start = 0;
    while (start <= variable.size()) {
        std::size_t end = variable.find(',', start);
        if (end == std::string_view::npos) {
            end = variable.size();
        }
        const std::string_view part = variable.substr(start, end - start);
        const std::size_t slash = part.rfind('/');
        if (slash != std::string_view::npos && part.find(".ICE-unix/") != std::string_view::npos) {
            if (auto pid = positiveNumber(part.substr(slash + 1))) {
                return pid;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace hearthmill
