#include "tray/TrayPresenter.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

#include "controller/MenuLayout.hpp"
#include "tray/IconRenderer.hpp"
#include "tray/MenuBuilder.hpp"
#include "tray/MenuStyle.hpp"
#include "tray/TrayHost.hpp"

namespace hearthmill {

namespace {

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

// The plain menu's entries, drawn from the layout: it decides what each
// entry says and does; this only joins the texts into one line, elides them
// and wires the triggers.
class EntryBuilder {
  public:
    struct AppHandlers {
        std::function<void()> toggleLaunchAtLogin;
        std::function<void()> about;
        std::function<void()> quit;
    };

    EntryBuilder(QFontMetrics metrics, std::function<void(const MenuAction&)> perform,
                 AppHandlers app)
        : metrics_(std::move(metrics)), perform_(std::move(perform)), app_(std::move(app)) {}

    void add(std::vector<Entry>& into, const LayoutEntry& e) const {
        switch (e.role) {
        case EntryRole::updateNotice:
            into.push_back(row(parts(text(e.title), e.subtitle), e));
            return;
        case EntryRole::header: {
            Entry entry = label(parts(text(e.title), e.subtitle, e.trailing));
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
            Entry login = command(parts(text(e.title)), e.enabled, app_.toggleLaunchAtLogin);
            login.checkable = e.checkable;
            login.checked = e.checked;
            into.push_back(std::move(login));
            return;
        }
        case EntryRole::about:
            into.push_back(command(parts(text(e.title)), e.enabled, app_.about));
            return;
        case EntryRole::quit:
            into.push_back(command(parts(text(e.title)), e.enabled, app_.quit));
            return;
        }
    }

  private:
    static QString text(const std::string& s) { return oneLine(s); }

    static Parts statusParts(const LayoutEntry& e) {
        const QString mark = e.checking ? QString::fromUtf8(checkingGlyph)
                                        : QString::fromStdString(e.mark ? e.mark->glyph : "");
        if (e.state) {
            return parts(mark + u' ' + text(e.title) + QStringLiteral(": ") + text(*e.state));
        }
        return parts(mark + u' ' + text(e.title), e.subtitle);
    }

    Entry submenu(const LayoutEntry& e) const {
        Entry entry;
        entry.kind = Entry::Kind::submenu;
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
    void agent(std::vector<Entry>& into, const LayoutEntry& e) const {
        const Parts label = parts(text(e.title), e.statusLabel);
        const MenuAction& hearthmill = e.secondary ? *e.secondary : *e.primary;
        if (e.secondary) {
            into.push_back(choosing(label, *e.primary, e.enabled));
        } else {
            Entry entry = this->label(label);
            entry.toolTip =
                QStringLiteral("This session cannot be opened in its harness on this computer.");
            into.push_back(std::move(entry));
        }
        Entry open = command(parts(QStringLiteral("\u2003Open in Hearthmill")), e.enabled,
                             performing(hearthmill));
        open.toolTip = QStringLiteral("Open in Hearthmill: ") + text(hearthmill.title);
        into.push_back(std::move(open));
    }

    Entry command(const Parts& text, bool enabled, std::function<void()> trigger) const {
        Entry entry;
        entry.text = fitted(text);
        entry.toolTip = text.join(QString::fromUtf8(dash));
        entry.enabled = enabled;
        entry.trigger = std::move(trigger);
        return entry;
    }

    QString fitted(const Parts& text) const {
        QStringList out;
        for (const QString& part : text) {
            out.push_back(metrics_.elidedText(part, Qt::ElideRight, maxPartWidth));
        }
        return out.join(QString::fromUtf8(dash));
    }

    // An entry that only shows.
    Entry label(const Parts& text) const { return command(text, false, {}); }

    std::function<void()> performing(const std::optional<MenuAction>& action) const {
        if (!action) {
            return {};
        }
        return [perform = perform_, action = *action] {
            if (perform) {
                perform(action);
            }
        };
    }

    // A row that does something: its text, then what choosing it does
    // (unless that only repeats the row's title).
    Entry choosing(const Parts& text, const MenuAction& action, bool enabled) const {
        const QString title = oneLine(action.title);
        if (!text.isEmpty() && text.front() == title) {
            return command(text, enabled, performing(action));
        }
        Entry entry;
        entry.text = fitted(text) + arrow + fitted(parts(title));
        entry.toolTip = text.join(QString::fromUtf8(dash)) + arrow + title;
        entry.enabled = enabled;
        entry.trigger = performing(action);
        return entry;
    }

    Entry row(const Parts& text, const LayoutEntry& e) const {
        return e.primary ? choosing(text, *e.primary, e.enabled) : label(text);
    }

    QFontMetrics metrics_;
    std::function<void(const MenuAction&)> perform_;
    AppHandlers app_;
};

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

TrayPresenter::Host TrayPresenter::detectHost() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        return Host::wayland;
    }
    switch (detectTrayHost()) {
    case TrayHostKind::statusNotifierItem:
        return Host::statusNotifier;
    case TrayHostKind::xembed:
    case TrayHostKind::none:
        return Host::xembed;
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
    MenuBuilder::AppRows appRows;
    appRows.toggleLaunchAtLogin = [this] { call(handlers_.toggleLaunchAtLogin); };
    appRows.about = [this] { call(handlers_.about); };
    appRows.quit = [this] { call(handlers_.quit); };
    builder_ = std::make_unique<MenuBuilder>(
        displayName_,
        [this](const MenuAction& action) {
            const auto perform = handlers_.perform;
            if (perform) {
                perform(action);
            }
        },
        std::move(appRows));
    builder_->setAfterMerge([this](QMenu* menu) { keepAnchored(menu); });

    for (QMenu* menu : {menu_.get(), richMenu_.get()}) {
        connect(menu, &QMenu::aboutToShow, this, [this] { call(handlers_.menuWillOpen); });
        connect(menu, &QMenu::aboutToHide, this, [this] { call(handlers_.menuDidClose); });
    }
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { plainOpen_ = true; });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
        plainOpen_ = false;
        QTimer::singleShot(0, this, [this] {
            if (plainPending_ && !plainOpen_) {
                const MenuLayout layout = std::move(*plainPending_);
                plainPending_.reset();
                sync(menu_.get(), entries(layout));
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

std::vector<TrayPresenter::Entry> TrayPresenter::entries(const MenuLayout& layout) const {
    EntryBuilder::AppHandlers app;
    app.toggleLaunchAtLogin = [this] { call(handlers_.toggleLaunchAtLogin); };
    app.about = [this] { call(handlers_.about); };
    app.quit = [this] { call(handlers_.quit); };
    const EntryBuilder builder(
        QFontMetrics(menu_->font()),
        [this](const MenuAction& action) {
            const auto perform = handlers_.perform;
            if (perform) {
                perform(action);
            }
        },
        std::move(app));
    std::vector<Entry> list;
    for (const LayoutEntry& entry : layout.entries) {
        builder.add(list, entry);
    }
    return list;
}

void TrayPresenter::showMenu(const MenuLayout& layout) {
    builder_->render(richMenu_.get(), layout);
    syncPlain(layout);
}

// The plain menu is rewritten position by position; while it is open a
// layout of another length waits for it to close, so no entry takes
// another's place under the pointer.
void TrayPresenter::syncPlain(const MenuLayout& layout) {
    std::vector<Entry> list = entries(layout);
    if (plainOpen_ && static_cast<qsizetype>(list.size()) != menu_->actions().size()) {
        plainPending_ = layout;
        return;
    }
    plainPending_.reset();
    sync(menu_.get(), list);
}

void TrayPresenter::openMenu() {
    const QRect icon = tray_->geometry();
    openMenuAt(icon.isValid() && !icon.isEmpty() ? icon : QRect(QCursor::pos(), QSize(1, 1)));
}

void TrayPresenter::openMenuAt(const QRect& anchor) {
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
    const QList<QAction*> actions = menu->actions();
    qsizetype index = 0;
    for (const Entry& entry : entries) {
        QAction* existing = index < actions.size() ? actions[index] : nullptr;
        QAction* action = existing;
        if (existing == nullptr || kindOf(existing) != entry.kind) {
            action = makeAction(menu, entry.kind);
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
        bound_[action] = Bound{entry.trigger, entry.checked};
    }
}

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
    if (menu != richMenu_.get() || !menu->isVisible() || menu->screen() == nullptr) {
        return;
    }
    const QRect screen = menu->screen()->availableGeometry();
    QSize size = menu->sizeHint().boundedTo(screen.size());
    if (menu->size() != size) {
        menu->resize(size);
    }
    QRect geometry(QPoint(anchor_.left(), anchor_.bottom() + 1), size);
    if (anchor_.isValid() && geometry.bottom() > screen.bottom() &&
        anchor_.top() - size.height() >= screen.top()) {
        geometry.moveBottom(anchor_.top() - 1);
    }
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
