#pragma once

// Planning the rich menu: each layout entry becomes a planned entry, what
// the rich menu adds to it before any widget exists (the title fitted to the
// row, the tool tip it shows, the paused badge, the row a hosted entry draws
// and its height, what choosing it calls). Merges compare and rewrite from
// plans, so a refresh of an open menu builds no widgets. Main thread only.

#include <QIcon>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controller/MenuLayout.hpp"
#include "tray/rows/DeclarativeRows.hpp"
#include "tray/rows/DismissibleRowView.hpp"

namespace hearthmill {

struct PlannedEntry {
    enum class Kind {
        native,
        separator,
        submenu,
        agent,
        dismissible,
        statusAction,
        updateNotice,
        updateLog,
        hosted
    };
    // The case a hosted row shows.
    enum class Hosted { header, section, status, connection };

    // The layout entry planned: its identity, texts, state and targets. A
    // plan lives no longer than the layout it was made from.
    const LayoutEntry* source = nullptr;
    Kind kind = Kind::native;

    QString title;
    QString toolTip;
    QIcon icon;
    // What the icon says to a screen reader (the paused badge's words).
    QString iconSpoken;
    QString shortcut;
    std::function<void()> trigger;
    std::vector<PlannedEntry> children;

    // Dismissible rows: what they draw, highlighted or not.
    rows::DismissibleRowView::Content content;
    // Dismissible and hosted rows: the height they take, part of their shape.
    int height = 0;
    // Hosted rows.
    Hosted hosted = Hosted::header;
    std::optional<rows::DeclarativeRow> row;

    const LayoutEntry& entry() const { return *source; }
};

// What a dismissible or repair row is made with: its × dismisses, a repair
// row's action repairs above its warning lines.
const MenuAction& dismissTarget(const LayoutEntry& entry);
std::optional<MenuAction> repairTarget(const LayoutEntry& entry);
std::optional<std::string> repairWarning(const LayoutEntry& entry);

// A status action's lines: its status, then its other lines (if any).
std::string statusLine(const LayoutEntry& entry);
std::optional<std::string> statusDetail(const LayoutEntry& entry);

class MenuPlanner {
  public:
    using Perform = std::function<void(const MenuAction&)>;

    struct AppRows {
        std::function<void()> toggleLaunchAtLogin;
        std::function<void()> about;
        std::function<void()> quit;
    };

    MenuPlanner(Perform perform, AppRows appRows);

    std::vector<PlannedEntry> plan(const MenuLayout& layout) const;
    // One entry (with its children); the plan points into `entry`.
    PlannedEntry planEntry(const LayoutEntry& entry) const;

  private:
    PlannedEntry handlerEntry(const LayoutEntry& entry, const std::string& title,
                              std::function<void()> handler) const;
    PlannedEntry statusActionEntry(const LayoutEntry& entry) const;
    PlannedEntry repairEntry(const LayoutEntry& entry) const;
    PlannedEntry dismissibleEntry(const LayoutEntry& entry) const;
    PlannedEntry submenuEntry(const LayoutEntry& entry) const;
    static PlannedEntry hostedEntry(const LayoutEntry& entry, PlannedEntry::Hosted kind,
                                    rows::DeclarativeRow row);
    std::function<void()> performing(const std::optional<MenuAction>& action) const;

    Perform perform_;
    AppRows appRows_;
};

} // namespace hearthmill
