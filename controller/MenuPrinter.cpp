/*
 * Turns a computed menu layout into plain text by walking the entry tree depth first. Each entry's
 * role picks the format of its line, and status and connection rows get suffixes that tell what
 * choosing them does. Nothing here changes the layout or keeps state between calls. Detail lines
 * and tool tips are not printed.
 */
#include "controller/MenuPrinter.hpp"

namespace hearthmill {

namespace {

// Multi-line texts stay on their entry's line.
std::string oneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Characters are replaced one for one, so a carriage return and line feed pair leaves two
        // spaces.
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return out;
}

// Joins the texts that are present with bars: "Sync", no second text and a third of "2m" give
// "Sync | 2m". A present but empty text still gets its bar.
std::string parts(const std::string& first, const std::optional<std::string>& second,
                  const std::optional<std::string>& third = std::nullopt) {
    std::string out = oneLine(first);
    for (const auto* part : {&second, &third}) {
        if (*part) {
            out += " | " + oneLine(**part);
        }
    }
    return out;
}

std::string disabled(const LayoutEntry& entry) {
    return entry.enabled ? "" : " [disabled]";
}

// What choosing a status or connection row does.
std::string choosing(const LayoutEntry& entry) {
    switch (entry.role) {
    case EntryRole::statusAction:
        return " -> " + oneLine(entry.primary->title) + disabled(entry);
    case EntryRole::repair:
        // This role and statusAction need primary to be set. A disabled repair titled "Fix" ends
        // in " -> Fix [disabled] [x]".
        return " -> " + oneLine(entry.primary->title) + disabled(entry) + " [x]";
    case EntryRole::dismissible:
        return " [x]";
    case EntryRole::hostedStatus:
    case EntryRole::hostedConnection:
    case EntryRole::header:
    case EntryRole::section:
    case EntryRole::agent:
    case EntryRole::action:
    case EntryRole::updateNotice:
    case EntryRole::updateLog:
    case EntryRole::submenu:
    case EntryRole::separator:
    case EntryRole::launchAtLogin:
    case EntryRole::about:
    case EntryRole::quit:
        break;
    }
    return "";
}

// A status or connection row, whatever its role.
std::string statusLine(const LayoutEntry& entry) {
    // The state text, not the role, tells a connection from a status, since both can be a repair
    // or dismissible row.
    if (entry.state) {
        return "connection " + entry.mark->glyph + " " + oneLine(entry.title) + ": " +
               oneLine(*entry.state) + choosing(entry);
    }
    // A checking row needs no mark; otherwise mark must be set.
    const std::string mark = entry.checking ? "(checking)" : entry.mark->glyph;
    return "status " + mark + " " + parts(entry.title, entry.subtitle) + choosing(entry);
}

std::string agentLine(const LayoutEntry& entry) {
    std::string text = "agent [" + oneLine(entry.icon.value_or("")) +
                       "]: " + parts(entry.title, entry.statusLabel);
    // Both targets: the harness (when there is one), then the bolt.
    if (entry.secondary) {
        // With a second target, primary is the harness one and its title is printed. Alone,
        // primary is the Hearthmill target, which the fixed wording covers.
        text += " -> " + oneLine(entry.primary->title) + " / Open in Hearthmill";
    } else {
        text += " -> Open in Hearthmill";
    }
    return text;
}

std::string line(const LayoutEntry& entry) {
    switch (entry.role) {
    case EntryRole::statusAction:
    case EntryRole::repair:
    case EntryRole::dismissible:
    case EntryRole::hostedStatus:
    case EntryRole::hostedConnection:
        return statusLine(entry);
    case EntryRole::header:
        return "header: " + parts(entry.title, entry.subtitle, entry.trailing);
    case EntryRole::section:
        return "section: " + oneLine(entry.title);
    case EntryRole::agent:
        return agentLine(entry);
    case EntryRole::action:
        return "action: " + std::string(entry.paused ? "[paused] " : "") + oneLine(entry.title) +
               disabled(entry);
    case EntryRole::updateNotice:
        // Here a missing primary, not the enabled flag, is what prints as disabled.
        return "update: " + parts(entry.title, entry.subtitle) +
               (entry.primary ? " -> " + oneLine(entry.primary->title) : " [disabled]");
    case EntryRole::updateLog:
    case EntryRole::about:
    case EntryRole::quit:
        return "action: " + oneLine(entry.title);
    case EntryRole::submenu:
        return "submenu: " + oneLine(entry.title);
    case EntryRole::separator:
        return "---";
    case EntryRole::launchAtLogin:
        return "action: " + oneLine(entry.title) + (entry.checked ? " [on]" : "");
    }
    return "";
}

// An entry's own line comes before its children, which print one level deeper: an entry two
// submenus down has depth 2 and gets four spaces.
void print(std::string& out, const std::vector<LayoutEntry>& entries, int depth) {
    for (const auto& entry : entries) {
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += line(entry);
        out += '\n';
        print(out, entry.children, depth + 1);
    }
}

} // namespace

std::string menuAsText(const MenuLayout& layout) {
    std::string out;
    print(out, layout.entries, 0);
    return out;
}

} // namespace hearthmill
