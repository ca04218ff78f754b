/*
 * Turns the entries of a menu layout into planned entries, settling what each one shows, how tall
 * it is and what choosing it calls. plan() passes each layout entry to planEntry(), which picks a
 * helper by role; text rows start from handlerEntry() and then adjust kind, icon or tool tip,
 * while hosted rows, submenus and separators are filled in directly. A submenu plans its children
 * through planEntry() again, so plans nest as the layout does. Planned entries point into the
 * layout, which has to outlive them unmoved.
 */
#include "tray/MenuPlan.hpp"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

#include "tray/rows/RowStyle.hpp"

namespace hearthmill {

namespace {

using Kind = PlannedEntry::Kind;
using Hosted = PlannedEntry::Hosted;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// The orange pause badge in front of a paused entry's title.
QIcon pausedBadge() {
    // Drawn once, on the first call, and shared from then on. A QPixmap needs the GUI application
    // to exist, so this can't become a constant at namespace level.
    static const QIcon badge = [] {
        QIcon icon;
        for (int side : {13, 26}) {
            QPixmap pixmap(side, side);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            // The shapes are given in units of a 13 by 13 square. At side 26 the scale is 2, so
            // the bar that is 1.7 wide at x 4.0 is drawn 3.4 wide at x 8.
            p.scale(side / 13.0, side / 13.0);
            p.setPen(Qt::NoPen);
            p.setBrush(rows::systemOrange());
            p.drawEllipse(QRectF(0, 0, 13, 13));
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(4.0, 3.5, 1.7, 6), 0.5, 0.5);
            p.drawRoundedRect(QRectF(7.3, 3.5, 1.7, 6), 0.5, 0.5);
            p.end();
            icon.addPixmap(pixmap);
        }
        return icon;
    }();
    return badge;
}

// Joins the lines from index `from` on, without a trailing newline: {"a", "b", "c"} from 1 gives
// "b\nc". The result is empty when `from` is past the end.
std::string joinedLines(const std::vector<std::string>& lines, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        out += (i == from ? "" : "\n") + lines[i];
    }
    return out;
}

// The row a status or connection shows, as the layout describes it.
rows::DeclarativeRow statusRow(const LayoutEntry& e) {
    // The presence of a state is what tells a connection from a status, not the entry's role.
    // Either way the mark has to be set, since it is dereferenced unchecked.
    if (e.state) {
        return rows::ConnectionRow{*e.mark, e.title, *e.state};
    }
    return rows::StatusRow{*e.mark, e.title, e.subtitle, e.checking};
}

// The wrapper returned is itself callable even when `f` is empty, so choosing a row whose function
// was not supplied does nothing instead of throwing std::bad_function_call.
std::function<void()> calling(const std::function<void()>& f) {
    return [f] {
        if (f) {
            f();
        }
    };
}

bool repairs(const LayoutEntry& e) {
    return e.role == EntryRole::repair;
}

} // namespace

// A repair row keeps its primary action for the repair, so its dismissal is the secondary one; a
// plain dismissible row has its dismissal as the primary. The action picked has to be set.
const MenuAction& dismissTarget(const LayoutEntry& entry) {
    return repairs(entry) ? *entry.secondary : *entry.primary;
}

std::optional<MenuAction> repairTarget(const LayoutEntry& entry) {
    return repairs(entry) ? entry.primary : std::nullopt;
}

std::optional<std::string> repairWarning(const LayoutEntry& entry) {
    if (!repairs(entry)) {
        return std::nullopt;
    }
    return joinedLines(entry.detailLines, 0);
}

// Needs at least one detail line; front() of an empty vector is undefined.
std::string statusLine(const LayoutEntry& entry) {
    return entry.detailLines.front();
}

// Takes up where statusLine() stops: lines {"Down", "since 9:00", "retrying"} give "since
// 9:00\nretrying", and a single line gives none.
std::optional<std::string> statusDetail(const LayoutEntry& entry) {
    if (entry.detailLines.size() < 2) {
        return std::nullopt;
    }
    return joinedLines(entry.detailLines, 1);
}

MenuPlanner::MenuPlanner(Perform perform, AppRows appRows)
    : perform_(std::move(perform)), appRows_(std::move(appRows)) {}

// Without an action the function returned is empty, so a caller can tell that there is nothing to
// trigger. Otherwise it holds copies of the action and of the perform function, and stays valid
// after the layout and the planner are gone.
std::function<void()> MenuPlanner::performing(const std::optional<MenuAction>& action) const {
    if (!action) {
        return {};
    }
    return [perform = perform_, action = *action] {
        if (perform) {
            perform(action);
        }
    };
}

PlannedEntry MenuPlanner::handlerEntry(const LayoutEntry& entry, const std::string& title,
                                       std::function<void()> handler) const {
    PlannedEntry planned;
    planned.source = &entry;
    planned.kind = Kind::native;
    // The title may be shortened to fit the row, so the tool tip keeps the whole text.
    planned.title = rows::fittingText(text(title), rows::menuFont());
    planned.toolTip = text(title);
    planned.trigger = std::move(handler);
    return planned;
}

// A status with an action: the action's title, the status lines below.
PlannedEntry MenuPlanner::statusActionEntry(const LayoutEntry& e) const {
    PlannedEntry planned = handlerEntry(e, e.primary->title, performing(e.primary));
    planned.kind = Kind::statusAction;
    // Replaces the title that handlerEntry() put here; without a tool tip in the layout it becomes
    // empty.
    planned.toolTip = text(e.toolTip.value_or(""));
    return planned;
}

// A repair row: the action repairs, the × dismisses.
PlannedEntry MenuPlanner::repairEntry(const LayoutEntry& e) const {
    PlannedEntry planned = handlerEntry(e, e.primary->title, {});
    planned.kind = Kind::dismissible;
    planned.toolTip.clear();
    // The texts are copied into the closure rather than read through `e`, so the row can still
    // draw itself after the layout is replaced.
    planned.content = [repair = e.primary->title, warningLines = e.detailLines,
                       enabled = e.enabled](bool highlighted) -> rows::DeclarativeRow {
        return rows::RepairContent{repair, warningLines, highlighted, enabled};
    };
    // Measured without highlight, so hovering never changes the height. The floor is 24: a row
    // measured at 18 takes 24, one at 40 keeps 40.
    planned.height =
        std::max(24, rows::rowHeight(planned.content(false), rows::repairContentWidth));
    return planned;
}

PlannedEntry MenuPlanner::dismissibleEntry(const LayoutEntry& e) const {
    PlannedEntry planned = handlerEntry(e, e.primary->title, {});
    planned.kind = Kind::dismissible;
    rows::DeclarativeRow content = statusRow(e);
    // The height is measured before the content is moved into the closure below; swapping the two
    // would measure a moved-from row.
    planned.height = std::max(24, rows::rowHeight(content, rows::repairContentWidth));
    planned.content = [content = std::move(content)](bool) { return content; };
    return planned;
}

PlannedEntry MenuPlanner::hostedEntry(const LayoutEntry& e, Hosted kind, rows::DeclarativeRow row) {
    PlannedEntry planned;
    planned.source = &e;
    planned.kind = Kind::hosted;
    planned.hosted = kind;
    // Measured first for the same reason: the row is moved away on the next line.
    planned.height = rows::rowHeight(row, rows::rowWidth);
    planned.row = std::move(row);
    return planned;
}

PlannedEntry MenuPlanner::submenuEntry(const LayoutEntry& e) const {
    PlannedEntry planned;
    planned.source = &e;
    planned.kind = Kind::submenu;
    planned.title = rows::fittingText(text(e.title), rows::menuFont());
    planned.toolTip = e.toolTip ? text(*e.toolTip) : QString();
    for (const auto& child : e.children) {
        // Children go through the same choice by role, so a submenu may hold further submenus;
        // each child's source points into `e.children`.
        planned.children.push_back(planEntry(child));
    }
    return planned;
}

PlannedEntry MenuPlanner::planEntry(const LayoutEntry& e) const {
    switch (e.role) {
    case EntryRole::statusAction:
        return statusActionEntry(e);
    case EntryRole::repair:
        return repairEntry(e);
    case EntryRole::dismissible:
        return dismissibleEntry(e);
    case EntryRole::hostedStatus:
        return hostedEntry(e, Hosted::status, statusRow(e));
    case EntryRole::hostedConnection:
        return hostedEntry(e, Hosted::connection, statusRow(e));
    case EntryRole::header:
        return hostedEntry(e, Hosted::header, rows::HeaderRow{e.title, e.subtitle, e.trailing});
    case EntryRole::section:
        return hostedEntry(e, Hosted::section, rows::SectionLabel{e.title});
    case EntryRole::agent: {
        // The trigger stays empty here: an agent row is told apart by its kind, and the code using
        // the plan has to give it its behaviour.
        PlannedEntry planned = handlerEntry(e, e.title, {});
        planned.kind = Kind::agent;
        return planned;
    }
    case EntryRole::action: {
        PlannedEntry planned = handlerEntry(e, e.title, performing(e.primary));
        if (e.paused) {
            planned.icon = pausedBadge();
            planned.iconSpoken = QString::fromLatin1(pausedBadgeSpoken);
        }
        return planned;
    }
    case EntryRole::updateNotice: {
        PlannedEntry planned = handlerEntry(e, e.update->title(), performing(e.primary));
        planned.kind = Kind::updateNotice;
        return planned;
    }
    case EntryRole::updateLog: {
        PlannedEntry planned = handlerEntry(e, e.title, performing(e.primary));
        planned.kind = Kind::updateLog;
        return planned;
    }
    case EntryRole::submenu:
        return submenuEntry(e);
    case EntryRole::separator: {
        PlannedEntry planned;
        planned.source = &e;
        planned.kind = Kind::separator;
        return planned;
    }
    case EntryRole::launchAtLogin:
        return handlerEntry(e, e.title, calling(appRows_.toggleLaunchAtLogin));
    case EntryRole::about:
        return handlerEntry(e, e.title, calling(appRows_.about));
    case EntryRole::quit: {
        PlannedEntry quit = handlerEntry(e, e.title, calling(appRows_.quit));
        quit.shortcut = QStringLiteral("Ctrl+Q");
        return quit;
    }
    }
    // Reached only by a role value that no case above names; it becomes a plain row that triggers
    // nothing.
    return handlerEntry(e, e.title, {});
}

std::vector<PlannedEntry> MenuPlanner::plan(const MenuLayout& layout) const {
    std::vector<PlannedEntry> entries;
    entries.reserve(layout.entries.size());
    for (const LayoutEntry& entry : layout.entries) {
        entries.push_back(planEntry(entry));
    }
    return entries;
}

} // namespace hearthmill
