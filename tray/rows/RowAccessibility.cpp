/*
 * Turns menus and their entries into accessible objects for assistive technology. A factory handed
 * to Qt makes one interface for each menu and one for each action in a menu; an entry in turn
 * makes interfaces for the buttons or spinner inside its row. Names, states and parts are not
 * stored: each question runs describe() again on the live action, so answers follow the row as it
 * is rewritten. The one thing remembered is the name last read, which lets announceChange() report
 * a rewrite once. Installation has to come before assistive technology first asks about a menu.
 */
#include "tray/rows/RowAccessibility.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QWidgetAction>
#include <QWindow>

#include <functional>
#include <variant>
#include <vector>

#include "tray/rows/AgentRowView.hpp"
#include "tray/rows/CliUpdateMenuItem.hpp"
#include "tray/rows/DeclarativeRows.hpp"
#include "tray/rows/DismissibleRowView.hpp"
#include "tray/rows/HandlerAction.hpp"
#include "tray/rows/RowStyle.hpp"
#include "tray/rows/StatusActionMenuItem.hpp"

namespace hearthmill::rows {

namespace {

// Inherits the call operators of several lambdas, so one object given to std::visit has an
// overload for each row type.
template <class... F> struct Overloaded : F... { using F::operator()...; };
// Lets the lambda types be deduced from the braces; closures have no names that could be written
// out as template arguments.
template <class... F> Overloaded(F...) -> Overloaded<F...>;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// Goes through std::string because spokenPhrase, which puts the parts together, works on those.
// Callers pass an empty string for a part that does not apply.
QString spoken(const QStringList& parts) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(parts.size()));
    for (const QString& part : parts) {
        texts.push_back(part.toStdString());
    }
    return text(spokenPhrase(texts));
}

// An action's text without its mnemonic marks ("&&" is a literal "&").
QString withoutMnemonics(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        // Skipping the mark and then copying what follows handles both uses: "&Open && close"
        // gives "Open & close". A lone "&" at the very end has nothing to mark and is kept.
        if (s.at(i) == u'&' && i + 1 < s.size()) {
            ++i;
        }
        out += s.at(i);
    }
    return out;
}

// A submenu's own action is associated with the menu that lists it, so this also finds the menu
// above a submenu. With several menus the first one found is taken; null means the action is in no
// menu.
QMenu* ownerMenu(const QAction* action) {
    for (QObject* owner : action->associatedObjects()) {
        if (auto* menu = qobject_cast<QMenu*>(owner)) {
            return menu;
        }
    }
    return nullptr;
}

// Null for native entries. Callers pass the result straight to dynamic_cast, which gives null for
// null, so they need no check of their own.
QWidget* rowOf(const QAction* action) {
    const auto* widgetAction = qobject_cast<const QWidgetAction*>(action);
    return widgetAction != nullptr ? widgetAction->defaultWidget() : nullptr;
}

// One part of an entry that a screen reader meets on its own: a row's
// target (button) or its "Connecting" spinner.
struct Part {
    QAccessible::Role role = QAccessible::Button;
    QString name;
    QString description;
    bool enabled = true;
    bool busy = false;
    // Where it sits in the row: x from the left, and width (-1: the rest).
    int left = 0;
    int width = -1;
    // Empty where there is nothing to press, as for the spinner; the part then offers no action.
    std::function<void()> press;
};

// What an entry says and holds.
struct Spoken {
    QAccessible::Role role = QAccessible::MenuItem;
    QString name;
    QString description;
    bool busy = false;
    // PartAccessible finds its part by position in this list, so the order matters: a part that
    // changes places is read through another interface.
    std::vector<Part> parts;
};

// A label set on the row wins over the general "Working"; a row with neither gives an empty
// string.
QString agentStatusSuffix(const AgentRow& row) {
    if (row.statusLabel) {
        return text(*row.statusLabel);
    }
    return row.isWorking() ? QStringLiteral("Working") : QString();
}

Spoken describeAgent(AgentRowView* view) {
    const AgentRow& row = view->row();
    const QString status = agentStatusSuffix(row);
    const QString harness = spoken({view->harnessToolTip(), status});
    const QString hearthmill = QStringLiteral("Open in Hearthmill: ") + text(row.hearthmill.title);
    // The press functions can outlive the row, which a refresh may destroy, so they hold a guarded
    // pointer and do nothing once it is null.
    const QPointer<AgentRowView> guard(view);
    Spoken s;
    // The entry speaks what Return opens; its buttons are both targets.
    s.name = row.harness ? harness : spoken({hearthmill, status});
    s.description = row.harness ? view->hearthmillToolTip() : QString();
    // Splits the row in two: the first button covers 0 up to this x, the second the last
    // edgeTarget pixels.
    const int edge = view->width() - edgeTarget;
    // Listed even when the row has no harness, disabled in that case, so that the second button
    // stays at index 1.
    s.parts.push_back(
        {QAccessible::Button, harness, QString(), row.harness.has_value(), false, 0, edge, [guard] {
             // The harness is checked again at the press, since a refresh may have taken it away
             // after the part was described.
             if (guard && guard->row().harness) {
                 guard->activate(false);
             }
         }});
    s.parts.push_back({QAccessible::Button, hearthmill, view->hearthmillToolTip(), true, false,
                       edge, edgeTarget, [guard] {
                           if (guard) {
                               guard->activate(true);
                           }
                       }});
    return s;
}

// The visitor needs an overload for every alternative of DeclarativeRow; a new row type without
// one does not compile.
QString contentText(const DeclarativeRow& row) {
    return std::visit(Overloaded{
                          // A mark that means something is read first, as it
                          // is drawn; a spinner drawn in its place is a part.
                          [](const StatusRow& r) {
                              return spoken({r.checking ? QString() : text(r.mark.spoken),
                                             text(r.title), text(r.subtitle.value_or(""))});
                          },
                          [](const ConnectionRow& r) {
                              return spoken({text(r.mark.spoken), text(r.name), text(r.state)});
                          },
                          [](const HeaderRow& r) {
                              return spoken({text(r.title), text(r.subtitle.value_or("")),
                                             text(r.trailing.value_or(""))});
                          },
                          [](const SectionLabel& r) { return text(r.title); },
                          [](const RepairContent& r) {
                              // The repair comes first, then each warning line in its order, all
                              // joined into one phrase.
                              QStringList lines{text(r.repair)};
                              for (const auto& line : r.warning) {
                                  lines << text(line);
                              }
                              return spoken(lines);
                          },
                      },
                      row);
}

Spoken describeDismissible(DismissibleRowView* view) {
    const QPointer<DismissibleRowView> guard(view);
    const int edge = view->width() - edgeTarget;
    Spoken s;
    // Built before the branch because a row without a repair speaks this part's name in its own.
    // It is then at index 0, and at index 1 behind a repair button.
    Part dismiss{QAccessible::Button,
                 text(view->dismiss().title),
                 view->dismissToolTip(),
                 view->canDismiss(),
                 false,
                 edge,
                 edgeTarget,
                 [guard] {
                     if (guard) {
                         guard->activate(true);
                     }
                 }};
    if (view->repair()) {
        // Return repairs, Alt+Return dismisses.
        s.name = spoken({view->repairToolTip()});
        s.description = view->dismissToolTip();
        s.parts.push_back({QAccessible::Button, s.name, QString(), view->repair()->isEnabled, false,
                           0, edge, [guard] {
                               if (guard) {
                                   guard->activate(false);
                               }
                           }});
    } else {
        // What the row says, then what Return does.
        s.name = spoken({contentText(view->drawnContent()), dismiss.name});
    }
    // Moved last: the branch above still reads dismiss.name.
    s.parts.push_back(std::move(dismiss));
    return s;
}

Spoken describeLabel(const DeclarativeRow& row) {
    Spoken s;
    s.role = QAccessible::StaticText;
    s.name = contentText(row);
    // While the status is being checked, contentText() leaves the mark out and the spinner part
    // stands in for it, so the row is not read with a stale mark.
    if (const auto* status = std::get_if<StatusRow>(&row); status != nullptr && status->checking) {
        s.busy = true;
        Part spinner;
        spinner.role = QAccessible::ProgressBar;
        spinner.name = QString::fromLatin1(connectingSpoken);
        spinner.busy = true;
        spinner.width = 24;
        s.parts.push_back(std::move(spinner));
    }
    return s;
}

// The order of the tests matters: separators first, then entries recognised by their row widget,
// then by their action class, and last the plain text. For a native entry the row is null and the
// three widget casts fall through.
Spoken describe(QAction* action) {
    Spoken s;
    if (action->isSeparator()) {
        s.role = QAccessible::Separator;
        return s;
    }
    QWidget* row = rowOf(action);
    if (auto* agent = dynamic_cast<AgentRowView*>(row)) {
        return describeAgent(agent);
    }
    if (auto* dismissible = dynamic_cast<DismissibleRowView*>(row)) {
        return describeDismissible(dismissible);
    }
    if (auto* label = dynamic_cast<DeclarativeRowView*>(row)) {
        return describeLabel(label->row());
    }
    if (auto* status = dynamic_cast<StatusActionMenuItem*>(action)) {
        s.name = status->spokenText();
        return s;
    }
    if (auto* update = dynamic_cast<CliUpdateMenuItem*>(action)) {
        // An update entry in another role falls through and is read by its text like a native one.
        if (update->role() == CliUpdateMenuItem::Role::notice) {
            s.name = spoken({text(update->model().title()), text(update->model().subtitle())});
            s.busy = update->model().phase == CliUpdate::Phase::installing;
            return s;
        }
    }
    // A native entry: its text, or the whole title when the text was cut.
    // A toggle is a check box: Qt 6.4's AT-SPI bridge has no check menu
    // item and drops the checkable state, so a menu item would never say
    // "not checked".
    if (action->isCheckable()) {
        s.role = QAccessible::CheckBox;
    }
    s.name = withoutMnemonics(action->text());
    // An action with no tool tip of its own answers with its text, so a title that really ends in
    // an ellipsis still reads as itself.
    if (s.name.endsWith(QStringLiteral("\u2026")) && !action->toolTip().isEmpty()) {
        s.name = action->toolTip();
    }
    // A picture that tells something (the paused badge) is read first, as
    // it is drawn.
    if (const auto* handler = dynamic_cast<const HandlerAction*>(action);
        handler != nullptr && !handler->iconSpoken().isEmpty()) {
        s.name = spoken({handler->iconSpoken(), s.name});
    }
    return s;
}

// Entries the keyboard reaches and Return chooses.
bool reached(QAccessible::Role role) {
    return role == QAccessible::MenuItem || role == QAccessible::CheckBox;
}

// actionGeometry() is relative to the menu, while assistive technology asks in screen coordinates,
// so the menu's top left corner on screen is added. An action in no menu gives an empty rectangle,
// which PartAccessible::rect() takes as having no place.
QRect globalGeometry(const QAction* action) {
    QMenu* menu = ownerMenu(action);
    if (menu == nullptr) {
        return {};
    }
    return menu->actionGeometry(const_cast<QAction*>(action))
        .translated(menu->mapToGlobal(QPoint()));
}

// Declared ahead because entries and parts refer to each other; the PartAccessible methods that
// call into an entry are defined after this class is complete.
class EntryAccessible;

// The entries whose interface exists, that is, that assistive technology
// has asked about. Never destroyed: Qt deletes the interfaces last of all,
// at exit.
QHash<const QAction*, EntryAccessible*>& knownEntries() {
    static auto* entries = new QHash<const QAction*, EntryAccessible*>();
    return *entries;
}

// A part of an entry, looked up afresh on every question so it follows the
// row as refreshes rewrite it.
class PartAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    PartAccessible(const EntryAccessible* entry, int index) : entry_(entry), index_(index) {}

    // Turns false when a refresh leaves the row with fewer parts, and true again if a part returns
    // at this index.
    bool isValid() const override { return part().has_value(); }
    // A part has no QObject behind it, which is why the entry recognises its parts by accessible
    // id and has to delete them itself.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const std::optional<Part> p = part();
        if (!p) {
            return {};
        }
        if (t == QAccessible::Name) {
            return p->name;
        }
        // A description that only repeats the name is left out, or the same words would be read
        // twice.
        if (t == QAccessible::Description && p->description != p->name) {
            return p->description;
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override {
        const std::optional<Part> p = part();
        return p ? p->role : QAccessible::NoRole;
    }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast to the second base has to happen before the pointer becomes void*: that base
        // lies at another address within the object.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        const std::optional<Part> p = part();
        return p && p->press ? QStringList{pressAction()} : QStringList{};
    }
    // Works on its own copy of the part, so the function being run stays alive even if the press
    // destroys the row. A disabled part still lists its action but does nothing here.
    void doAction(const QString& name) override {
        const std::optional<Part> p = part();
        if (p && p->enabled && p->press && name == pressAction()) {
            p->press();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    std::optional<Part> part() const;

    // Not owned. The entry's destructor deletes its parts, so this pointer holds as long as the
    // part does.
    const EntryAccessible* entry_;
    int index_;
};

// One menu entry: a menu item, a separator or a label, with its parts.
class EntryAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    explicit EntryAccessible(QAction* action) : action_(action), key_(action) {
        // Makes the entry known to announceChange(); entries nobody has asked about are never in
        // the table.
        knownEntries().insert(key_, this);
    }
    ~EntryAccessible() override {
        knownEntries().remove(key_);
        // Parts were registered without a QObject, so no object's end would remove them. They have
        // to go with the entry, as each holds a plain pointer to it.
        for (const QAccessible::Id id : parts_) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    QAction* action() const { return action_; }
    QMenu* menu() const { return action_ ? ownerMenu(action_) : nullptr; }
    // Describes the entry anew at each call and gives nothing once the action is gone or has left
    // its menu. A value here therefore also means that action_ and menu() are not null, which
    // text() and state() rely on.
    std::optional<Spoken> spokenNow() const {
        if (!isValid()) {
            return std::nullopt;
        }
        return describe(action_);
    }

    bool isValid() const override { return action_ && menu() != nullptr; }
    QObject* object() const override { return action_; }
    QWindow* window() const override {
        QMenu* m = menu();
        return m != nullptr ? m->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(menu());
    }
    int childCount() const override {
        if (!isValid()) {
            return 0;
        }
        // A submenu is the entry's single child and takes the place of any parts; child() and
        // indexOfChild() make the same choice.
        if (action_->menu<QMenu*>() != nullptr) {
            return 1;
        }
        return static_cast<int>(describe(action_).parts.size());
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        if (QMenu* submenu = action_->menu<QMenu*>()) {
            return QAccessible::queryAccessibleInterface(submenu);
        }
        auto& ids = parts_;
        // Parts are made on first demand, in order, so that parts_[i] always belongs to part i:
        // asking a new entry for child 1 makes 0 and 1. The list never shrinks; a row that loses a
        // part leaves an interface that reports itself invalid.
        while (static_cast<int>(ids.size()) <= index) {
            auto* part = new PartAccessible(this, static_cast<int>(ids.size()));
            ids.push_back(QAccessible::registerAccessibleInterface(part));
        }
        return QAccessible::accessibleInterface(ids[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) {
            return -1;
        }
        if (QMenu* submenu = action_ ? action_->menu<QMenu*>() : nullptr) {
            return child->object() == submenu ? 0 : -1;
        }
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            // The count is checked as well because parts_ may still hold interfaces for parts the
            // row no longer has; those give -1.
            if (parts_[i] == id && static_cast<int>(i) < childCount()) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c != nullptr && c->rect().contains(x, y)) {
                return c;
            }
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        const std::optional<Spoken> s = spokenNow();
        if (!s) {
            return {};
        }
        if (t == QAccessible::Name) {
            // Remembers what was read out, so takeNameChange() can tell whether the listener's
            // text is out of date.
            lastSpoken_ = s->name;
            return s->name;
        }
        if (t == QAccessible::Description) {
            return s->description;
        }
        if (t == QAccessible::Accelerator) {
            return action_->shortcut().toString(QKeySequence::NativeText);
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return action_ ? globalGeometry(action_) : QRect(); }
    QAccessible::Role role() const override {
        const std::optional<Spoken> s = spokenNow();
        return s ? s->role : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        const std::optional<Spoken> s = spokenNow();
        if (!s) {
            state.invalid = true;
            return state;
        }
        // Not null: spokenNow() gave a value, so the entry is in a menu.
        QMenu* m = menu();
        if (!m->isVisible() || !action_->isVisible()) {
            state.invisible = true;
        }
        state.busy = s->busy;
        // Labels and separators leave here without being focusable, checkable or disabled.
        if (!reached(s->role)) {
            // Labels and separators: read, never reached by the keyboard.
            state.readOnly = s->role == QAccessible::StaticText;
            return state;
        }
        if (!action_->isEnabled()) {
            state.disabled = true;
        } else {
            state.focusable = true;
        }
        // The menu itself keeps the keyboard focus; its active action is what counts as the
        // focused entry.
        if (m->activeAction() == action_) {
            state.focused = true;
        }
        state.checkable = action_->isCheckable();
        state.checked = action_->isChecked();
        state.hasPopup = action_->menu<QMenu*>() != nullptr;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        if (!reached(role())) {
            return {};
        }
        // An entry has one action, by kind: opening its submenu or being pressed. Labels and
        // separators have none.
        return {action_->menu<QMenu*>() != nullptr ? showMenuAction() : pressAction()};
    }
    void doAction(const QString& name) override {
        if (!isValid() || !action_->isEnabled()) {
            return;
        }
        QMenu* m = menu();
        // A submenu is asked for by making its entry the active one; nothing is triggered and no
        // menu is hidden.
        if (name == showMenuAction() && action_->menu<QMenu*>() != nullptr) {
            m->setActiveAction(action_);
        } else if (name == pressAction() && reached(role())) {
            // As Return would: rows pick their main target.
            if (auto* row = dynamic_cast<MenuRow*>(rowOf(action_))) {
                row->activate(false);
                return;
            }
            // Hiding a menu emits signals whose handlers may delete the action, so it is held by a
            // guarded pointer and checked again before the trigger.
            QPointer<QAction> chosen = action_;
            // Climbs from this menu through its parent widgets and hides every menu on the way, so
            // a choice in a submenu closes the ones above too. Other widgets are passed over.
            for (QWidget* w = m; w != nullptr; w = w->parentWidget()) {
                if (auto* open = qobject_cast<QMenu*>(w)) {
                    open->hide();
                }
            }
            if (chosen) {
                chosen->trigger();
            }
        }
    }
    QStringList keyBindingsForAction(const QString&) const override {
        if (!action_ || action_->shortcut().isEmpty()) {
            return {};
        }
        return {action_->shortcut().toString(QKeySequence::NativeText)};
    }

    // Whether the name differs from the one last read or announced.
    bool takeNameChange() {
        const std::optional<Spoken> s = spokenNow();
        if (!s || !lastSpoken_ || *lastSpoken_ == s->name) {
            return false;
        }
        lastSpoken_ = s->name;
        return true;
    }

  private:
    QPointer<QAction> action_;
    // The action's address as the key in knownEntries(). By the time the destructor runs, action_
    // may already be null, so the key is kept apart; it is compared and never dereferenced.
    const QAction* key_;
    // Mutable, like lastSpoken_, because Qt's questions are const methods and these fill in while
    // answering.
    mutable std::vector<QAccessible::Id> parts_;
    mutable std::optional<QString> lastSpoken_;
};

QWindow* PartAccessible::window() const {
    return entry_->window();
}

QAccessibleInterface* PartAccessible::parent() const {
    return const_cast<EntryAccessible*>(entry_);
}

std::optional<Part> PartAccessible::part() const {
    std::optional<Spoken> s = entry_->spokenNow();
    if (!s || index_ >= static_cast<int>(s->parts.size())) {
        return std::nullopt;
    }
    // Takes the one part out of a description made for this call; the rest is thrown away.
    return std::move(s->parts[static_cast<std::size_t>(index_)]);
}

QRect PartAccessible::rect() const {
    const std::optional<Part> p = part();
    const QRect whole = entry_->rect();
    if (!p || whole.isEmpty()) {
        return {};
    }
    // For an entry 300 wide whose left is at x 100, a part with left 20 and width -1 runs from x
    // 120 for 280; one with left 0 and width 24 covers the first 24. Height is always the whole
    // entry's.
    const int width = p->width < 0 ? whole.width() - p->left : p->width;
    return QRect(whole.left() + p->left, whole.top(), width, whole.height());
}

QAccessible::State PartAccessible::state() const {
    QAccessible::State state;
    const std::optional<Part> p = part();
    if (!p) {
        state.invalid = true;
        return state;
    }
    // Visibility is the entry's: a part cannot be seen when the menu is closed or the action
    // hidden.
    state.invisible = entry_->state().invisible;
    state.busy = p->busy;
    if (p->role == QAccessible::Button) {
        state.disabled = !p->enabled;
    }
    return state;
}

// A menu whose children are its entries, every one of them (Qt's own lists
// only those that are menu items).
class MenuAccessible final : public QAccessibleWidget {
  public:
    explicit MenuAccessible(QMenu* menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}

    QMenu* menu() const { return qobject_cast<QMenu*>(object()); }

    int childCount() const override { return static_cast<int>(menu()->actions().size()); }
    // The index is the position in actions(), with separators, labels and hidden actions counted,
    // so it agrees with childCount() and indexOfChild().
    QAccessibleInterface* child(int index) const override {
        const QList<QAction*> actions = menu()->actions();
        if (index < 0 || index >= actions.size()) {
            return nullptr;
        }
        return QAccessible::queryAccessibleInterface(actions.at(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) {
            return -1;
        }
        // A child that stands for no action casts to null, which is not in the list and gives -1.
        return static_cast<int>(menu()->actions().indexOf(qobject_cast<QAction*>(child->object())));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QAction* action = menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y)));
        // Separators are children by index but are not found by position.
        if (action == nullptr || action->isSeparator()) {
            return nullptr;
        }
        return QAccessible::queryAccessibleInterface(action);
    }
    QAccessibleInterface* focusChild() const override {
        QAction* active = menu()->activeAction();
        return active != nullptr ? QAccessible::queryAccessibleInterface(active) : nullptr;
    }
    QAccessibleInterface* parent() const override {
        // A submenu belongs to its entry in the menu above.
        if (isSubmenu()) {
            // The mirror of EntryAccessible::child(), which gives the submenu as its entry's
            // child; both directions have to agree for a tree walk to work.
            return QAccessible::queryAccessibleInterface(menu()->menuAction());
        }
        return QAccessibleWidget::parent();
    }
    // Qt's own answer comes first. An empty name falls back to the menu's title, then its window
    // title, and for a menu that is no submenu to the application's name.
    QString text(QAccessible::Text t) const override {
        QString own = QAccessibleWidget::text(t);
        if (!own.isEmpty() || t != QAccessible::Name) {
            return own;
        }
        if (!menu()->title().isEmpty()) {
            return menu()->title();
        }
        if (!menu()->windowTitle().isEmpty()) {
            return menu()->windowTitle();
        }
        // The tray's own menu, popped up from the icon: named by the app.
        return isSubmenu() ? QString() : QGuiApplication::applicationDisplayName();
    }

  private:
    bool isSubmenu() const {
        // Every QMenu has a menu action, even one popped up by itself; what makes it a submenu is
        // that another menu lists that action.
        QAction* entry = menu()->menuAction();
        QMenu* above = entry != nullptr ? ownerMenu(entry) : nullptr;
        return above != nullptr && above != menu();
    }
};

// Qt asks with the object's class name and then those of its base classes, so subclasses of QMenu
// and QAction arrive here too. Null leaves the object to Qt's other factories.
QAccessibleInterface* rowAccessibilityFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QMenu")) {
        if (auto* menu = qobject_cast<QMenu*>(object)) {
            return new MenuAccessible(menu);
        }
    }
    if (className == QLatin1String("QAction") || className == QLatin1String("QWidgetAction")) {
        auto* action = qobject_cast<QAction*>(object);
        // An action in no menu gets no interface from here, since EntryAccessible is valid just
        // while a menu holds its action.
        if (action != nullptr && ownerMenu(action) != nullptr) {
            return new EntryAccessible(action);
        }
    }
    return nullptr;
}

} // namespace

void announceChange(QAction* action) {
    // A plain lookup, so a refresh creates no interfaces for entries that were never asked about.
    // Call it after the row has its new content, as the name is worked out from the action at this
    // moment.
    EntryAccessible* entry = knownEntries().value(action, nullptr);
    if (entry != nullptr && entry->takeNameChange()) {
        QAccessibleEvent changed(entry, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void installRowAccessibility() {
    // The initializer of a local static runs on the first call alone, which keeps the factory from
    // being installed again.
    static const bool installed = [] {
        QAccessible::installFactory(rowAccessibilityFactory);
        return true;
    }();
    static_cast<void>(installed);
}

} // namespace hearthmill::rows
