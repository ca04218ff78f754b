/*
 * Turns a menu layout into flat lists of text entries and keeps a live QMenu in step with them.
 * EntryBuilder maps each layout entry to display text, a tool tip and a trigger; PlainMenu then
 * writes the result onto the menu's QActions, reusing those whose kind still fits. A chosen action
 * is looked up in a table keyed by its pointer, so every step that creates, rewrites or removes an
 * action entry must update that table too. Layouts that would change the top-level length of an
 * open menu are held until it has closed, and only the newest is kept.
 */
#include "tray/PlainMenu.hpp"

#include <QAction>
#include <QMenu>
#include <QTimer>

namespace hearthmill {

namespace {

// Each part of an entry's text (title, subtitle, action) wider than this is
// cut with an ellipsis; the tool tip keeps the whole text.
constexpr int maxPartWidth = 400;
constexpr const char* dash = " \u2014 ";
constexpr const char* arrow = " \u2192 ";
constexpr const char* checkingGlyph = "\u25CB";

// One line of plain text: line breaks and tabs (QMenu's shortcut column)
// become spaces.
QString oneLine(const std::string& text) {
    // Swaps character for character, so the length stays the same and "\r\n" becomes two spaces.
    QString out = QString::fromStdString(text);
    for (QChar& c : out) {
        if (c == u'\n' || c == u'\r' || c == u'\t') {
            c = u' ';
        }
    }
    return out;
}

// The parts of an entry's text, in order.
using Parts = QStringList;

// Absent optional parts are dropped rather than left empty, so joining never yields two dashes in
// a row: title "a", no second part and third "b" give {"a", "b"}.
Parts parts(const QString& first, const std::optional<std::string>& second = std::nullopt,
            const std::optional<std::string>& third = std::nullopt) {
    Parts out{first};
    for (const auto* part : {&second, &third}) {
        if (*part) {
            out.push_back(oneLine(**part));
        }
    }
    return out;
}

PlainEntry separator() {
    PlainEntry entry;
    entry.kind = PlainEntry::Kind::separator;
    return entry;
}

// Maps layout entries to plain ones. It holds references, so it must not outlive the metrics and
// handlers it was given; the triggers it makes hold copies and may live on.
class EntryBuilder {
  public:
    EntryBuilder(const QFontMetrics& metrics, const PlainMenuHandlers& handlers)
        : metrics_(metrics), handlers_(handlers) {}

    // An agent adds two entries, every other role one. Submenus come back here for their children,
    // so nesting follows the layout's depth.
    void add(std::vector<PlainEntry>& into, const LayoutEntry& e) const {
        switch (e.role) {
        case EntryRole::updateNotice:
            into.push_back(row(parts(text(e.title), e.subtitle), e));
            return;
        case EntryRole::header: {
            // A label is disabled and has no trigger, so the header can't be chosen whatever the
            // layout entry says.
            PlainEntry entry = label(parts(text(e.title), e.subtitle, e.trailing));
            entry.bold = true;
            into.push_back(std::move(entry));
            return;
        }
        case EntryRole::section:
            into.push_back(label(parts(text(e.title))));
            return;
        case EntryRole::statusAction:
        case EntryRole::repair:
        case EntryRole::dismissible:
        case EntryRole::hostedStatus:
        case EntryRole::hostedConnection:
            into.push_back(row(statusParts(e), e));
            return;
        case EntryRole::submenu:
            into.push_back(submenu(e));
            return;
        case EntryRole::action:
        case EntryRole::updateLog: {
            // The prefix goes in front because elision cuts from the right: a long title loses its
            // end, not its paused mark.
            const QString title =
                (e.paused ? QStringLiteral("[paused] ") : QString()) + text(e.title);
            into.push_back(command(parts(title), e.enabled, performing(e.primary)));
            return;
        }
        case EntryRole::agent:
            agent(into, e);
            return;
        case EntryRole::separator:
            into.push_back(separator());
            return;
        case EntryRole::launchAtLogin: {
            PlainEntry login =
                command(parts(text(e.title)), e.enabled, handlers_.toggleLaunchAtLogin);
            // The check mark is copied from the layout. Choosing the entry only calls the handler;
            // the mark changes once a later layout says so.
            login.checkable = e.checkable;
            login.checked = e.checked;
            into.push_back(std::move(login));
            return;
        }
        case EntryRole::about:
            into.push_back(command(parts(text(e.title)), e.enabled, handlers_.about));
            return;
        case EntryRole::quit:
            into.push_back(command(parts(text(e.title)), e.enabled, handlers_.quit));
            return;
        }
    }

  private:
    static QString text(const std::string& s) { return oneLine(s); }

    // The checking glyph takes the place of the mark. A state joins the title in one part, as in
    // "x Relay: running" for mark "x", so the two are elided together, and the subtitle is then
    // left out.
    static Parts statusParts(const LayoutEntry& e) {
        const QString mark = e.checking ? QString::fromUtf8(checkingGlyph)
                                        : QString::fromStdString(e.mark ? e.mark->glyph : "");
        if (e.state) {
            return parts(mark + u' ' + text(e.title) + QStringLiteral(": ") + text(*e.state));
        }
        return parts(mark + u' ' + text(e.title), e.subtitle);
    }

    // A submenu gets no trigger. Without a tool tip of its own it stays empty here, and
    // configure() falls back to the shown text.
    PlainEntry submenu(const LayoutEntry& e) const {
        PlainEntry entry;
        entry.kind = PlainEntry::Kind::submenu;
        entry.text = fitted(parts(text(e.title)));
        entry.toolTip = e.toolTip ? text(*e.toolTip) : QString();
        entry.enabled = e.enabled;
        for (const auto& child : e.children) {
            add(entry.children, child);
        }
        return entry;
    }

    // Two entries: the agent in its harness (or its title alone when it has
    // none), then in Hearthmill.
    void agent(std::vector<PlainEntry>& into, const LayoutEntry& e) const {
        const Parts label = parts(text(e.title), e.statusLabel);
        // With two actions, the primary opens the harness and the secondary Hearthmill; with one,
        // the primary is Hearthmill's. An agent entry must therefore always carry a primary
        // action, since it is dereferenced either way.
        const MenuAction& hearthmill = e.secondary ? *e.secondary : *e.primary;
        if (e.secondary) {
            into.push_back(choosing(label, *e.primary, e.enabled));
        } else {
            // The local `label` hides the method of that name, hence `this->`.
            PlainEntry entry = this->label(label);
            entry.toolTip =
                QStringLiteral("This session cannot be opened in its harness on this computer.");
            into.push_back(std::move(entry));
        }
        // The leading em space indents this entry under the agent's own.
        PlainEntry open = command(parts(QStringLiteral("\u2003Open in Hearthmill")), e.enabled,
                                  performing(hearthmill));
        open.toolTip = QStringLiteral("Open in Hearthmill: ") + text(hearthmill.title);
        into.push_back(std::move(open));
    }

    // The entry shows the elided text while the tool tip gets the same parts uncut. An empty
    // trigger is allowed: choosing such an entry does nothing.
    PlainEntry command(const Parts& text, bool enabled, std::function<void()> trigger) const {
        PlainEntry entry;
        entry.text = fitted(text);
        entry.toolTip = text.join(QString::fromUtf8(dash));
        entry.enabled = enabled;
        entry.trigger = std::move(trigger);
        return entry;
    }

    // Parts are cut one by one, so a long title can't push out what follows: a 600 pixel title is
    // cut to fit 400, and a 100 pixel subtitle after it stays whole.
    QString fitted(const Parts& text) const {
        QStringList out;
        for (const QString& part : text) {
            out.push_back(metrics_.elidedText(part, Qt::ElideRight, maxPartWidth));
        }
        return out.join(QString::fromUtf8(dash));
    }

    // An entry that only shows.
    PlainEntry label(const Parts& text) const { return command(text, false, {}); }

    // The handler and the action are captured by value, because the trigger is called long after
    // the builder, and perhaps the layout, are gone.
    std::function<void()> performing(const std::optional<MenuAction>& action) const {
        if (!action) {
            return {};
        }
        return [perform = handlers_.perform, action = *action] {
            if (perform) {
                perform(action);
            }
        };
    }

    // A row that does something: its text, then what choosing it does
    // (unless that only repeats the row's title).
    PlainEntry choosing(const Parts& text, const MenuAction& action, bool enabled) const {
        // Parts {"Relay", "stopped"} with the action "Start" read "Relay — stopped → Start"; with
        // an action titled "Relay" the arrow and the title are left off, in the tool tip too.
        const QString title = oneLine(action.title);
        if (!text.isEmpty() && text.front() == title) {
            return command(text, enabled, performing(action));
        }
        PlainEntry entry;
        entry.text = fitted(text) + arrow + fitted(parts(title));
        entry.toolTip = text.join(QString::fromUtf8(dash)) + arrow + title;
        entry.enabled = enabled;
        entry.trigger = performing(action);
        return entry;
    }

    // Without a primary action the row becomes a disabled label, even if the layout entry is
    // enabled.
    PlainEntry row(const Parts& text, const LayoutEntry& e) const {
        return e.primary ? choosing(text, *e.primary, e.enabled) : label(text);
    }

    const QFontMetrics& metrics_;
    const PlainMenuHandlers& handlers_;
};

PlainEntry::Kind kindOf(const QAction* action) {
    if (action->isSeparator()) {
        return PlainEntry::Kind::separator;
    }
    return action->menu<QMenu*>() != nullptr ? PlainEntry::Kind::submenu : PlainEntry::Kind::action;
}

// '&' marks a mnemonic in a QAction's text.
QString escaped(const QString& text) {
    // "R&D" becomes "R&&D", which the menu shows as "R&D".
    QString out = text;
    out.replace(u'&', QStringLiteral("&&"));
    return out;
}

} // namespace

std::vector<PlainEntry> plainEntries(const MenuLayout& layout, const QFontMetrics& metrics,
                                     const PlainMenuHandlers& handlers) {
    const EntryBuilder builder(metrics, handlers);
    std::vector<PlainEntry> list;
    for (const LayoutEntry& entry : layout.entries) {
        builder.add(list, entry);
    }
    return list;
}

PlainMenu::PlainMenu(PlainMenuHandlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)), menu_(std::make_unique<QMenu>()) {
    menu_->setToolTipsVisible(true);
    // open_ follows the top-level menu alone; submenus aren't connected.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { open_ = true; });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
        open_ = false;
        // QMenu hides before it reports the chosen action. Waiting for the event loop lets fire()
        // find that action's trigger before a sync can retire it.
        QTimer::singleShot(0, this, [this] {
            // The menu may have been opened again before the timer ran; the layout then stays
            // pending until the next close.
            if (pending_ && !open_) {
                const MenuLayout layout = std::move(*pending_);
                // Moving from the optional's value leaves the optional engaged, so it has to be
                // reset by hand.
                pending_.reset();
                sync(menu_.get(), entries(layout));
            }
        });
    });
}

// Defined here because the header only declares QMenu, and unique_ptr needs the complete type to
// delete it.
PlainMenu::~PlainMenu() = default;

// Measures in the menu's own font, so the cuts fit what it draws.
std::vector<PlainEntry> PlainMenu::entries(const MenuLayout& layout) const {
    return plainEntries(layout, QFontMetrics(menu_->font()), handlers_);
}

void PlainMenu::show(const MenuLayout& layout) {
    std::vector<PlainEntry> list = entries(layout);
    // An equal length is safe to rewrite under the pointer, as positions stay put; otherwise this
    // layout replaces any that was already waiting.
    if (open_ && static_cast<qsizetype>(list.size()) != menu_->actions().size()) {
        pending_ = layout;
        return;
    }
    // Drops an older waiting layout, which would otherwise overwrite this newer one when the menu
    // closes.
    pending_.reset();
    sync(menu_.get(), list);
}

// Updates the menu position by position: an entry of the same kind is
// rewritten, so an open menu keeps its place and its highlight; others are
// replaced. Removed entries are deleted later, since the one being chosen
// may be among them.
void PlainMenu::sync(QMenu* menu, const std::vector<PlainEntry>& entries) {
    // A copy taken before any change, so `index` keeps pointing at the old actions while new ones
    // are inserted and old ones removed.
    const QList<QAction*> actions = menu->actions();
    qsizetype index = 0;
    for (const PlainEntry& entry : entries) {
        QAction* existing = index < actions.size() ? actions[index] : nullptr;
        QAction* action = existing;
        if (existing == nullptr || kindOf(existing) != entry.kind) {
            action = makeAction(menu, entry.kind);
            // Inserting before the old action and then retiring that one keeps the position. Past
            // the old end `existing` is null, and insertAction() appends.
            menu->insertAction(existing, action);
            if (existing != nullptr) {
                retire(menu, existing);
            }
        }
        configure(action, entry);
        if (entry.kind == PlainEntry::Kind::submenu) {
            sync(action->menu<QMenu*>(), entry.children);
        }
        ++index;
    }
    // Old actions beyond the new list: going from five entries to three retires the last two.
    for (; index < actions.size(); ++index) {
        retire(menu, actions[index]);
    }
}

QAction* PlainMenu::makeAction(QMenu* menu, PlainEntry::Kind kind) {
    switch (kind) {
    case PlainEntry::Kind::separator: {
        auto* action = new QAction(menu);
        action->setSeparator(true);
        return action;
    }
    case PlainEntry::Kind::submenu: {
        // The parent menu owns the submenu, and the submenu owns its menuAction(), which is what
        // gets inserted.
        auto* submenu = new QMenu(menu);
        submenu->setToolTipsVisible(true);
        return submenu->menuAction();
    }
    case PlainEntry::Kind::action: {
        auto* action = new QAction(menu);
        connect(action, &QAction::triggered, this, [this, action] { fire(action); });
        // Adds the table entry that fire() looks up; configure() fills in the trigger.
        bound_[action] = Bound{};
        return action;
    }
    }
    return nullptr;
}

// Sets every property, including those at their defaults, since a reused action still carries its
// previous entry's values.
void PlainMenu::configure(QAction* action, const PlainEntry& entry) {
    if (entry.kind == PlainEntry::Kind::separator) {
        return;
    }
    action->setText(escaped(entry.text));
    action->setToolTip(entry.toolTip.isEmpty() ? entry.text : entry.toolTip);
    action->setEnabled(entry.enabled);
    action->setCheckable(entry.checkable);
    // setChecked() may emit toggled() but not triggered(), so syncing the state never runs a
    // trigger.
    action->setChecked(entry.checked);
    if (action->font().bold() != entry.bold) {
        QFont font = action->font();
        font.setBold(entry.bold);
        action->setFont(font);
    }
    if (entry.kind == PlainEntry::Kind::action) {
        bound_[action] = Bound{entry.trigger, entry.checked};
    }
}

void PlainMenu::retire(QMenu* menu, QAction* action) {
    menu->removeAction(action);
    // The table is keyed by address, so a leftover key could later match a new action allocated at
    // the same place.
    bound_.erase(action);
    if (QMenu* submenu = action->menu<QMenu*>()) {
        const QList<QAction*> children = submenu->actions();
        // Children are retired too, to clear their table entries; deleting the submenu then takes
        // its own menuAction() with it.
        for (QAction* child : children) {
            retire(submenu, child);
        }
        submenu->deleteLater();
        return;
    }
    action->deleteLater();
}

void PlainMenu::fire(QAction* action) {
    const auto found = bound_.find(action);
    if (found == bound_.end()) {
        return;
    }
    // A copy, because the trigger may lead to show(), which can replace or erase the stored
    // function while it is running.
    const std::function<void()> trigger = found->second.trigger;
    if (trigger) {
        trigger();
    }
    // Qt flips a checkable entry when it is chosen; its state is the
    // content's to say.
    if (const auto again = bound_.find(action); again != bound_.end() && action->isCheckable()) {
        // Looked up afresh, since the trigger may have retired the action or brought a new checked
        // state.
        action->setChecked(again->second.checked);
    }
}

} // namespace hearthmill
