#include "TrayPresenter.hpp"

#include <QAction>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

#include "IconRenderer.hpp"

namespace hearthmill {

namespace {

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

class EntryBuilder {
  public:
    EntryBuilder(QFontMetrics metrics, bool checking,
                 std::function<void(const MenuAction&)> perform)
        : metrics_(std::move(metrics)), checking_(checking), perform_(std::move(perform)) {}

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
                    entry.bold = true;
                    into.push_back(std::move(entry));
                },
                [&](const MenuItem::Section& v) { into.push_back(label(parts(oneLine(v.title)))); },
                [&](const MenuItem::Status& v) {
                    const bool spinning = checking_ && topLevel;
                    const QString mark = spinning ? QString::fromUtf8(checkingGlyph)
                                                  : QString::fromStdString(markGlyph(v.mark));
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
                    const AgentRow& r = v.row;
                    Parts text = parts(oneLine(r.hearthmill.title), r.statusLabel);
                    if (!r.statusLabel && r.isWorking()) {
                        text.push_back(QStringLiteral("Working"));
                    }
                    // The row's default: the agent in its harness, else in
                    // Hearthmill.
                    into.push_back(choosing(text, r.harness ? *r.harness : r.hearthmill));
                },
                [&](const MenuItem::Separator&) { into.push_back(separator()); },
            },
            item.value);
    }

    Entry command(const Parts& text, bool enabled, std::function<void()> trigger) const {
        Entry entry;
        entry.text = fitted(text);
        entry.toolTip = text.join(QString::fromUtf8(dash));
        entry.enabled = enabled;
        entry.trigger = std::move(trigger);
        return entry;
    }

  private:
    QString fitted(const Parts& text) const {
        QStringList out;
        for (const QString& part : text) {
            out.push_back(metrics_.elidedText(part, Qt::ElideRight, maxPartWidth));
        }
        return out.join(QString::fromUtf8(dash));
    }

    // An entry that only shows.
    Entry label(const Parts& text) const { return command(text, false, {}); }

    std::function<void()> performing(const MenuAction& action) const {
        return [perform = perform_, action] {
            if (perform) {
                perform(action);
            }
        };
    }

    Entry plainAction(const MenuAction& action) const {
        QString text = oneLine(action.title);
        if (action.badge && *action.badge == "paused") {
            text = QStringLiteral("[paused] ") + text;
        }
        return command(parts(text), action.isEnabled, performing(action));
    }

    // A row that does something: its text, then what choosing it does
    // (unless that only repeats the row's title).
    Entry choosing(const Parts& text, const MenuAction& action) const {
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

TrayPresenter::TrayPresenter(std::string displayName, const std::optional<std::string>& badgeLetter,
                             QObject* parent)
    : QObject(parent), displayName_(std::move(displayName)), menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()),
      icon_(new StatusIcon(
          badgeLetter, [this](const QIcon& icon) { tray_->setIcon(icon); }, this)) {
    menu_->setToolTipsVisible(true);
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { call(handlers_.menuWillOpen); });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] { call(handlers_.menuDidClose); });

    icon_->setState(IconState::unknown);
    tray_->setToolTip(QString::fromStdString(displayName_));
    // Always set: StatusNotifierItem hosts show only the context menu.
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible()) {
                    openMenu();
                }
            });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fputs("hearthmill-menubar: no system tray is available; the icon appears when one "
                   "starts.\n",
                   stderr);
        watchForTray();
    }
    tray_->show();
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
    if (!content.more->empty()) {
        more.children.push_back(separator());
    }
    more.children.insert(more.children.end(), appRows.begin(), appRows.end());
    list.push_back(std::move(more));
    return list;
}

void TrayPresenter::showMenu(const MenuContent& content) {
    sync(menu_.get(), entries(content));
    keepOnScreen();
}

void TrayPresenter::openMenu() {
    const QRect icon = tray_->geometry();
    menu_->popup(icon.isValid() ? icon.bottomLeft() : QCursor::pos());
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

// Qt re-lays out an open menu in place but does not move it: keep it inside
// the screen when it grew.
void TrayPresenter::keepOnScreen() {
    if (!menu_->isVisible() || menu_->screen() == nullptr) {
        return;
    }
    const QRect screen = menu_->screen()->availableGeometry();
    QRect geometry = menu_->geometry();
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
    if (geometry.topLeft() != menu_->geometry().topLeft()) {
        menu_->move(geometry.topLeft());
    }
}

} // namespace hearthmill
