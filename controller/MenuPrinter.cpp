/*
 * Writes a finished layout as indented plain text. menuAsText starts print, which walks the
 * entries depth first and gives each one a line through appendLine, where the role picks the
 * format. The helpers append to one shared string and return nothing, so the order of calls is the
 * order of the text. Optional fields are read without a check where the layout pairs them with a
 * role, so a change to what layoutMenu fills in has to be matched here.
 */
#include "controller/MenuPrinter.hpp"

#include <string_view>

namespace hearthmill {

namespace {

// Each line is appended straight to the text: building it from pieces cost
// several short-lived strings a row.

// Multi-line texts stay on their entry's line.
void appendOneLine(std::string& out, std::string_view text) {
    // Only the newly added text is changed; starting at 0 would also erase the line feeds that end
    // earlier entries.
    const std::size_t from = out.size();
    out += text;
    for (std::size_t i = from; i < out.size(); ++i) {
        if (out[i] == '\n' || out[i] == '\r') {
            out[i] = ' ';
        }
    }
}

// An absent part leaves no bar, but one that is present and empty still prints " | ".
void appendParts(std::string& out, const std::string& first,
                 const std::optional<std::string>& second,
                 const std::optional<std::string>& third = std::nullopt) {
    appendOneLine(out, first);
    for (const auto* part : {&second, &third}) {
        if (*part) {
            out += " | ";
            appendOneLine(out, **part);
        }
    }
}

void appendDisabled(std::string& out, const LayoutEntry& entry) {
    if (!entry.enabled) {
        out += " [disabled]";
    }
}

// What choosing a status or connection row does.
void appendChoosing(std::string& out, const LayoutEntry& entry) {
    switch (entry.role) {
    case EntryRole::statusAction:
    case EntryRole::repair:
        out += " -> ";
        // Safe to dereference because withAction, which assigns these two roles, also sets
        // primary.
        appendOneLine(out, entry.primary->title);
        appendDisabled(out, entry);
        // A repair row with a disabled action reads "status ! Sync failed | Disk full -> Retry
        // [disabled] [x]".
        if (entry.role == EntryRole::repair) {
            out += " [x]";
        }
        return;
    case EntryRole::dismissible:
        out += " [x]";
        return;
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
        return;
    }
}

// A status or connection row, whatever its role.
void appendStatusLine(std::string& out, const LayoutEntry& entry) {
    // The role cannot tell the two kinds apart, since withAction and dismissible give both the
    // same roles; the state text is set only for connections.
    if (entry.state) {
        out += "connection ";
        out += entry.mark->glyph;
        out += ' ';
        appendOneLine(out, entry.title);
        out += ": ";
        appendOneLine(out, *entry.state);
    } else {
        out += "status ";
        out +=
            entry.checking ? std::string_view("(checking)") : std::string_view(entry.mark->glyph);
        // Both branches above are views, so the glyph is appended without a temporary string.
        out += ' ';
        appendParts(out, entry.title, entry.subtitle);
    }
    appendChoosing(out, entry);
}

void appendAgentLine(std::string& out, const LayoutEntry& entry) {
    out += "agent [";
    if (entry.icon) {
        appendOneLine(out, *entry.icon);
    }
    out += "]: ";
    appendParts(out, entry.title, entry.statusLabel);
    // Both targets: the harness (when there is one), then the bolt.
    out += " -> ";
    // With a harness the line ends "-> Harness title / Open in Hearthmill". Without one, primary
    // is the Hearthmill target itself and only the fixed text is printed.
    if (entry.secondary) {
        appendOneLine(out, entry.primary->title);
        out += " / ";
    }
    out += "Open in Hearthmill";
}

void appendTitled(std::string& out, std::string_view label, const LayoutEntry& entry) {
    out += label;
    appendOneLine(out, entry.title);
}

void appendLine(std::string& out, const LayoutEntry& entry) {
    switch (entry.role) {
    case EntryRole::statusAction:
    case EntryRole::repair:
    case EntryRole::dismissible:
    case EntryRole::hostedStatus:
    case EntryRole::hostedConnection:
        appendStatusLine(out, entry);
        return;
    case EntryRole::header:
        out += "header: ";
        appendParts(out, entry.title, entry.subtitle, entry.trailing);
        return;
    case EntryRole::section:
        appendTitled(out, "section: ", entry);
        return;
    case EntryRole::agent:
        appendAgentLine(out, entry);
        return;
    case EntryRole::action:
        appendTitled(out, entry.paused ? "action: [paused] " : "action: ", entry);
        appendDisabled(out, entry);
        return;
    case EntryRole::updateNotice:
        out += "update: ";
        appendParts(out, entry.title, entry.subtitle);
        // Decided by primary rather than enabled; the layout sets both from canStart, so they
        // agree.
        if (entry.primary) {
            out += " -> ";
            appendOneLine(out, entry.primary->title);
        } else {
            out += " [disabled]";
        }
        return;
    case EntryRole::updateLog:
    case EntryRole::about:
    case EntryRole::quit:
        appendTitled(out, "action: ", entry);
        return;
    case EntryRole::submenu:
        appendTitled(out, "submenu: ", entry);
        return;
    case EntryRole::separator:
        out += "---";
        return;
    case EntryRole::launchAtLogin:
        appendTitled(out, "action: ", entry);
        // The unchecked state prints no suffix.
        if (entry.checked) {
            out += " [on]";
        }
        return;
    }
}

void print(std::string& out, const std::vector<LayoutEntry>& entries, int depth) {
    for (const auto& entry : entries) {
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        appendLine(out, entry);
        out += '\n';
        // Entries without children end the recursion. A child of a top-level entry has depth 1 and
        // so two leading spaces.
        print(out, entry.children, depth + 1);
    }
}

} // namespace

// Every entry ends with a line feed, the last one too, and an empty layout gives an empty string.
std::string menuAsText(const MenuLayout& layout) {
    std::string out;
    // About a line's worth per entry, so the text grows a few times at most.
    out.reserve(layout.entries.size() * 64);
    print(out, layout.entries, 0);
    return out;
}

} // namespace hearthmill
