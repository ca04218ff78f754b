#pragma once

// Turns what the status menu shows into the rich QMenu (custom rows for
// agents, statuses, connections, headers and the update row) and merges a
// new menu into the one the user may be looking at without closing it and
// without making it jump: a menu of the same shape is rewritten in place
// (the same entries and rows, so hover, highlight and pulses carry on); a
// payload menu of another shape is held back while the menu is open, with
// only the update rows and agent statuses brought up to date, and applied
// when it closes. Main thread only.

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/MenuLayout.hpp"
#include "tray/rows/DeclarativeRows.hpp"
#include "tray/rows/DismissibleRowView.hpp"

class QAction;
class QFont;
class QMenu;

namespace hearthmill {

// One entry as planned from the content, before any widget exists. Merges
// compare and rewrite from plans, so a refresh of an open menu builds no
// widgets.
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

    Kind kind = Kind::native;
    QString title;
    QString toolTip;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    QIcon icon;
    QString shortcut;
    std::function<void()> trigger;
    std::vector<PlannedEntry> children;

    std::optional<AgentRow> agent;
    // Dismissible rows.
    std::string identity;
    std::optional<MenuAction> dismiss;
    std::optional<MenuAction> repair;
    std::optional<std::string> warning;
    rows::DismissibleRowView::Content content;
    int height = 0;
    // Status entries with an action.
    std::string status;
    std::optional<std::string> detail;
    std::string actionTitle;
    int lineCount = 0;
    // The update row.
    std::optional<CliUpdate> update;
    // Hosted rows.
    Hosted hosted = Hosted::header;
    std::optional<rows::DeclarativeRow> row;
};

class MenuBuilder final : public QObject {
  public:
    using Perform = std::function<void(const MenuAction&)>;

    struct AppRows {
        std::function<void()> toggleLaunchAtLogin;
        std::function<void()> about;
        std::function<void()> quit;
    };

    MenuBuilder(std::string displayName, Perform perform, AppRows appRows,
                QObject* parent = nullptr);
    ~MenuBuilder() override;

    // Plans the layout and merges it into `menu` (observing its opening and
    // closing from the first call on).
    void render(QMenu* menu, const MenuLayout& layout);

    // The entries, as planned from the menu's layout.
    std::vector<PlannedEntry> plan(const MenuLayout& layout) const;
    // A new menu, built from scratch.
    std::unique_ptr<QMenu> build(const MenuLayout& layout);

    void observeTracking(QMenu* menu);
    bool tracking() const { return tracking_; }
    bool holdsPending() const { return pending_.has_value(); }
    bool displayedBaked() const { return displayedBaked_; }

    static bool sameShape(const QMenu* menu, const std::vector<PlannedEntry>& entries);
    void rewriteInPlace(QMenu* menu, const std::vector<PlannedEntry>& entries);
    void reconcile(QMenu* menu, const std::vector<PlannedEntry>& entries);
    void rewriteUpdateBlock(QMenu* menu, const std::vector<PlannedEntry>& entries);
    void rewriteSessionStatuses(QMenu* menu, const std::vector<PlannedEntry>& entries);

    static QString fittingText(const QString& text, const QFont& font);

    // Sets the keyboard highlight of the custom rows of `menu`: on for
    // `highlighted`, off for every other.
    static void highlight(QMenu* menu, const QAction* highlighted);

    // Runs after every merge that changed an open menu's entries.
    void setAfterMerge(std::function<void(QMenu*)> afterMerge) {
        afterMerge_ = std::move(afterMerge);
    }

  protected:
    // Alt+Return, which QMenu takes for a plain close.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void merge(QMenu* menu, const MenuLayout& layout);
    QAction* create(QMenu* menu, const PlannedEntry& entry);
    void bindRowHandler(QAction* action, const PlannedEntry& entry);
    void observeHighlight(QMenu* menu);
    void rewriteEntry(QAction* old, const PlannedEntry& entry);
    void retire(QMenu* menu, QAction* action);
    PlannedEntry planEntry(const LayoutEntry& entry) const;
    PlannedEntry handlerEntry(const std::string& title, std::function<void()> handler) const;
    PlannedEntry statusActionEntry(const LayoutEntry& entry) const;
    PlannedEntry repairEntry(const LayoutEntry& entry) const;
    PlannedEntry dismissibleEntry(const LayoutEntry& entry) const;
    static PlannedEntry hostedEntry(PlannedEntry::Hosted kind, rows::DeclarativeRow row);
    std::function<void()> performing(const MenuAction& action) const;
    std::function<void()> performing(const std::optional<MenuAction>& action) const;

    std::string displayName_;
    Perform perform_;
    AppRows appRows_;
    std::vector<QMetaObject::Connection> trackingObservers_;
    bool tracking_ = false;
    bool displayedBaked_ = true;
    std::optional<MenuLayout> pending_;
    std::function<void(QMenu*)> afterMerge_;
};

} // namespace hearthmill
