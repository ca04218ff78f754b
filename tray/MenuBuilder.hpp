#pragma once

// Builds the rich QMenu from the planned entries (custom rows for agents,
// statuses, connections, headers and the update row) and merges a new menu
// into the one the user may be looking at without closing it and without
// making it jump: a menu of the same shape is rewritten in place
// (the same entries and rows, so hover, highlight and pulses carry on); a
// payload menu of another shape is held back while the menu is open, with
// only the update rows and agent statuses brought up to date, and applied
// when it closes. Main thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/MenuLayout.hpp"
#include "tray/MenuPlan.hpp"

class QAction;
class QFont;
class QMenu;

namespace hearthmill {

class MenuBuilder final : public QObject {
  public:
    using Perform = MenuPlanner::Perform;
    using AppRows = MenuPlanner::AppRows;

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
    // Deletes every entry of a closed `menu`, and forgets what it showed and
    // what waited for it: the next render builds it from scratch.
    void release(QMenu* menu);
    bool tracking() const { return tracking_; }
    bool holdsPending() const { return pending_.has_value(); }

    static bool sameShape(const QMenu* menu, const std::vector<PlannedEntry>& entries);
    void rewriteInPlace(QMenu* menu, const std::vector<PlannedEntry>& entries);
    void reconcile(QMenu* menu, const std::vector<PlannedEntry>& entries);
    void rewriteUpdateBlock(QMenu* menu, const std::vector<PlannedEntry>& entries);
    void rewriteSessionStatuses(QMenu* menu, const std::vector<PlannedEntry>& entries);

    static QString fittingText(const QString& text, const QFont& font);

    // Sets the keyboard highlight of the custom rows of `menu`: on for
    // `highlighted`, off for every other.
    static void highlight(QMenu* menu, const QAction* highlighted);
    // The same, with Alt held (or not) on the highlighted row.
    static void highlight(QMenu* menu, const QAction* highlighted, bool alternate);

    // Runs after every merge that changed an open menu's entries.
    void setAfterMerge(std::function<void(QMenu*)> afterMerge) {
        afterMerge_ = std::move(afterMerge);
    }

    // Entries planned and rewritten by the last merge (for tests and
    // benchmarks): an unchanged entry is neither.
    int lastMergeReplanned() const { return lastMergeReplanned_; }

  protected:
    // Alt+Return, which QMenu takes for a plain close.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void merge(QMenu* menu, const MenuLayout& layout);
    bool rewriteChangedEntries(QMenu* menu, const MenuLayout& layout);
    QAction* create(QMenu* menu, const PlannedEntry& entry);
    QAction* newAction(QMenu* menu, const PlannedEntry& entry);
    QAction* newSubmenu(QMenu* menu, const PlannedEntry& entry);
    void bindRowHandler(QAction* action, const PlannedEntry& entry);
    void observeHighlight(QMenu* menu);
    void rewriteEntry(QAction* old, const PlannedEntry& entry);
    void retire(QMenu* menu, QAction* action);

    std::string displayName_;
    Perform perform_;
    MenuPlanner planner_;
    std::vector<QMetaObject::Connection> trackingObservers_;
    bool tracking_ = false;
    bool displayedBaked_ = true;
    std::optional<MenuLayout> pending_;
    // What `shownMenu_` shows entry by entry, while it shows a whole layout
    // (not while a refresh of another shape is held back).
    std::optional<MenuLayout> shown_;
    const QMenu* shownMenu_ = nullptr;
    int lastMergeReplanned_ = 0;
    std::function<void(QMenu*)> afterMerge_;
};

} // namespace hearthmill
