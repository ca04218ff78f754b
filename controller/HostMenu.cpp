#include "controller/HostMenu.hpp"

#include <algorithm>
#include <utility>

namespace hearthmill {

namespace {

constexpr std::size_t fewestEntries = 12;
// A separator is at most half an entry's height on every host (13 of
// GNOME's 36 pixels).
constexpr std::size_t separatorsPerEntry = 2;
// The menu's own margins above and below its entries.
constexpr int menuPadding = 16;
constexpr const char* dash = " \u2014 ";

// Joins the parts present with a dash.
std::string joined(std::initializer_list<const std::optional<std::string>*> parts) {
    std::string out;
    for (const auto* part : parts) {
        if (*part && !(*part)->empty()) {
            out += (out.empty() ? "" : dash) + hostLabelLine(**part);
        }
    }
    return out;
}

std::string joinedLines(const std::vector<std::string>& lines, const char* between) {
    std::string out;
    for (const auto& line : lines) {
        if (!line.empty()) {
            out += (out.empty() ? "" : between) + hostLabelLine(line);
        }
    }
    return out;
}

HostMenuEntry entryFrom(const LayoutEntry& e) {
    HostMenuEntry out;
    out.role = e.role;
    out.identity = e.identity;
    out.enabled = e.enabled;
    out.action = e.primary;
    return out;
}

// What choosing does first, then what it is about: a menu entry, not a
// report.
std::string actionFirstLabel(const LayoutEntry& e) {
    const std::optional<std::string> title = e.title;
    const std::optional<std::string> about =
        e.role == EntryRole::dismissible
            ? std::optional<std::string>(joined({&title, e.state ? &e.state : &e.subtitle}))
            : std::optional<std::string>(joinedLines(e.detailLines, " \u00B7 "));
    const std::optional<std::string> verb = e.primary->title;
    return joined({&verb, &about});
}

// What the icon says, then the parts of the label as one phrase; nothing
// when the icon says nothing.
std::string spokenAfter(const std::optional<LayoutMark>& icon, std::vector<std::string> parts) {
    if (!icon || icon->spoken.empty()) {
        return {};
    }
    parts.insert(parts.begin(), icon->spoken);
    return spokenPhrase(parts);
}

// The hollow circle of a status row still connecting, in place of its mark.
const LayoutMark connectingMark{"\u25CB", MarkColor::secondary, connectingSpoken};

// What a screen reader says for the entry in place of its label.
std::string spokenOf(const LayoutEntry& e) {
    switch (e.role) {
    case EntryRole::statusAction:
    case EntryRole::repair: {
        std::vector<std::string> parts{e.primary->title};
        parts.insert(parts.end(), e.detailLines.begin(), e.detailLines.end());
        return spokenAfter(e.mark, std::move(parts));
    }
    case EntryRole::dismissible:
        return spokenAfter(
            e.mark, {e.primary->title, e.title, e.state ? *e.state : e.subtitle.value_or("")});
    case EntryRole::hostedStatus:
        return spokenAfter(e.checking ? connectingMark : e.mark,
                           {e.title, e.subtitle.value_or("")});
    case EntryRole::hostedConnection:
        return spokenAfter(e.mark, {e.title, e.state.value_or("")});
    case EntryRole::action:
        return e.paused ? spokenPhrase({pausedBadgeSpoken, e.title}) : std::string();
    case EntryRole::agent:
        // The harness's icon tells where choosing opens it, as the rich
        // row's target does.
        return e.secondary
                   ? spokenPhrase({e.primary->title + ": " + e.title, e.statusLabel.value_or("")})
                   : std::string();
    case EntryRole::header:
    case EntryRole::section:
    case EntryRole::updateNotice:
    case EntryRole::updateLog:
    case EntryRole::submenu:
    case EntryRole::separator:
    case EntryRole::launchAtLogin:
    case EntryRole::about:
    case EntryRole::quit:
        return {};
    }
    return {};
}

HostMenuEntry hostEntry(const LayoutEntry& e) {
    HostMenuEntry out = entryFrom(e);
    const std::optional<std::string> title = e.title;
    switch (e.role) {
    case EntryRole::statusAction:
    case EntryRole::repair:
    case EntryRole::dismissible:
        out.label = actionFirstLabel(e);
        out.mark = e.mark;
        break;
    case EntryRole::hostedStatus:
        out.label = joined({&title, &e.subtitle});
        out.mark = e.checking ? connectingMark : e.mark;
        break;
    case EntryRole::hostedConnection:
        out.label = joined({&title, &e.state});
        out.mark = e.mark;
        break;
    case EntryRole::header:
        out.label = joined({&title, &e.subtitle, &e.trailing});
        break;
    case EntryRole::section:
    case EntryRole::action:
    case EntryRole::updateLog:
    case EntryRole::about:
    case EntryRole::quit:
        out.label = hostLabelLine(e.title);
        out.paused = e.paused;
        break;
    case EntryRole::updateNotice:
        out.label = joined({&title, &e.subtitle});
        break;
    case EntryRole::agent:
        // The harness target is the entry's icon; the title carries the age.
        out.label = joined({&title, &e.statusLabel});
        out.harnessIcon = e.icon;
        break;
    case EntryRole::submenu:
        out.label = hostLabelLine(e.title);
        out.submenu = true;
        for (const LayoutEntry& child : e.children) {
            out.children.push_back(hostEntry(child));
        }
        break;
    case EntryRole::separator:
        out.kind = HostMenuEntry::Kind::separator;
        break;
    case EntryRole::launchAtLogin:
        out.label = hostLabelLine(e.title);
        out.checkable = e.checkable;
        out.checked = e.checked;
        break;
    }
    out.spoken = spokenOf(e);
    return out;
}

} // namespace

// Replaces byte for byte, so the length stays the same and a CR LF pair becomes two spaces.
// Multi-byte UTF-8 characters are untouched, as none of their bytes equals these control
// characters.
std::string hostLabelLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return out;
}

std::size_t hostMenuCapacity(int availableHeight, int entryHeight) {
    const int room = availableHeight - menuPadding;
    const std::size_t fits =
        room > 0 && entryHeight > 0 ? static_cast<std::size_t>(room / entryHeight) : 0;
    return std::max(fits, fewestEntries);
}

namespace {

// The room `entries` take, in entries.
std::size_t placesTaken(const std::vector<HostMenuEntry>& entries) {
    std::size_t rows = 0;
    std::size_t separators = 0;
    for (const HostMenuEntry& e : entries) {
        ++(e.kind == HostMenuEntry::Kind::separator ? separators : rows);
    }
    return rows + (separators + separatorsPerEntry - 1) / separatorsPerEntry;
}

} // namespace

std::vector<HostMenuEntry> hostMenu(const MenuLayout& layout, std::size_t capacity) {
    std::vector<HostMenuEntry> top;
    top.reserve(layout.entries.size());
    for (const LayoutEntry& e : layout.entries) {
        top.push_back(hostEntry(e));
    }
    const std::size_t taken = placesTaken(top);
    if (taken <= capacity) {
        return top;
    }
    std::vector<std::size_t> agents;
    for (std::size_t i = 0; i < top.size(); ++i) {
        if (top[i].role == EntryRole::agent) {
            agents.push_back(i);
        }
    }
    // The overflow submenu takes one place of its own.
    const std::size_t excess = taken - capacity + 1;
    if (agents.empty()) {
        return top;
    }
    const std::size_t moved = std::min(excess, agents.size());
    const std::size_t firstMoved = agents.size() - moved;

    HostMenuEntry overflow;
    overflow.role = EntryRole::submenu;
    overflow.identity = overflowIdentity;
    overflow.label = "More agents (" + std::to_string(moved) + ")";
    overflow.submenu = true;
    std::vector<bool> isMoved(top.size(), false);
    for (std::size_t k = firstMoved; k < agents.size(); ++k) {
        isMoved[agents[k]] = true;
        overflow.children.push_back(top[agents[k]]);
    }
    // After the last agent shown, or where the first agent was.
    const std::size_t after = firstMoved > 0 ? agents[firstMoved - 1] + 1 : agents.front();

    std::vector<HostMenuEntry> out;
    out.reserve(capacity);
    for (std::size_t i = 0; i < top.size(); ++i) {
        if (i == after) {
            out.push_back(overflow);
        }
        if (isMoved[i]) {
            continue;
        }
        // Agents moved from between two separators leave them side by side.
        const bool separator = top[i].kind == HostMenuEntry::Kind::separator;
        if (separator && (out.empty() || out.back().kind == HostMenuEntry::Kind::separator)) {
            continue;
        }
        out.push_back(std::move(top[i]));
    }
    if (after >= top.size()) {
        out.push_back(std::move(overflow));
    }
    return out;
}

} // namespace hearthmill
