/*
 * Turns a MenuContent value into a MenuLayout. layoutMenu runs Layout::level over the top-level
 * items and, when present, over the "More" items; level hands each item to add, which visits its
 * variant, builds entries and comes back to level for submenus. The small builders (entryOf,
 * handlerEntry, hostedEntry) set the defaults of a role, and withAction or dismissible then
 * overwrite them when a row can be chosen. Texts pass through shown before identities and tool
 * tips are built from them, so both match what is drawn. sameIdentities later compares two such
 * layouts, relying on the identities set here.
 */
#include "controller/MenuLayout.hpp"

#include <algorithm>
#include <utility>

namespace hearthmill {

LayoutMark markOf(StatusMark mark) {
    switch (mark) {
    case StatusMark::ok:
        return {"\u25CF", MarkColor::green, ""};
    case StatusMark::problem:
        return {"!", MarkColor::red, "Problem"};
    case StatusMark::warn:
        return {"!", MarkColor::orange, "Warning"};
    case StatusMark::paused:
        return {"\u2016", MarkColor::secondary, "Paused"};
    case StatusMark::muted:
        return {"\u2022", MarkColor::secondary, ""};
    }
    // Reached only by a value outside the enumeration; it yields an empty glyph. Having no default
    // case lets the compiler warn when a new mark is left out.
    return {};
}

// Differs from the status overload in its glyphs, and its warning takes the primary text colour
// rather than orange.
LayoutMark markOf(ConnectionMark mark) {
    switch (mark) {
    case ConnectionMark::ok:
        return {"\u2713", MarkColor::green, ""};
    case ConnectionMark::warn:
        return {"!", MarkColor::primary, "Warning"};
    case ConnectionMark::muted:
        return {"\u2022", MarkColor::secondary, ""};
    }
    return {};
}

// Splits each part at line feeds and adds only non-empty pieces, so the separator is chosen from
// the last character already written. For example {"Sync failed.\nRetry", "", "Paused"} gives
// "Sync failed. Retry, Paused".
std::string spokenPhrase(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        std::size_t start = 0;
        // The bound includes size(): a start equal to the size finds no line feed, adds nothing
        // and moves past the end, which ends the loop for empty parts and for parts ending in a
        // line feed.
        while (start <= part.size()) {
            std::size_t end = part.find('\n', start);
            if (end == std::string::npos) {
                end = part.size();
            }
            if (end > start) {
                if (!out.empty()) {
                    const char last = out.back();
                    // The ellipsis is several bytes in UTF-8, so it needs ends_with instead of a
                    // comparison with the last char.
                    const bool sentenceEnd =
                        last == '.' || last == '?' || last == '!' || out.ends_with("\u2026");
                    out += sentenceEnd ? " " : ", ";
                }
                out.append(part, start, end - start);
            }
            start = end + 1;
        }
    }
    return out;
}

namespace {

// Merges several lambdas into one visitor by inheriting each call operator; the guide below lets
// the compiler deduce the lambda types.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// A tab would open the shortcut column of a native entry; every presenter
// shows it as a space.
std::string shown(std::string text) {
    for (char& c : text) {
        if (c == '\t') {
            c = ' ';
        }
    }
    return text;
}

std::optional<std::string> shown(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    // The dereferenced value is a string, so this picks the by-value overload above and does not
    // call itself.
    return shown(*text);
}

// Only the title changes; the verb, the badge and the enabled state are passed on as they came.
MenuAction shownAction(MenuAction action) {
    action.title = shown(std::move(action.title));
    return action;
}

std::optional<MenuAction> shownAction(const std::optional<MenuAction>& action) {
    if (!action) {
        return std::nullopt;
    }
    return shownAction(*action);
}

// Keeps empty lines, unlike spokenPhrase: "" gives one empty line and "a\n" gives "a" and "".
// withAction counts the result as drawn lines, so dropping empties here would change a row's
// lineCount.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i == 0 ? "" : between) + parts[i];
    }
    return out;
}

LayoutEntry entryOf(EntryRole role, std::string title) {
    LayoutEntry entry;
    entry.role = role;
    entry.title = std::move(title);
    return entry;
}

// A native entry that does something: identity and tool tip are its title.
LayoutEntry handlerEntry(EntryRole role, std::string title) {
    LayoutEntry entry = entryOf(role, std::move(title));
    entry.identity = entry.title;
    entry.toolTip = entry.title;
    return entry;
}

LayoutEntry separatorEntry() {
    return entryOf(EntryRole::separator, {});
}

// A separator only between entries: the rich menu hides one that leads a
// level or follows another, so none is laid out for the other presenters
// to show either.
void addSeparator(std::vector<LayoutEntry>& into) {
    if (!into.empty() && into.back().role != EntryRole::separator) {
        into.push_back(separatorEntry());
    }
}

// One removal is enough, because addSeparator never puts two separators in a row.
void dropTrailingSeparator(std::vector<LayoutEntry>& into) {
    if (!into.empty() && into.back().role == EntryRole::separator) {
        into.pop_back();
    }
}

// A row that only shows.
LayoutEntry hostedEntry(EntryRole role, std::string identity, std::string title) {
    LayoutEntry entry = entryOf(role, std::move(title));
    entry.identity = std::move(identity);
    entry.enabled = false;
    return entry;
}

// What a status or a connection shows in a status action or a repair row,
// and the line that names it in their identity.
struct StatusText {
    std::string title;
    std::optional<std::string> detail;
};

// A status or connection with an action (and maybe a dismiss).
void withAction(LayoutEntry& entry, const StatusText& text, const MenuAction& action,
                const std::optional<MenuAction>& dismiss) {
    entry.identity = action.title + "\n" + text.title;
    entry.primary = action;
    entry.enabled = action.isEnabled;
    std::vector<std::string> lines{text.title};
    if (text.detail) {
        for (auto& line : splitLines(*text.detail)) {
            lines.push_back(std::move(line));
        }
    }
    // Copied before the action title is added below, so that title appears in the tool tip but not
    // among the lines drawn under it.
    entry.detailLines = lines;
    if (dismiss) {
        entry.role = EntryRole::repair;
        entry.secondary = dismiss;
        // A repair row leaves here with lineCount 0 and no tool tip, so its number of lines plays
        // no part in sameIdentities.
        return;
    }
    entry.role = EntryRole::statusAction;
    // As the row counts them: a status of two lines draws two, so it is
    // the row's shape whatever refresh it comes from.
    const auto titleBreaks = std::count(text.title.begin(), text.title.end(), '\n');
    // Title "A\nB" with detail "C" gives one break, two elements and the action's own line: 1 + 2
    // + 1 = 4. The title is a single element even when it spans two lines, hence the separate
    // count of its breaks.
    entry.lineCount = static_cast<int>(titleBreaks) + static_cast<int>(lines.size()) + 1;
    lines.push_back(action.title);
    entry.toolTip = joined(lines, "\n");
}

// Holds the rules for one run over a menu. The only state is the checking flag; the entries go
// into the vector the caller passes, so one object can serve nested levels.
class Layout {
  public:
    explicit Layout(bool checking) : checking_(checking) {}

    // `leftOut` items follow `items` and are only counted.
    void level(std::vector<LayoutEntry>& into, const std::vector<MenuItem>& items, bool topLevel,
               std::size_t leftOut = 0) const {
        // The limit counts items, not entries: a failed update can add two entries and a
        // suppressed separator adds none.
        const std::size_t shownCount = std::min(items.size(), maxItemsPerLevel);
        // Six leaves room for what may follow the items: the "not shown" entry, a separator and
        // the four entries of appEntries. It is only capacity, so a wrong guess costs a
        // reallocation and nothing else.
        into.reserve(into.size() + shownCount + 6);
        for (std::size_t i = 0; i < shownCount; ++i) {
            add(into, items[i], topLevel);
        }
        // Adds what was cut here to what was cut earlier: 510 items with leftOut 20 show 500 and
        // report "30 more items not shown".
        const std::size_t notShownCount = items.size() - shownCount + leftOut;
        if (notShownCount > 0) {
            LayoutEntry notShown =
                handlerEntry(EntryRole::action, std::to_string(notShownCount) +
                                                    (notShownCount == 1 ? " more item not shown"
                                                                        : " more items not shown"));
            notShown.enabled = false;
            into.push_back(std::move(notShown));
        }
    }

  private:
    // std::visit needs a handler for every alternative, so a new kind of MenuItem does not compile
    // until it gets a lambda here.
    void add(std::vector<LayoutEntry>& into, const MenuItem& item, bool topLevel) const {
        std::visit(
            Overloaded{
                [&](const MenuItem::Update& v) { update(into, v.update, topLevel); },
                [&](const MenuItem::Header& v) {
                    LayoutEntry entry = hostedEntry(EntryRole::header, "header", shown(v.title));
                    entry.subtitle = shown(v.subtitle);
                    entry.trailing = shown(v.trailing);
                    into.push_back(std::move(entry));
                },
                [&](const MenuItem::Section& v) {
                    into.push_back(hostedEntry(EntryRole::section, "section", shown(v.title)));
                },
                [&](const MenuItem::Status& v) { into.push_back(status(v, topLevel)); },
                [&](const MenuItem::Connection& v) { into.push_back(connection(v)); },
                [&](const MenuItem::Submenu& v) {
                    LayoutEntry entry = handlerEntry(EntryRole::submenu, shown(v.title));
                    // Passing false as topLevel means that statuses in a submenu keep their
                    // actions even while checking, and that a failed update there gets no log
                    // entry.
                    level(entry.children, v.items, false);
                    dropTrailingSeparator(entry.children);
                    into.push_back(std::move(entry));
                },
                [&](const MenuItem::Action& v) { into.push_back(action(v.action)); },
                [&](const MenuItem::Agent& v) { into.push_back(agent(v.row)); },
                [&](const MenuItem::Separator&) { addSeparator(into); },
            },
            item.value);
    }

    static LayoutEntry action(const MenuAction& model) {
        MenuAction a = shownAction(model);
        LayoutEntry entry = handlerEntry(EntryRole::action, a.title);
        // Only the exact badge text "paused" sets the flag; another badge stays in the stored
        // action without affecting the entry.
        entry.paused = a.badge && *a.badge == "paused";
        entry.enabled = a.isEnabled;
        entry.primary = std::move(a);
        return entry;
    }

    LayoutEntry status(const MenuItem::Status& v, bool topLevel) const {
        LayoutEntry entry = hostedEntry(EntryRole::hostedStatus, "status", shown(v.title));
        entry.subtitle = shown(v.subtitle);
        entry.mark = markOf(v.mark);
        // This test comes first, so a top-level status loses its action and dismiss while
        // checking: it stays a disabled hostedStatus row. Its mark is still set beside the flag.
        if (checking_ && topLevel) {
            // Still connecting: the row only shows, with a spinner.
            entry.checking = true;
        } else if (v.action) {
            withAction(entry, {entry.title, entry.subtitle}, shownAction(*v.action),
                       shownAction(v.dismiss));
        } else if (v.dismiss) {
            dismissible(entry, "status:" + entry.title, shownAction(*v.dismiss));
        }
        return entry;
    }

    static LayoutEntry connection(const MenuItem::Connection& v) {
        LayoutEntry entry = hostedEntry(EntryRole::hostedConnection, "connection", shown(v.name));
        entry.state = shown(v.state);
        entry.mark = markOf(v.mark);
        if (v.action) {
            // The state joins the title, so it is part of the identity: "Mail" with state
            // "expired" and action "Reconnect" becomes "Reconnect\nMail: expired", and a change of
            // state makes it a different row.
            withAction(entry, {entry.title + ": " + *entry.state, std::nullopt},
                       shownAction(*v.action), shownAction(v.dismiss));
        } else if (v.dismiss) {
            dismissible(entry, "connection:" + entry.title, shownAction(*v.dismiss));
        }
        return entry;
    }

    // The caller's prefix keeps a status and a connection of the same title apart. The row is
    // enabled regardless of the dismiss action's own enabled flag.
    static void dismissible(LayoutEntry& entry, std::string identity, const MenuAction& dismiss) {
        entry.role = EntryRole::dismissible;
        entry.identity = std::move(identity);
        entry.enabled = true;
        entry.toolTip = dismiss.title;
        entry.primary = dismiss;
    }

    // Agent rows are never disabled: neither target greys the row.
    static LayoutEntry agent(const AgentRow& row) {
        MenuAction hearthmill = shownAction(row.hearthmill);
        LayoutEntry entry = entryOf(EntryRole::agent, hearthmill.title);
        entry.identity = row.id;
        entry.toolTip = entry.title;
        // The row draws these texts itself: with their tabs as spaces too.
        AgentRow drawn = row;
        // The row model has to carry the same cleaned titles as the entry, since a presenter may
        // draw from either.
        drawn.hearthmill.title = hearthmill.title;
        if (drawn.harness) {
            drawn.harness->title = shown(std::move(drawn.harness->title));
        }
        if (drawn.statusLabel) {
            drawn.statusLabel = shown(std::move(*drawn.statusLabel));
        }
        entry.agent = std::move(drawn);
        entry.icon = shown(row.icon);
        entry.working = row.isWorking();
        // The agent's own label wins; "Working" fills in only when there is none. The copy in
        // entry.agent does not get this fallback.
        entry.statusLabel = row.statusLabel ? shown(row.statusLabel)
                            : entry.working ? std::optional<std::string>("Working")
                                            : std::nullopt;
        // A secondary target exists only beside a harness, and the printer relies on that to tell
        // whether primary is the harness.
        if (row.harness) {
            entry.primary = shownAction(*row.harness);
            entry.secondary = std::move(hearthmill);
        } else {
            entry.primary = std::move(hearthmill);
        }
        return entry;
    }

    static void update(std::vector<LayoutEntry>& into, const CliUpdate& model, bool topLevel) {
        LayoutEntry notice = entryOf(EntryRole::updateNotice, shown(model.title()));
        // A fixed identity keeps the row matched while its title and subtitle change with
        // progress.
        notice.identity = "notice";
        if (!model.subtitle().empty()) {
            notice.subtitle = shown(model.subtitle());
        }
        notice.toolTip = notice.title + (notice.subtitle ? " " + *notice.subtitle : "");
        notice.enabled = model.canStart();
        // primary is present exactly when the row is enabled; the printer reads its absence as
        // disabled.
        if (model.canStart()) {
            notice.primary = model.action();
        }
        notice.update = model;
        into.push_back(std::move(notice));
        // Only the menu's own rows expand into the log entry.
        if (topLevel && model.phase == CliUpdate::Phase::failed) {
            LayoutEntry log = handlerEntry(EntryRole::updateLog, "View update log");
            // Replaces the title that handlerEntry used as identity.
            log.identity = "log";
            log.primary = MenuAction("View update log", MenuVerb::File{model.logPath});
            into.push_back(std::move(log));
        }
    }

    bool checking_;
};

// The login entry always comes before the separator, so separatorEntry can be pushed directly
// without the check in addSeparator.
void appEntries(std::vector<LayoutEntry>& into, const MenuContent& content) {
    LayoutEntry login = handlerEntry(EntryRole::launchAtLogin, "Launch at Login");
    login.checkable = true;
    login.checked = content.launchAtLogin;
    into.push_back(std::move(login));
    into.push_back(separatorEntry());
    const std::string name = shown(content.displayName);
    into.push_back(handlerEntry(EntryRole::about, "About " + name));
    into.push_back(handlerEntry(EntryRole::quit, "Quit " + name));
}

} // namespace

// The content's "more" decides the shape. Without it the application entries close the top level
// and the layout is baked; with it they move to the end of the submenu.
MenuLayout layoutMenu(const MenuContent& content) {
    MenuLayout layout;
    auto& entries = layout.entries;
    const Layout rules(content.checking);
    rules.level(entries, content.items, true, content.itemsLeftOut);
    if (!content.more) {
        layout.baked = true;
        // Adds nothing when the level is empty or already ends in a separator, so the application
        // entries never start with a stray one.
        addSeparator(entries);
        appEntries(entries, content);
        return layout;
    }
    // "More" is the last top-level entry, even when empty.
    LayoutEntry more = entryOf(EntryRole::submenu, "More");
    more.identity = "More";
    // Rows under "More" are never drawn as checking, whatever the content says.
    const Layout moreRules(false);
    moreRules.level(more.children, *content.more, false, content.moreLeftOut);
    // Nothing needs trimming afterwards, because the application entries always follow.
    addSeparator(more.children);
    appEntries(more.children, content);
    entries.push_back(std::move(more));
    return layout;
}

namespace {

// Native entries match by title and tool tip; rows by their identity alone.
bool matchesByToolTip(EntryRole role) {
    switch (role) {
    case EntryRole::action:
    case EntryRole::submenu:
    case EntryRole::separator:
    case EntryRole::launchAtLogin:
    case EntryRole::about:
    case EntryRole::quit:
        return true;
    case EntryRole::statusAction:
    case EntryRole::repair:
    case EntryRole::dismissible:
    case EntryRole::hostedStatus:
    case EntryRole::hostedConnection:
    case EntryRole::header:
    case EntryRole::section:
    case EntryRole::agent:
    case EntryRole::updateNotice:
    case EntryRole::updateLog:
        return false;
    }
    return false;
}

} // namespace

// Marks, subtitles, enabled states and actions are not compared, so a layout that differs only in
// those still counts as the same. Order matters: two swapped rows with different identities fail.
bool sameIdentities(const std::vector<LayoutEntry>& a, const std::vector<LayoutEntry>& b) {
    // Has to come first, as the loop indexes b with a's positions.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const LayoutEntry& x = a[i];
        const LayoutEntry& y = b[i];
        if (x.role != y.role || x.identity != y.identity || x.lineCount != y.lineCount ||
            (matchesByToolTip(x.role) && x.toolTip != y.toolTip) ||
            !sameIdentities(x.children, y.children)) {
            return false;
        }
    }
    return true;
}

} // namespace hearthmill
