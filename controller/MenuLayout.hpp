#pragma once

// What the status menu shows, entry by entry, in menu order: the one place
// that decides which item becomes which kind of entry, what it says, whether
// it can be chosen and what choosing it does. The tray's menu builder, its
// plain menu and the --print-menu printer all draw this value and decide
// nothing of their own beyond fonts, colours, eliding and wiring; so what
// one presenter shows, every presenter shows.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "controller/MenuContent.hpp"

namespace hearthmill {

// The kind of entry, as the builder makes them.
enum class EntryRole {
    // A status or connection with an action and no dismiss: a native entry
    // titled with the action, with the status below it.
    statusAction,
    // A status or connection with both an action and a dismiss: the row
    // repairs, its × dismisses.
    repair,
    // A status or connection with a dismiss only: choosing it dismisses.
    dismissible,
    // Rows that only show.
    hostedStatus,
    hostedConnection,
    header,
    section,
    // An agent: its harness target and its Hearthmill target.
    agent,
    // A plain entry (also "{n} more items not shown", "1 more item not shown").
    action,
    // The CLI update row and, after a failed update, its log entry.
    updateNotice,
    updateLog,
    submenu,
    separator,
    // The application's own entries.
    launchAtLogin,
    about,
    quit,
};

// The colour a mark is drawn in; each presenter picks its palette's match.
enum class MarkColor { green, red, orange, primary, secondary };

struct LayoutMark {
    std::string glyph;
    MarkColor color = MarkColor::secondary;
    // What a screen reader says for it; empty where it only decorates (a
    // bullet) or repeats what the row's text says (all is well).
    std::string spoken;
    bool operator==(const LayoutMark&) const = default;
};

// What the paused badge before an action's title says to a screen reader.
inline constexpr const char* pausedBadgeSpoken = "Syncing paused";
// What the spinner of a status row still connecting says.
inline constexpr const char* connectingSpoken = "Connecting";

// Parts read as one phrase: each line of each part, empty ones dropped,
// joined with ", " (a screen reader pauses at a comma), or with a space
// after a sentence's end.
std::string spokenPhrase(const std::vector<std::string>& parts);

struct LayoutEntry {
    EntryRole role = EntryRole::action;

    // Matches an entry across rebuilds, with `role` (and `lineCount` for a
    // status action): a status action's action title, a line feed and its
    // status; a repair row's action title, a line feed and its status; a
    // dismissible row's "status:" or "connection:" and its title; an agent's
    // row id; an update entry's "notice" or "log"; a hosted row's case
    // ("header", "section", "status", "connection"); a native entry's title
    // (its tool tip matches too); empty for a separator.
    std::string identity;
    // A status action's lines: its detail lines plus its title line.
    int lineCount = 0;

    // Visible texts. Tabs are already spaces; a line feed starts a new line
    // where the presenter shows several, and is a space where it shows one.
    //   title: the status title, the connection name, the header or section
    //     title, the action title, the agent's Hearthmill action title, the
    //     update title, the submenu title, the app entry's title.
    std::string title;
    std::optional<std::string> subtitle; // status, header, update (when not empty)
    std::optional<std::string> trailing; // header
    std::optional<std::string> state;    // connection
    // An agent's status label, "Working" for a working agent without one.
    std::optional<std::string> statusLabel;
    // The lines drawn under a status action's title (its status text, then
    // its detail lines) or in a repair row (its warning lines).
    std::vector<std::string> detailLines;
    // An agent's harness icon name.
    std::optional<std::string> icon;

    std::optional<LayoutMark> mark;
    // A status row still connecting: a spinner in place of the mark.
    bool checking = false;
    // The paused badge before an action's title.
    bool paused = false;
    // An agent that is working (its icon pulses).
    bool working = false;

    bool enabled = true;
    bool checkable = false;
    bool checked = false;

    // What choosing the entry does: the action, the harness target of an
    // agent (its Hearthmill target when it has none), the repair, the
    // dismiss of a dismissible row, the update's own action.
    std::optional<MenuAction> primary;
    // The row's other target: an agent's Hearthmill target beside its
    // harness, a repair row's dismiss.
    std::optional<MenuAction> secondary;

    std::optional<std::string> toolTip;
    // The models of the rows that draw more than their texts: the update
    // row (its progress and colours) and the agent row (its icon, pulse and
    // the status it carries across a held-back refresh).
    std::optional<CliUpdate> update;
    std::optional<AgentRow> agent;

    std::vector<LayoutEntry> children;

    bool operator==(const LayoutEntry&) const = default;
};

struct MenuLayout {
    std::vector<LayoutEntry> entries;
    // Drawn from the app's own state (checking, no CLI, no answer), not from
    // a payload: it replaces an open menu at once, and a payload replaces it
    // at once too, since none of its rows is what the user came for.
    bool baked = false;
    bool operator==(const MenuLayout&) const = default;
};

// At most this many items show per menu level (the top level, each submenu,
// "More"); the rest are counted in one disabled entry, so a huge payload
// cannot stall the main thread building rows nobody can scroll to.
inline constexpr std::size_t maxItemsPerLevel = 500;

MenuLayout layoutMenu(const MenuContent& content);

// Same identity and shape, position by position, children included: the
// part of "same shape" that needs no pixels.
bool sameIdentities(const std::vector<LayoutEntry>& a, const std::vector<LayoutEntry>& b);

// The glyphs and colours of the marks.
LayoutMark markOf(StatusMark mark);
LayoutMark markOf(ConnectionMark mark);

} // namespace hearthmill
