/*
 * Shows one menu content in two Qt menus behind a tray icon: a rich one drawn by MenuBuilder and a
 * plain one made of text entries. showMenu feeds both: builder_ renders the rich menu, while the
 * content becomes Entry values that sync writes onto the plain menu's actions. A chosen plain
 * entry finds its trigger in bound_, keyed by its action. A click on the icon opens the rich menu
 * at an anchor, and keepAnchored holds it there as its content changes. Handlers are looked up at
 * each call, so they may be set after construction.
 */
#include "TrayPresenter.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

#include "IconRenderer.hpp"
#include "MenuBuilder.hpp"
#include "MenuStyle.hpp"

namespace hearthmill {

namespace {

// Joins several lambdas into one visitor, so std::visit picks the branch by the alternative's
// type. An alternative that no branch accepts fails to compile.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

using Entry = TrayPresenter::Entry;

// Each part of an entry's text (title, subtitle, action) wider than this is
// cut with an ellipsis; the tool tip keeps the whole text.
constexpr int maxPartWidth = 400;
constexpr int trayWatchMilliseconds = 3000;
constexpr const char* dash = " \u2014 ";
constexpr const char* arrow = " \u2192 ";
constexpr const char* checkingGlyph = "\u25CB";
// How long a popup may take to appear before the plain menu stands in.
constexpr int popupCheckMilliseconds = 250;

// One line of plain text: line breaks and tabs (QMenu's shortcut column)
// become spaces.
QString oneLine(const std::string& text) {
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

// The first part is used as given, so callers pass it through oneLine themselves; the optional
// ones are flattened here. An absent part leaves no gap: a title and a trailing text without a
// subtitle give two parts, not three.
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

Entry separator() {
    Entry entry;
    entry.kind = Entry::Kind::separator;
    return entry;
}

// Turns menu items into entries without touching any QMenu. The triggers it makes hold their own
// copies of the handler and the action, so entries may outlive both the builder and the content.
class EntryBuilder {
  public:
    EntryBuilder(QFontMetrics metrics, bool checking,
                 std::function<void(const MenuAction&)> perform)
        : metrics_(std::move(metrics)), checking_(checking), perform_(std::move(perform)) {}

    // Appends to a list instead of returning an entry, because one item can become two: a failed
    // update adds its log entry and an agent adds its Hearthmill entry. topLevel is false for the
    // children of a submenu and for everything under More.
    void add(std::vector<Entry>& into, const MenuItem& item, bool topLevel) const {
        std::visit(
            Overloaded{
                [&](const MenuItem::Update& v) {
                    const CliUpdate& u = v.update;
                    const Parts text = u.subtitle().empty()
                                           ? parts(oneLine(u.title()))
                                           : parts(oneLine(u.title()), u.subtitle());
                    if (u.canStart()) {
                        into.push_back(choosing(text, u.action()));
                    } else {
                        into.push_back(label(text));
                    }
                    // Only the menu's own rows expand into the log entry.
                    if (u.phase == CliUpdate::Phase::failed && topLevel) {
                        const MenuAction log("View update log", MenuVerb::File{u.logPath});
                        into.push_back(plainAction(log));
                    }
                },
                [&](const MenuItem::Header& v) {
                    Entry entry = label(parts(oneLine(v.title), v.subtitle, v.trailing));
                    // The entry is disabled like other labels, so bold type is what sets a header
                    // apart.
                    entry.bold = true;
                    into.push_back(std::move(entry));
                },
                [&](const MenuItem::Section& v) { into.push_back(label(parts(oneLine(v.title)))); },
                [&](const MenuItem::Status& v) {
                    // Rows inside submenus keep their own marks and actions during a check; only
                    // the menu's own status rows switch to the checking glyph.
                    const bool spinning = checking_ && topLevel;
                    const QString mark = spinning ? QString::fromUtf8(checkingGlyph)
                                                  : QString::fromStdString(markGlyph(v.mark));
                    // Mark and title form a single part, so they share one width limit and are cut
                    // together.
                    const Parts text = parts(mark + u' ' + oneLine(v.title), v.subtitle);
                    // While checking, status rows only show.
                    into.push_back(spinning ? label(text) : row(text, v.action, v.dismiss));
                },
                [&](const MenuItem::Connection& v) {
                    const Parts text =
                        parts(QString::fromStdString(markGlyph(v.mark)) + u' ' + oneLine(v.name) +
                              QStringLiteral(": ") + oneLine(v.state));
                    into.push_back(row(text, v.action, v.dismiss));
                },
                [&](const MenuItem::Submenu& v) {
                    Entry entry;
                    entry.kind = Entry::Kind::submenu;
                    entry.text = fitted(parts(oneLine(v.title)));
                    entry.toolTip = oneLine(v.title);
                    entry.enabled = true;
                    for (const auto& child : v.items) {
                        add(entry.children, child, false);
                    }
                    into.push_back(std::move(entry));
                },
                [&](const MenuItem::Action& v) { into.push_back(plainAction(v.action)); },
                [&](const MenuItem::Agent& v) {
                    // Two entries: the agent in its harness (or its title
                    // alone when it has none), then in Hearthmill.
                    const AgentRow& r = v.row;
                    // A status label from the row wins. "Working" is added only when the row has
                    // no label and reports that it is working.
                    Parts text = parts(oneLine(r.hearthmill.title), r.statusLabel);
                    if (!r.statusLabel && r.isWorking()) {
                        text.push_back(QStringLiteral("Working"));
                    }
                    if (r.harness) {
                        into.push_back(choosing(text, *r.harness));
                    } else {
                        Entry entry = label(text);
                        entry.toolTip = QStringLiteral(
                            "This session cannot be opened in its harness on this computer.");
                        into.push_back(std::move(entry));
                    }
                    // The leading em space indents this entry beneath the agent's first one. Its
                    // tool tip names the agent, since the entry's text is the same for all of
                    // them.
                    Entry open = command(parts(QStringLiteral("\u2003Open in Hearthmill")),
                                         r.hearthmill.isEnabled, performing(r.hearthmill));
                    open.toolTip =
                        QStringLiteral("Open in Hearthmill: ") + oneLine(r.hearthmill.title);
                    into.push_back(std::move(open));
                },
                [&](const MenuItem::Separator&) { into.push_back(separator()); },
            },
            item.value);
    }

    // The visible text is cut part by part, while the tool tip joins the uncut parts. The kind
    // stays at its default, action, even for labels, which are just disabled entries without a
    // trigger.
    Entry command(const Parts& text, bool enabled, std::function<void()> trigger) const {
        Entry entry;
        entry.text = fitted(text);
        entry.toolTip = text.join(QString::fromUtf8(dash));
        entry.enabled = enabled;
        entry.trigger = std::move(trigger);
        return entry;
    }

  private:
    // Each part has its own limit, so a long title cannot push the subtitle out of view. Three
    // long parts may thus take up to three times 400 pixels, plus the dashes between them.
    QString fitted(const Parts& text) const {
        QStringList out;
        for (const QString& part : text) {
            out.push_back(metrics_.elidedText(part, Qt::ElideRight, maxPartWidth));
        }
        return out.join(QString::fromUtf8(dash));
    }

    // An entry that only shows.
    Entry label(const Parts& text) const { return command(text, false, {}); }

    // Captures copies of both the handler and the action, because the trigger runs long after this
    // builder is gone. An empty handler makes the trigger do nothing.
    std::function<void()> performing(const MenuAction& action) const {
        return [perform = perform_, action] {
            if (perform) {
                perform(action);
            }
        };
    }

    Entry plainAction(const MenuAction& action) const {
        QString text = oneLine(action.title);
        // A plain entry has no place for a badge, so this one is written into the text itself.
        if (action.badge && *action.badge == "paused") {
            text = QStringLiteral("[paused] ") + text;
        }
        return command(parts(text), action.isEnabled, performing(action));
    }

    // A row that does something: its text, then what choosing it does
    // (unless that only repeats the row's title).
    Entry choosing(const Parts& text, const MenuAction& action) const {
        // Only the first part is compared. With the parts "Sync" and "2 files", an action titled
        // "Sync" gives "Sync — 2 files", while one titled "Retry" gives "Sync — 2 files → Retry".
        const QString title = oneLine(action.title);
        if (!text.isEmpty() && text.front() == title) {
            return command(text, action.isEnabled, performing(action));
        }
        Entry entry;
        entry.text = fitted(text) + arrow + fitted(parts(title));
        entry.toolTip = text.join(QString::fromUtf8(dash)) + arrow + title;
        entry.enabled = action.isEnabled;
        entry.trigger = performing(action);
        return entry;
    }

    // An entry has one trigger, so the action takes precedence and dismiss is offered only when
    // there is no action. With neither, the row is a disabled label.
    Entry row(const Parts& text, const std::optional<MenuAction>& action,
              const std::optional<MenuAction>& dismiss) const {
        if (action) {
            return choosing(text, *action);
        }
        if (dismiss) {
            return choosing(text, *dismiss);
        }
        return label(text);
    }

    QFontMetrics metrics_;
    bool checking_;
    std::function<void(const MenuAction&)> perform_;
};

// Reads back the kind that makeAction built, which lets sync decide whether an existing action can
// be rewritten in place.
Entry::Kind kindOf(const QAction* action) {
    if (action->isSeparator()) {
        return Entry::Kind::separator;
    }
    return action->menu<QMenu*>() != nullptr ? Entry::Kind::submenu : Entry::Kind::action;
}

// '&' marks a mnemonic in a QAction's text.
QString escaped(const QString& text) {
    QString out = text;
    out.replace(u'&', QStringLiteral("&&"));
    return out;
}

template <class F> void call(const F& function) {
    // A copy: the handler may replace what holds it.
    const F copy = function;
    if (copy) {
        copy();
    }
}

} // namespace

// Wayland is tested first, so a Wayland session counts as such even when a watcher is registered
// on the bus. xembed is the answer when no other test matches, including when the session bus
// cannot be reached.
TrayPresenter::Host TrayPresenter::detectHost() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        return Host::wayland;
    }
    // Qt docks into a StatusNotifierItem host whenever a watcher is on the
    // session bus.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() != nullptr &&
        bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        return Host::statusNotifier;
    }
    return Host::xembed;
}

TrayPresenter::TrayPresenter(std::string displayName, const std::optional<std::string>& badgeLetter,
                             QObject* parent)
    : TrayPresenter(std::move(displayName), detectHost(), badgeLetter, parent) {}

TrayPresenter::TrayPresenter(std::string displayName, Host host,
                             const std::optional<std::string>& badgeLetter, QObject* parent)
    : QObject(parent), displayName_(std::move(displayName)), host_(host),
      style_(std::make_unique<MenuStyle>()), menu_(std::make_unique<QMenu>()),
      richMenu_(std::make_unique<QMenu>()), tray_(std::make_unique<QSystemTrayIcon>()),
      icon_(new StatusIcon(
          badgeLetter, [this](const QIcon& icon) { tray_->setIcon(icon); }, this)) {
    menu_->setToolTipsVisible(true);
    // Scrolls instead of splitting into columns when taller than the screen.
    richMenu_->setStyle(style_.get());
    // These callbacks read launchAtLogin_ and handlers_ when they run, not now, since both are
    // filled in later by showMenu and setHandlers.
    MenuBuilder::AppRows appRows;
    appRows.launchAtLoginEnabled = [this] { return launchAtLogin_; };
    appRows.toggleLaunchAtLogin = [this] { call(handlers_.toggleLaunchAtLogin); };
    appRows.about = [this] { call(handlers_.about); };
    appRows.quit = [this] { call(handlers_.quit); };
    builder_ = std::make_unique<MenuBuilder>(
        displayName_,
        [this](const MenuAction& action) {
            // Called through a copy, since the handler may lead to setHandlers replacing the
            // original while it is still running.
            const auto perform = handlers_.perform;
            if (perform) {
                perform(action);
            }
        },
        std::move(appRows));
    builder_->setAfterMerge([this](QMenu* menu) { keepAnchored(menu); });

    for (QMenu* menu : {menu_.get(), richMenu_.get()}) {
        // Slots run in the order they were connected, so menuWillOpen is called before plainOpen_
        // turns true. Content that the handler shows at once can therefore still change the plain
        // menu's length before it appears. Keep these connections ahead of the two below.
        connect(menu, &QMenu::aboutToShow, this, [this] { call(handlers_.menuWillOpen); });
        connect(menu, &QMenu::aboutToHide, this, [this] { call(handlers_.menuDidClose); });
    }
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { plainOpen_ = true; });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
        plainOpen_ = false;
        // Waiting content is applied one event loop turn later, not while the menu is still
        // closing. plainOpen_ is tested again because the menu may have been reopened by then, in
        // which case the content goes on waiting.
        QTimer::singleShot(0, this, [this] {
            if (plainPending_ && !plainOpen_) {
                const MenuContent content = std::move(*plainPending_);
                plainPending_.reset();
                sync(menu_.get(), entries(content));
            }
        });
    });

    icon_->setState(IconState::unknown);
    tray_->setToolTip(QString::fromStdString(displayName_));
    // Always set: StatusNotifierItem hosts show only the context menu, and
    // only as text.
    tray_->setContextMenu(host_ == Host::xembed ? richMenu_.get() : menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fputs("hearthmill-menubar: no system tray is available; the icon appears when one "
                   "starts.\n",
                   stderr);
        watchForTray();
    }
    tray_->show();
}

void TrayPresenter::activated(int reason) {
    // Only a plain click counts here. A click while either menu is showing is ignored, so the two
    // are not opened on top of each other by this path.
    if (reason != QSystemTrayIcon::Trigger || richMenu_->isVisible() || menu_->isVisible()) {
        return;
    }
    switch (host_) {
    case Host::xembed:
        openMenu();
        return;
    case Host::statusNotifier:
        openMenuAt(QRect(QCursor::pos(), QSize(1, 1)));
        return;
    case Host::wayland: {
        // A popup without a parent window may not be placeable here: when
        // the rich menu does not appear, the plain one stands in, so a click
        // never does nothing.
        openMenuAt(QRect(QCursor::pos(), QSize(1, 1)));
        QTimer::singleShot(popupCheckMilliseconds, this, [this] {
            if (!richMenu_->isVisible() && !menu_->isVisible()) {
                menu_->popup(QCursor::pos());
            }
        });
        return;
    }
    }
}

TrayPresenter::~TrayPresenter() = default;

// Started by the constructor when no tray is found. The timer belongs to this object and stops
// itself at the first tray it sees.
void TrayPresenter::watchForTray() {
    trayWatch_ = new QTimer(this);
    connect(trayWatch_, &QTimer::timeout, this, [this] {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            trayWatch_->stop();
            // Showing again docks the icon in the tray that has appeared.
            tray_->hide();
            tray_->show();
        }
    });
    trayWatch_->start(trayWatchMilliseconds);
}

void TrayPresenter::renderIcon(IconState state) {
    icon_->setState(state);
}

// The app's own rows are built once and placed in one of two spots. Without a More list they
// follow the items after a separator, so three single-entry items give 3 + 1 + 4 = 8 entries. With
// one, they close the More submenu, and those three items give 3 + 1 = 4 entries at the top level.
std::vector<TrayPresenter::Entry> TrayPresenter::entries(const MenuContent& content) const {
    const EntryBuilder builder(QFontMetrics(menu_->font()), content.checking,
                               [this](const MenuAction& action) {
                                   const auto perform = handlers_.perform;
                                   if (perform) {
                                       perform(action);
                                   }
                               });
    std::vector<Entry> list;
    for (const auto& item : content.items) {
        builder.add(list, item, true);
    }

    const QString name = oneLine(content.displayName);
    std::vector<Entry> appRows;
    // The check mark comes from the content, not from Qt's own toggling; fire puts it back to this
    // value after a click.
    Entry login = builder.command(parts(QStringLiteral("Launch at Login")), true,
                                  [this] { call(handlers_.toggleLaunchAtLogin); });
    login.checkable = true;
    login.checked = content.launchAtLogin;
    appRows.push_back(std::move(login));
    appRows.push_back(separator());
    appRows.push_back(builder.command(parts(QStringLiteral("About ") + name), true,
                                      [this] { call(handlers_.about); }));
    appRows.push_back(builder.command(parts(QStringLiteral("Quit ") + name), true,
                                      [this] { call(handlers_.quit); }));

    if (!content.more) {
        list.push_back(separator());
        list.insert(list.end(), appRows.begin(), appRows.end());
        return list;
    }
    Entry more;
    more.kind = Entry::Kind::submenu;
    more.text = QStringLiteral("More");
    more.enabled = true;
    for (const auto& item : *content.more) {
        builder.add(more.children, item, false);
    }
    // An empty More list gets no separator, since the submenu would otherwise begin with one.
    if (!content.more->empty()) {
        more.children.push_back(separator());
    }
    more.children.insert(more.children.end(), appRows.begin(), appRows.end());
    list.push_back(std::move(more));
    return list;
}

void TrayPresenter::showMenu(const MenuContent& content) {
    // Stored before rendering, because the builder's launch-at-login row asks for it through
    // appRows.
    launchAtLogin_ = content.launchAtLogin;
    builder_->render(richMenu_.get(), content);
    syncPlain(content);
}

// The plain menu is rewritten position by position; while it is open a
// content of another length waits for it to close, so no entry takes
// another's place under the pointer.
void TrayPresenter::syncPlain(const MenuContent& content) {
    std::vector<Entry> list = entries(content);
    // Only the top level is counted. An open menu of 8 actions takes new content of 8 entries at
    // once, while content of 9 waits for the menu to close; a submenu whose length changes does
    // not cause a wait.
    if (plainOpen_ && static_cast<qsizetype>(list.size()) != menu_->actions().size()) {
        plainPending_ = content;
        return;
    }
    // This content is newer than whatever was waiting, so the waiting content must not overwrite
    // it when the menu closes.
    plainPending_.reset();
    sync(menu_.get(), list);
}

void TrayPresenter::openMenu() {
    const QRect icon = tray_->geometry();
    // Some hosts do not tell where the icon is and leave the geometry empty. A one-pixel rectangle
    // at the pointer then serves as the anchor.
    openMenuAt(icon.isValid() && !icon.isEmpty() ? icon : QRect(QCursor::pos(), QSize(1, 1)));
}

void TrayPresenter::openMenuAt(const QRect& anchor) {
    // Set before the popup, since keepAnchored measures from it now and again after each later
    // merge. Polishing first applies the style, so that the size is worked out with it. The popup
    // position is a first guess, which keepAnchored then corrects.
    anchor_ = anchor;
    richMenu_->ensurePolished();
    richMenu_->popup(anchor.bottomLeft());
    keepAnchored(richMenu_.get());
}

// Updates the menu position by position: an entry of the same kind is
// rewritten, so an open menu keeps its place and its highlight; others are
// replaced. Removed entries are deleted later, since the one being chosen
// may be among them.
void TrayPresenter::sync(QMenu* menu, const std::vector<Entry>& entries) {
    // A copy of the list, so inserting and removing below does not shift the indexes. For a menu
    // of action, separator, action and the entries action, submenu: the first is rewritten, a
    // submenu is inserted before the separator, which is retired, and the last action is retired
    // by the closing loop.
    const QList<QAction*> actions = menu->actions();
    qsizetype index = 0;
    for (const Entry& entry : entries) {
        QAction* existing = index < actions.size() ? actions[index] : nullptr;
        QAction* action = existing;
        if (existing == nullptr || kindOf(existing) != entry.kind) {
            action = makeAction(menu, entry.kind);
            // With no existing action at this position the pointer is null, and Qt then appends.
            menu->insertAction(existing, action);
            if (existing != nullptr) {
                retire(menu, existing);
            }
        }
        configure(action, entry);
        if (entry.kind == Entry::Kind::submenu) {
            sync(action->menu<QMenu*>(), entry.children);
        }
        ++index;
    }
    for (; index < actions.size(); ++index) {
        retire(menu, actions[index]);
    }
}

// For a submenu the result is the QMenu's own menuAction, which belongs to that submenu. This is
// why retire deletes the submenu rather than the action. New actions get an empty binding here,
// which configure fills in.
QAction* TrayPresenter::makeAction(QMenu* menu, Entry::Kind kind) {
    switch (kind) {
    case Entry::Kind::separator: {
        auto* action = new QAction(menu);
        action->setSeparator(true);
        return action;
    }
    case Entry::Kind::submenu: {
        auto* submenu = new QMenu(menu);
        submenu->setToolTipsVisible(true);
        return submenu->menuAction();
    }
    case Entry::Kind::action: {
        auto* action = new QAction(menu);
        connect(action, &QAction::triggered, this, [this, action] { fire(action); });
        bound_[action] = Bound{};
        return action;
    }
    }
    return nullptr;
}

void TrayPresenter::configure(QAction* action, const Entry& entry) {
    if (entry.kind == Entry::Kind::separator) {
        return;
    }
    action->setText(escaped(entry.text));
    // Without a tool tip of its own an entry shows its text. Tool tips have no mnemonics, so '&'
    // is not doubled here.
    action->setToolTip(entry.toolTip.isEmpty() ? entry.text : entry.toolTip);
    action->setEnabled(entry.enabled);
    action->setCheckable(entry.checkable);
    action->setChecked(entry.checked);
    if (action->font().bold() != entry.bold) {
        QFont font = action->font();
        font.setBold(entry.bold);
        action->setFont(font);
    }
    if (entry.kind == Entry::Kind::action) {
        // Replaces the whole binding, so a reused action does not keep the trigger of the entry
        // that stood here before.
        bound_[action] = Bound{entry.trigger, entry.checked};
    }
}

// Dropping the binding at once means a late signal from a removed action finds nothing in fire.
// Submenus are emptied recursively, since bindings left for their children would keep pointers to
// deleted actions as keys.
void TrayPresenter::retire(QMenu* menu, QAction* action) {
    menu->removeAction(action);
    bound_.erase(action);
    if (QMenu* submenu = action->menu<QMenu*>()) {
        const QList<QAction*> children = submenu->actions();
        for (QAction* child : children) {
            retire(submenu, child);
        }
        submenu->deleteLater();
        return;
    }
    action->deleteLater();
}

void TrayPresenter::fire(QAction* action) {
    const auto found = bound_.find(action);
    if (found == bound_.end()) {
        return;
    }
    // Copied because the trigger may rebuild the menu, and with it replace or erase this binding
    // while it runs.
    const std::function<void()> trigger = found->second.trigger;
    if (trigger) {
        trigger();
    }
    // Qt flips a checkable entry when it is chosen; its state is the
    // content's to say.
    if (const auto again = bound_.find(action); again != bound_.end() && action->isCheckable()) {
        action->setChecked(again->second.checked);
    }
}

// Qt re-lays out an open menu in place but does not move it: put it back
// against its anchor (below it, or above it when the anchor is low on the
// screen), inside the screen.
void TrayPresenter::keepAnchored(QMenu* menu) {
    // The builder reports merges for the menus it handles, but only the visible rich menu has an
    // anchor to return to.
    if (menu != richMenu_.get() || !menu->isVisible() || menu->screen() == nullptr) {
        return;
    }
    const QRect screen = menu->screen()->availableGeometry();
    QSize size = menu->sizeHint().boundedTo(screen.size());
    if (menu->size() != size) {
        menu->resize(size);
    }
    // QRect's bottom is its last row, hence the + 1. Take a screen of rows 0 to 1079, an anchor of
    // rows 1000 to 1023 and a menu 300 high. Below the anchor it would end at row 1323, past the
    // screen, and 1000 - 300 = 700 leaves room above, so it moves to rows 700 to 999.
    QRect geometry(QPoint(anchor_.left(), anchor_.bottom() + 1), size);
    if (anchor_.isValid() && geometry.bottom() > screen.bottom() &&
        anchor_.top() - size.height() >= screen.top()) {
        geometry.moveBottom(anchor_.top() - 1);
    }
    // When neither side of the anchor has room, the menu is pushed back inside and may cover the
    // anchor. The size was limited to the screen above, so these moves can always bring it fully
    // into view.
    if (geometry.right() > screen.right()) {
        geometry.moveRight(screen.right());
    }
    if (geometry.bottom() > screen.bottom()) {
        geometry.moveBottom(screen.bottom());
    }
    if (geometry.left() < screen.left()) {
        geometry.moveLeft(screen.left());
    }
    if (geometry.top() < screen.top()) {
        geometry.moveTop(screen.top());
    }
    if (geometry.topLeft() != menu->pos()) {
        menu->move(geometry.topLeft());
    }
}

} // namespace hearthmill
