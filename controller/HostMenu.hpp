#pragma once

// The menu a StatusNotifierItem host draws from our DBusMenu export: the
// same layout as the rich menu, said in plain menu labels (one line, no
// arrows), each entry with the icon its rich row shows, and cut to what fits
// on the screen, since several hosts neither scroll a long menu nor split it
// sensibly.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "controller/MenuLayout.hpp"

namespace hearthmill {

struct HostMenuEntry {
    enum class Kind { standard, separator };
    Kind kind = Kind::standard;
    // The layout entry's role; the agents' overflow submenu is a submenu.
    EntryRole role = EntryRole::action;
    // Stable across refreshes while the entry stays what it is (the layout
    // identity, or the overflow submenu's fixed one).
    std::string identity;

    std::string label;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    // The icon the rich row shows: a harness icon by name, a status or
    // connection mark, the paused badge.
    std::optional<std::string> harnessIcon;
    std::optional<LayoutMark> mark;
    bool paused = false;
    // What a screen reader says in place of the label where the icon tells
    // something the label does not (a warning mark, the paused badge, the
    // harness an agent opens in); empty where the label says it all.
    std::string spoken;

    // What choosing the entry does; app entries (Launch at Login, About,
    // Quit) are told by their role.
    std::optional<MenuAction> action;

    // Present: a submenu.
    bool submenu = false;
    std::vector<HostMenuEntry> children;

    bool operator==(const HostMenuEntry&) const = default;
};

// How tall a host draws an entry: GNOME Shell's are 36 pixels; xfce4-panel,
// waybar, Plasma and LXQt measured 25 to 29.
inline constexpr int gnomeEntryHeight = 36;
inline constexpr int hostEntryHeight = 30;

// What the top level may hold on a screen whose available height is
// `availableHeight` pixels, less the menu's margins, in entries of
// `entryHeight` pixels (a separator takes half of one): never fewer than 12.
std::size_t hostMenuCapacity(int availableHeight, int entryHeight);

inline constexpr const char* overflowIdentity = "more-agents";

// The host menu of a layout. When the top level holds more than `capacity`
// entries, the agents beyond what fits move, in order, into a submenu
// "More agents ({n})" placed after the last agent still shown, so the
// entries after the agents (More, Quit) stay at the top level.
std::vector<HostMenuEntry> hostMenu(const MenuLayout& layout, std::size_t capacity);

// One line of text: line feeds and tabs become spaces.
std::string hostLabelLine(const std::string& text);

} // namespace hearthmill
