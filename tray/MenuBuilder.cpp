#include "tray/MenuBuilder.hpp"

#include <QActionEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

#include "tray/rows/AgentRowView.hpp"
#include "tray/rows/CliUpdateMenuItem.hpp"
#include "tray/rows/HandlerAction.hpp"
#include "tray/rows/RowAccessibility.hpp"
#include "tray/rows/RowStyle.hpp"
#include "tray/rows/StatusActionMenuItem.hpp"

namespace hearthmill {

namespace {

// Joins several lambdas into one visitor for std::visit. A row type that none of them accepts
// stops the build, so hostedKind() cannot silently miss one.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

using Kind = PlannedEntry::Kind;
using rows::AgentRowView;
using rows::CliUpdateMenuItem;
using rows::DeclarativeRowView;
using rows::DismissibleRowView;
using rows::HandlerAction;
using rows::StatusActionMenuItem;

// '&' marks a mnemonic in a QAction's text.
QString escaped(const QString& s) {
    QString out = s;
    // "R&D" becomes "R&&D". Text read back from an action is in this form, so a title has to be
    // escaped before the two are compared.
    out.replace(u'&', QStringLiteral("&&"));
    return out;
}

bool altPressed() {
    return QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier);
}

// Null for a plain action and also for a widget action with no widget set, which is how isNative()
// tells a HandlerAction used as an ordinary entry from one that hosts a row.
QWidget* viewOf(const QAction* action) {
    const auto* widgetAction = qobject_cast<const QWidgetAction*>(action);
    return widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
}

// Null both when there is no widget and when it is of another class, so callers need one check
// only.
template <class View> View* viewAs(const QAction* action) {
    return dynamic_cast<View*>(viewOf(action));
}

// Compares only what identifies a plain row: separator or not, submenu or not, text and tool tip.
// Check mark, enabled state, icon and shortcut may differ, since copyNativeState() brings them up
// to date on the action that is kept.
bool sameNativeRow(const QAction* old, const PlannedEntry& entry) {
    const bool separator = entry.kind == Kind::separator;
    if (old->isSeparator() != separator) {
        return false;
    }
    const bool submenu = entry.kind == Kind::submenu;
    if ((old->menu<QMenu*>() != nullptr) != submenu) {
        return false;
    }
    // Separators have nothing more to compare, so any one can stand in for any other.
    if (separator) {
        return true;
    }
    // An action without a tool tip reports its text as one.
    const QString toolTip = entry.toolTip.isEmpty() ? entry.title : entry.toolTip;
    return old->text() == escaped(entry.title) && old->toolTip() == toolTip;
}

// The class is tested as well as the widget because a CliUpdateMenuItem can be without a view and
// would then pass for a plain entry.
bool isNative(const QAction* action) {
    return viewOf(action) == nullptr && dynamic_cast<const CliUpdateMenuItem*>(action) == nullptr;
}

bool isNativeKind(Kind kind) {
    return kind == Kind::native || kind == Kind::separator || kind == Kind::submenu;
}

void copyNativeState(const PlannedEntry& from, QAction* to) {
    if (to->isSeparator()) {
        return;
    }
    const LayoutEntry& entry = from.entry();
    if (auto* handler = dynamic_cast<HandlerAction*>(to)) {
        handler->setHandler(from.trigger);
        handler->setShownChecked(entry.checked);
        handler->setIconSpoken(from.iconSpoken);
    }
    // Only what differs: each change makes an open menu lay itself out again.
    if (from.title.isEmpty() ? to->text().isEmpty() : to->text() != escaped(from.title)) {
        to->setText(escaped(from.title));
    }
    if (to->isCheckable() != entry.checkable) {
        to->setCheckable(entry.checkable);
    }
    if (to->isChecked() != entry.checked) {
        to->setChecked(entry.checked);
    }
    if (to->isEnabled() != entry.enabled) {
        to->setEnabled(entry.enabled);
    }
    if (to->icon().cacheKey() != from.icon.cacheKey()) {
        to->setIcon(from.icon);
    }
    const QKeySequence shortcut(from.shortcut);
    if (to->shortcut() != shortcut) {
        to->setShortcut(shortcut);
    }
}

const rows::DeclarativeRow* hostedRow(const QAction* action) {
    const auto* view = viewAs<DeclarativeRowView>(action);
    return view != nullptr ? &view->row() : nullptr;
}

// RepairContent counts as a status row, so a status entry may change between the two and still be
// rewritten in place, provided the height agrees.
PlannedEntry::Hosted hostedKind(const rows::DeclarativeRow& row) {
    return std::visit(
        Overloaded{
            [](const rows::StatusRow&) { return PlannedEntry::Hosted::status; },
            [](const rows::ConnectionRow&) { return PlannedEntry::Hosted::connection; },
            [](const rows::HeaderRow&) { return PlannedEntry::Hosted::header; },
            [](const rows::SectionLabel&) { return PlannedEntry::Hosted::section; },
            [](const rows::RepairContent&) { return PlannedEntry::Hosted::status; },
        },
        row);
}

// Declared ahead because sameShapeOf() and sameEntry() call each other to go down into submenus.
bool sameEntry(const QAction* old, const PlannedEntry& entry);

// Compares position by position: the same rows in another order, or one row more, make another
// shape.
bool sameShapeOf(const QMenu* menu, const std::vector<PlannedEntry>& entries) {
    const QList<QAction*> actions = menu->actions();
    if (static_cast<std::size_t>(actions.size()) != entries.size()) {
        return false;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!sameEntry(actions[static_cast<qsizetype>(i)], entries[i])) {
            return false;
        }
    }
    return true;
}

// True when `old` can take on `entry` by rewriting, without being replaced. What must agree is the
// row's identity and its size (lines or height, where these can vary); the remaining content may
// differ. rewriteEntry() relies on this answer for its casts.
bool sameEntry(const QAction* old, const PlannedEntry& entry) {
    switch (entry.kind) {
    case Kind::statusAction: {
        const auto* item = dynamic_cast<const StatusActionMenuItem*>(old);
        return item != nullptr && item->identity() == entry.entry().identity &&
               item->lineCount() == entry.entry().lineCount;
    }
    case Kind::updateNotice:
    case Kind::updateLog: {
        const auto* item = dynamic_cast<const CliUpdateMenuItem*>(old);
        const auto role = entry.kind == Kind::updateNotice ? CliUpdateMenuItem::Role::notice
                                                           : CliUpdateMenuItem::Role::log;
        return item != nullptr && item->role() == role;
    }
    case Kind::native:
    case Kind::separator:
    case Kind::submenu:
        if (!isNative(old) || !sameNativeRow(old, entry)) {
            return false;
        }
        // A submenu matches only if its children do too, at every depth.
        return entry.kind != Kind::submenu || sameShapeOf(old->menu<QMenu*>(), entry.children);
    case Kind::dismissible: {
        const auto* view = viewAs<DismissibleRowView>(old);
        return view != nullptr && view->identity() == entry.entry().identity &&
               view->sizeHint().height() == entry.height;
    }
    case Kind::agent: {
        const auto* view = viewAs<AgentRowView>(old);
        // The agent's id alone decides: a row whose agent has a new status is still the same row.
        return view != nullptr && entry.entry().agent && view->row().id == entry.entry().agent->id;
    }
    case Kind::hosted: {
        const rows::DeclarativeRow* row = hostedRow(old);
        return row != nullptr && hostedKind(*row) == entry.hosted &&
               rows::rowHeight(*row, rows::rowWidth) == entry.height;
    }
    }
    return false;
}

// The first native action of the pool that shows the same row, taken out
// of the pool; none when no action matches.
QAction* takeNativeRow(QList<QAction*>& pool, const PlannedEntry& entry) {
    // The match leaves the pool, so two equal rows, such as two separators, get two different
    // actions, in the order they stand in the menu.
    for (qsizetype i = 0; i < pool.size(); ++i) {
        if (isNative(pool[i]) && sameNativeRow(pool[i], entry)) {
            return pool.takeAt(i);
        }
    }
    return nullptr;
}

// Has `menu` measure its rows again.
void remeasure(QMenu* menu) {
    const QList<QAction*> actions = menu->actions();
    if (!actions.isEmpty()) {
        QActionEvent changed(QEvent::ActionChanged, actions.constFirst());
        QCoreApplication::sendEvent(menu, &changed);
    }
}

// Puts the chosen entries in order, moving only those out of place.
void putInOrder(QMenu* menu, const std::vector<QAction*>& chosen) {
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        // The list is read again on each pass because the insertion below shifts it. With the menu
        // at [A, C] and [A, X, C] chosen, A stays, X goes in before C, and C is then found in its
        // place. Positions before the current one are already final.
        const QList<QAction*> now = menu->actions();
        const auto index = static_cast<qsizetype>(i);
        if (index < now.size() && now[index] == chosen[i]) {
            continue;
        }
        if (now.contains(chosen[i])) {
            menu->removeAction(chosen[i]);
        }
        const QList<QAction*> after = menu->actions();
        // A null `before` appends, which is what happens past the end of the menu.
        menu->insertAction(index < after.size() ? after[index] : nullptr, chosen[i]);
    }
}

// The enabled entry of `menu` or its submenus that `keys` is the shortcut
// of; none when no entry has it.
QAction* entryWithShortcut(const QMenu* menu, const QKeySequence& keys) {
    for (QAction* action : menu->actions()) {
        if (!action->isEnabled() || !action->isVisible()) {
            continue;
        }
        if (const QMenu* submenu = action->menu<QMenu*>()) {
            if (QAction* found = entryWithShortcut(submenu, keys)) {
                return found;
            }
        } else if (!action->shortcut().isEmpty() && action->shortcut() == keys) {
            return action;
        }
    }
    return nullptr;
}

// The menu `menu` opened from, or itself when it is the top level.
QMenu* topLevelOf(QMenu* menu) {
    QMenu* top = menu;
    for (QWidget* w = menu->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* m = qobject_cast<QMenu*>(w)) {
            top = m;
        }
    }
    return top;
}

// Closes the menu and every menu it opened from, then runs the entry, as
// choosing it would.
void closeAndTrigger(QMenu* menu, QAction* action) {
    QPointer<QAction> chosen = action;
    for (QWidget* w = menu; w != nullptr; w = w->parentWidget()) {
        if (auto* m = qobject_cast<QMenu*>(w)) {
            m->hide();
        }
    }
    if (chosen) {
        chosen->trigger();
    }
}

// A menu entry drawn by its row widget.
QAction* rowAction(QMenu* menu, QWidget* row) {
    auto* action = new HandlerAction(menu);
    // The action takes ownership of the row, so deleting the action later deletes the widget with
    // it.
    action->setDefaultWidget(row);
    return action;
}

} // namespace

// `perform` is copied into `perform_` and then moved into the planner. Members are initialised in
// the order the class declares them, so `perform_` has to be declared before `planner_`, or it
// would copy a function already moved from.
MenuBuilder::MenuBuilder(std::string displayName, Perform perform, AppRows appRows, QObject* parent)
    : QObject(parent), displayName_(std::move(displayName)), perform_(perform),
      planner_(std::move(perform), std::move(appRows)) {
    rows::installRowAccessibility();
}

std::vector<PlannedEntry> MenuBuilder::plan(const MenuLayout& layout) const {
    return planner_.plan(layout);
}

// The connections are cut while the members still exist; left to QObject's own destructor, they
// would go only after `tracking_` and `pending_` were destroyed.
MenuBuilder::~MenuBuilder() {
    for (const auto& observer : trackingObservers_) {
        disconnect(observer);
    }
}

QString MenuBuilder::fittingText(const QString& s, const QFont& font) {
    return rows::fittingText(s, font);
}

// Makes an action and fills it in, but does not put it into `menu`; the caller chooses the place.
QAction* MenuBuilder::create(QMenu* menu, const PlannedEntry& entry) {
    QAction* action = newAction(menu, entry);
    // A separator carries no state, tip or handler.
    if (entry.kind != Kind::separator) {
        copyNativeState(entry, action);
        action->setToolTip(entry.toolTip);
        // Last, because for agent and dismissible rows it replaces the handler that
        // copyNativeState() has just set from `entry.trigger`.
        bindRowHandler(action, entry);
    }
    return action;
}

// Picks the class for the entry's kind and constructs it. An entry has to carry what its kind
// needs, since the optional parts are dereferenced unchecked: the agent for an agent row, the
// primary action for a status action, the update for a notice.
QAction* MenuBuilder::newAction(QMenu* menu, const PlannedEntry& entry) {
    switch (entry.kind) {
    case Kind::separator: {
        auto* separator = new HandlerAction(menu);
        separator->setSeparator(true);
        return separator;
    }
    case Kind::native:
        return new HandlerAction(menu);
    case Kind::submenu:
        return newSubmenu(menu, entry);
    case Kind::agent:
        return rowAction(
            menu, new AgentRowView(*entry.entry().agent, rows::systemReducesMotion(), perform_));
    case Kind::dismissible: {
        const LayoutEntry& e = entry.entry();
        return rowAction(menu, new DismissibleRowView(e.identity, dismissTarget(e), repairTarget(e),
                                                      repairWarning(e), perform_, entry.content));
    }
    case Kind::statusAction:
        return new StatusActionMenuItem(statusLine(entry.entry()), statusDetail(entry.entry()),
                                        entry.entry().primary->title, menu);
    case Kind::updateNotice:
        return new CliUpdateMenuItem(CliUpdateMenuItem::Role::notice, *entry.entry().update, menu);
    case Kind::updateLog:
        // The log entry gets an empty update; rewriteEntry() likewise presents an update only on
        // the notice.
        return new CliUpdateMenuItem(CliUpdateMenuItem::Role::log, CliUpdate{}, menu);
    case Kind::hosted:
        return rowAction(menu, new DeclarativeRowView(*entry.row, rows::systemReducesMotion()));
    }
    return new HandlerAction(menu); // not reached: every kind is handled above
}

QAction* MenuBuilder::newSubmenu(QMenu* menu, const PlannedEntry& entry) {
    auto* native = new HandlerAction(menu);
    // The submenu belongs to the parent menu and not to its action, since setMenu() does not take
    // ownership. That is why retire() deletes it separately.
    auto* submenu = new QMenu(menu);
    submenu->setToolTipsVisible(true);
    submenu->setMinimumWidth(rows::rowWidth);
    // Hover signals and key events reach the menu they concern, so each submenu needs its own
    // connections and filter.
    observeHighlight(submenu);
    for (const auto& child : entry.children) {
        submenu->addAction(create(submenu, child));
    }
    native->setMenu(submenu);
    return native;
}

void MenuBuilder::bindRowHandler(QAction* action, const PlannedEntry& entry) {
    if (entry.kind != Kind::agent && entry.kind != Kind::dismissible) {
        return;
    }
    auto* handler = dynamic_cast<HandlerAction*>(action);
    auto* view = dynamic_cast<rows::MenuRow*>(viewOf(action));
    if (handler == nullptr || view == nullptr) {
        return;
    }
    // The keyboard's Return (or DBusMenu's click) reaches the row through its
    // entry; Alt picks the row's other target.
    handler->setHandler([row = QPointer<rows::MenuRow>(view)] {
        if (row) {
            row->activate(altPressed());
        }
    });
}

bool MenuBuilder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // QMenu would show an entry's tip as rich text when it looks like
        // markup, dropping what the CLI wrote between the angle brackets.
        auto* menu = qobject_cast<QMenu*>(watched);
        const auto* help = static_cast<QHelpEvent*>(event);
        QAction* action =
            menu != nullptr && menu->toolTipsVisible() ? menu->actionAt(help->pos()) : nullptr;
        if (action != nullptr && Qt::mightBeRichText(action->toolTip())) {
            QToolTip::showText(help->globalPos(), rows::plainToolTip(action->toolTip()), menu,
                               menu->actionGeometry(action));
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
        return QObject::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyRelease && key->key() != Qt::Key_Alt) {
        return QObject::eventFilter(watched, event);
    }
    // QMenu closes on a bare Alt press; here Alt is held to pick a row's
    // other target, and the row lights it meanwhile.
    if (key->key() == Qt::Key_Alt) {
        if (auto* altMenu = qobject_cast<QMenu*>(watched)) {
            highlight(altMenu, altMenu->activeAction(), event->type() == QEvent::KeyPress);
            return true;
        }
    }
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    auto* menu = qobject_cast<QMenu*>(watched);
    // Qt matches an entry's shortcut only in a menu that opened from a
    // window's menu bar, never in one a tray icon pops up: the open menu
    // looks for it among its entries and its submenus' itself.
    if (menu != nullptr && event->type() == QEvent::KeyPress && !enter &&
        (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) {
        if (QAction* target =
                entryWithShortcut(topLevelOf(menu), QKeySequence(key->keyCombination()))) {
            closeAndTrigger(menu, target);
            return true;
        }
    }
    if (!enter || !key->modifiers().testFlag(Qt::AltModifier) || menu == nullptr) {
        return QObject::eventFilter(watched, event);
    }
    QAction* active = menu->activeAction();
    if (active == nullptr || !active->isEnabled() || active->menu<QMenu*>() != nullptr) {
        return true;
    }
    if (auto* row = dynamic_cast<rows::MenuRow*>(viewOf(active))) {
        row->activate(true);
        return true;
    }
    // Any other entry: as Return would.
    closeAndTrigger(menu, active);
    return true;
}

// Keeps the row highlight in step with the menu. Both connections have the menu as their context
// and end with it.
void MenuBuilder::observeHighlight(QMenu* menu) {
    menu->installEventFilter(this);
    connect(menu, &QMenu::hovered, menu,
            [menu](QAction* action) { MenuBuilder::highlight(menu, action); });
    connect(menu, &QMenu::aboutToHide, menu, [menu] { MenuBuilder::highlight(menu, nullptr); });
}

void MenuBuilder::highlight(QMenu* menu, const QAction* highlighted) {
    highlight(menu, highlighted, altPressed());
}

// Visits every row, not just the highlighted one, so the row lit before goes dark in the same
// pass. A null `highlighted` equals no action and clears them all.
void MenuBuilder::highlight(QMenu* menu, const QAction* highlighted, bool alternate) {
    for (QAction* action : menu->actions()) {
        if (auto* row = dynamic_cast<rows::MenuRow*>(viewOf(action))) {
            row->updateHighlight(action == highlighted);
            row->showAlternate(action == highlighted && alternate);
        }
    }
}

// Takes the action off the menu at once but deletes it only when control is back in the event
// loop.
void MenuBuilder::retire(QMenu* menu, QAction* action) {
    menu->removeAction(action);
    // Later: the entry being chosen may be among those retired.
    if (QMenu* submenu = action->menu<QMenu*>()) {
        submenu->deleteLater();
    }
    action->deleteLater();
}

// Puts new content into an existing action. sameEntry(old, entry) must have held: most of the
// casts below are used without a check.
void MenuBuilder::rewriteEntry(QAction* old, const PlannedEntry& entry) {
    switch (entry.kind) {
    case Kind::statusAction: {
        auto* item = dynamic_cast<StatusActionMenuItem*>(old);
        item->rewrite(statusLine(entry.entry()), statusDetail(entry.entry()),
                      entry.entry().primary->title);
        old->setToolTip(entry.toolTip);
        copyNativeState(entry, old);
        item->view()->updateHighlight(std::nullopt);
        return;
    }
    case Kind::updateNotice:
    case Kind::updateLog: {
        auto* item = dynamic_cast<CliUpdateMenuItem*>(old);
        if (entry.kind == Kind::updateNotice) {
            item->present(*entry.entry().update);
        }
        copyNativeState(entry, old);
        old->setToolTip(entry.kind == Kind::updateNotice ? item->toolTip() : entry.toolTip);
        if (item->view() != nullptr) {
            item->view()->updateHighlight(std::nullopt);
        }
        return;
    }
    case Kind::dismissible: {
        auto* view = viewAs<DismissibleRowView>(old);
        const LayoutEntry& e = entry.entry();
        // The handler bound at creation still points at this view, so new targets are enough.
        // Calling copyNativeState() here would put `entry.trigger` in the handler's place.
        view->update(entry.content, dismissTarget(e), repairTarget(e), repairWarning(e));
        old->setText(escaped(entry.title));
        old->setEnabled(e.enabled);
        return;
    }
    case Kind::agent: {
        auto* view = viewAs<AgentRowView>(old);
        view->showRow(*entry.entry().agent);
        old->setText(escaped(entry.title));
        old->setToolTip(entry.toolTip);
        return;
    }
    case Kind::hosted: {
        viewAs<DeclarativeRowView>(old)->setRow(*entry.row);
        return;
    }
    case Kind::native:
    case Kind::separator:
    case Kind::submenu:
        copyNativeState(entry, old);
        old->setToolTip(entry.toolTip);
        if (entry.kind == Kind::submenu) {
            rewriteInPlace(old->menu<QMenu*>(), entry.children);
        }
        return;
    }
}

bool MenuBuilder::sameShape(const QMenu* menu, const std::vector<PlannedEntry>& entries) {
    return sameShapeOf(menu, entries);
}

void MenuBuilder::rewriteInPlace(QMenu* menu, const std::vector<PlannedEntry>& entries) {
    const QList<QAction*> actions = menu->actions();
    // The shorter of the two lengths bounds the loop, and an entry that no longer matches its
    // action is passed over, so a differing shape leaves those actions as they were.
    const std::size_t count = std::min(entries.size(), static_cast<std::size_t>(actions.size()));
    for (std::size_t i = 0; i < count; ++i) {
        QAction* old = actions[static_cast<qsizetype>(i)];
        if (sameEntry(old, entries[i])) {
            rewriteEntry(old, entries[i]);
            rows::announceChange(old);
        }
    }
    // Rows and entries repaint what changed in them; nothing more is asked.
}

void MenuBuilder::reconcile(QMenu* menu, const std::vector<PlannedEntry>& entries) {
    const QPointer<QAction> active = menu->activeAction();
    QList<QAction*> pool = menu->actions();
    std::vector<QAction*> chosen;
    chosen.reserve(entries.size());
    for (const PlannedEntry& entry : entries) {
        QAction* reused = isNativeKind(entry.kind) ? takeNativeRow(pool, entry) : nullptr;
        if (reused != nullptr) {
            copyNativeState(entry, reused);
            reused->setToolTip(entry.toolTip);
            if (entry.kind == Kind::submenu) {
                reconcile(reused->menu<QMenu*>(), entry.children);
            }
            chosen.push_back(reused);
        } else {
            chosen.push_back(create(menu, entry));
        }
    }
    // One old entry stays until the new ones are in: an open menu left
    // empty for a moment gets an empty size, for which Qt unmaps its window;
    // that ends the popup's grab, and the app's deactivation then closes it.
    QAction* lastOld = pool.isEmpty() ? nullptr : pool.takeLast();
    for (QAction* left : pool) {
        retire(menu, left);
    }
    putInOrder(menu, chosen);
    if (lastOld != nullptr) {
        retire(menu, lastOld);
    }
    // Moving an entry among the new rows takes Qt's highlight off it: the
    // keyboard stays on the entry it was on, where that entry stays. Not on
    // one with a submenu, which highlighting would open.
    if (active && menu->isVisible() && menu->activeAction() == nullptr &&
        active->menu<QMenu*>() == nullptr && menu->actions().contains(active.data())) {
        menu->setActiveAction(active);
    }
    if (menu->isVisible()) {
        // An open menu measures itself after each change, and Qt can keep
        // row geometry from midway, or from rows whose polish is still
        // queued: measured again now, and once what is queued has run, then
        // put back at its anchor.
        remeasure(menu);
        // Bound to the builder, which may go before the menu it filled.
        QTimer::singleShot(0, this, [this, menu = QPointer<QMenu>(menu)] {
            if (menu && menu->isVisible()) {
                remeasure(menu);
                if (afterMerge_) {
                    afterMerge_(menu);
                }
            }
        });
    }
    menu->update();
}

// Updates just the CLI update entries of an open menu, matched by role: those still planned are
// rewritten, missing ones are added, and those no longer planned are retired. Other rows keep
// their order.
void MenuBuilder::rewriteUpdateBlock(QMenu* menu, const std::vector<PlannedEntry>& entries) {
    std::vector<CliUpdateMenuItem*> old;
    for (QAction* action : menu->actions()) {
        if (auto* item = dynamic_cast<CliUpdateMenuItem*>(action)) {
            old.push_back(item);
        }
    }
    // With no update entry on show there is no place to add one; it comes with the pending layout
    // after the menu closes.
    if (old.empty()) {
        return;
    }
    auto roleOf = [](Kind kind) {
        return kind == Kind::updateNotice ? CliUpdateMenuItem::Role::notice
                                          : CliUpdateMenuItem::Role::log;
    };
    std::vector<const PlannedEntry*> fresh;
    for (const PlannedEntry& entry : entries) {
        if (entry.kind == Kind::updateNotice || entry.kind == Kind::updateLog) {
            fresh.push_back(&entry);
        }
    }
    for (CliUpdateMenuItem* item : old) {
        const auto match = std::find_if(fresh.begin(), fresh.end(), [&](const PlannedEntry* e) {
            return roleOf(e->kind) == item->role();
        });
        if (match != fresh.end()) {
            rewriteEntry(item, **match);
            rows::announceChange(item);
        }
    }
    QAction* last = old.back();
    for (const PlannedEntry* entry : fresh) {
        const bool present = std::any_of(old.begin(), old.end(), [&](CliUpdateMenuItem* item) {
            return item->role() == roleOf(entry->kind);
        });
        if (!present) {
            QAction* added = create(menu, *entry);
            // Each addition goes right after the previous one. With only the notice on show and
            // both planned, the log lands at the notice's index plus one.
            const QList<QAction*> now = menu->actions();
            const qsizetype at = now.indexOf(last);
            menu->insertAction(at + 1 < now.size() ? now[at + 1] : nullptr, added);
            last = added;
        }
    }
    // Removal waits until the additions are in, because `last` starts as an old entry and must
    // still be in the menu to mark the place.
    for (CliUpdateMenuItem* item : old) {
        const bool kept = std::any_of(fresh.begin(), fresh.end(), [&](const PlannedEntry* e) {
            return roleOf(e->kind) == item->role();
        });
        if (!kept) {
            retire(menu, item);
        }
    }
    menu->update();
}

// Refreshes only the status and its label on the agent rows of an open menu, matched by id. No row
// is added, removed or moved; that waits for the pending layout.
void MenuBuilder::rewriteSessionStatuses(QMenu* menu, const std::vector<PlannedEntry>& entries) {
    std::vector<const AgentRow*> fresh;
    for (const PlannedEntry& entry : entries) {
        if (entry.kind == Kind::agent && entry.entry().agent) {
            fresh.push_back(&*entry.entry().agent);
        }
    }
    for (QAction* action : menu->actions()) {
        auto* view = viewAs<AgentRowView>(action);
        if (view == nullptr) {
            continue;
        }
        // A copy of what the row shows, so every field but the two set below stays as the user
        // sees it.
        AgentRow row = view->row();
        const auto match = std::find_if(fresh.begin(), fresh.end(),
                                        [&](const AgentRow* r) { return r->id == row.id; });
        if (match != fresh.end()) {
            row.status = (*match)->status;
            row.statusLabel = (*match)->statusLabel;
        } else {
            // The agent is gone from the new plan: its row stays in place without a status until
            // the menu closes.
            row.status.reset();
            row.statusLabel.reset();
        }
        view->showRow(std::move(row));
        rows::announceChange(action);
    }
}

// Makes a separate menu that the caller owns. It leaves `shown_`, `pending_` and `tracking_`
// alone, so render()'s bookkeeping is not affected.
std::unique_ptr<QMenu> MenuBuilder::build(const MenuLayout& layout) {
    auto menu = std::make_unique<QMenu>();
    menu->setToolTipsVisible(true);
    menu->setMinimumWidth(rows::rowWidth);
    for (const PlannedEntry& entry : plan(layout)) {
        menu->addAction(create(menu.get(), entry));
    }
    return menu;
}

void MenuBuilder::observeTracking(QMenu* menu) {
    trackingObservers_.push_back(
        connect(menu, &QMenu::aboutToShow, this, [this] { tracking_ = true; }));
    trackingObservers_.push_back(
        connect(menu, &QMenu::aboutToHide, this, [this, menu = QPointer<QMenu>(menu)] {
            tracking_ = false;
            // After the close has finished: the entry being chosen runs first.
            QTimer::singleShot(0, this, [this, menu] {
                // If the menu was opened again before the timer ran, the layout stays pending
                // until the next close.
                if (!menu || !pending_ || tracking_) {
                    return;
                }
                // Moved out first, because merge() resets `pending_` and would otherwise be
                // reading a layout it had just destroyed.
                const MenuLayout layout = std::move(*pending_);
                pending_.reset();
                merge(menu, layout);
            });
        }));
    observeHighlight(menu);
}

void MenuBuilder::release(QMenu* menu) {
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        menu->removeAction(action);
    }
    // At once, not later: the menu is closed and nothing it ran is on the
    // stack, so the freed memory can be handed back right after.
    for (QAction* action : actions) {
        delete action->menu<QMenu*>();
        delete action;
    }
    pending_.reset();
    shown_.reset();
    shownMenu_ = nullptr;
    displayedBaked_ = true;
}

void MenuBuilder::render(QMenu* menu, const MenuLayout& layout) {
    menu->setToolTipsVisible(true);
    menu->setMinimumWidth(rows::rowWidth);
    // The first call connects the signals; later calls find the list filled and do not connect
    // them twice.
    if (trackingObservers_.empty()) {
        observeTracking(menu);
    }
    merge(menu, layout);
}

// Most refreshes change a few rows, or none: an entry equal to the one the
// menu shows is neither planned nor touched, and a changed one of the same
// shape is planned and rewritten alone (it repaints itself). Open or closed,
// the menu then shows what a whole merge would give. False, with nothing
// changed, when the shape differs: the whole menu is merged.
bool MenuBuilder::rewriteChangedEntries(QMenu* menu, const MenuLayout& layout) {
    // Entries are compared by index below, which needs a known layout for this very menu, with the
    // same `baked` value and as many entries. While a layout is pending `shown_` is empty, so this
    // path is not taken.
    if (!shown_ || shownMenu_ != menu || shown_->baked != layout.baked ||
        shown_->entries.size() != layout.entries.size()) {
        return false;
    }
    const QList<QAction*> actions = menu->actions();
    if (static_cast<std::size_t>(actions.size()) != layout.entries.size()) {
        return false;
    }
    // Changes are collected first and applied in a second pass, so that a mismatch on a late entry
    // can still return false with the menu untouched.
    std::vector<std::pair<std::size_t, PlannedEntry>> changed;
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const LayoutEntry& was = shown_->entries[i];
        const LayoutEntry& now = layout.entries[i];
        // Identity first: it tells most changed rows apart at once.
        if (was.identity == now.identity && was == now) {
            continue;
        }
        PlannedEntry planned = planner_.planEntry(now);
        if (!sameEntry(actions[static_cast<qsizetype>(i)], planned)) {
            return false;
        }
        changed.emplace_back(i, std::move(planned));
    }
    for (const auto& [i, planned] : changed) {
        rewriteEntry(actions[static_cast<qsizetype>(i)], planned);
        shown_->entries[i] = layout.entries[i];
    }
    // The number of entries planned this time: 1 when one of 40 has changed, 0 when none has.
    // merge() uses it to skip the callback when nothing changed.
    lastMergeReplanned_ = static_cast<int>(changed.size());
    return true;
}

// Brings the menu to `layout`, or as near as an open menu allows. After the quick path it plans
// everything and chooses by three facts: whether the menu is open with the same shape, whether the
// new layout is baked, and whether the one on display is.
void MenuBuilder::merge(QMenu* menu, const MenuLayout& layout) {
    if (rewriteChangedEntries(menu, layout)) {
        pending_.reset();
        displayedBaked_ = layout.baked;
        if (afterMerge_ && menu->isVisible() && lastMergeReplanned_ > 0) {
            afterMerge_(menu);
        }
        return;
    }
    const std::vector<PlannedEntry> entries = plan(layout);
    lastMergeReplanned_ = static_cast<int>(entries.size());
    // Shape matters only while the menu is open. A closed menu goes to reconcile(), where rows may
    // be replaced and moved freely.
    const bool same = tracking_ && sameShape(menu, entries);
    // A baked layout is never held back: if its shape differs, the menu is reconciled even while
    // open.
    if (layout.baked) {
        if (same) {
            rewriteInPlace(menu, entries);
        } else {
            reconcile(menu, entries);
        }
        pending_.reset();
        displayedBaked_ = true;
    } else if (same) {
        rewriteInPlace(menu, entries);
        pending_.reset();
        displayedBaked_ = false;
    } else if (tracking_ && !displayedBaked_) {
        // Another shape while the user looks: keep every row where it is.
        rewriteUpdateBlock(menu, entries);
        rewriteSessionStatuses(menu, entries);
        // The menu now shows old rows with some new content, and the full layout waits for the
        // close. A further layout of another shape replaces this one, so only the latest is
        // merged.
        pending_ = layout;
    } else {
        // The menu is closed, or it is open on a baked layout that now gives way to one that is
        // not; either way the whole menu is reconciled at once.
        pending_.reset();
        reconcile(menu, entries);
        displayedBaked_ = false;
    }
    if (pending_) {
        // With a layout pending, the menu matches neither the old layout nor the new one.
        // Forgetting `shown_` makes the next merge plan every entry instead of comparing against a
        // layout that is not on display.
        shown_.reset();
    } else {
        shown_ = layout;
        shownMenu_ = menu;
    }
    if (afterMerge_ && menu->isVisible()) {
        afterMerge_(menu);
    }
}

} // namespace hearthmill
