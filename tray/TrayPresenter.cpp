#include "tray/TrayPresenter.hpp"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <cstdint>
#include <cstdio>

#include "platform/MemoryRelease.hpp"
#include "tray/IconRenderer.hpp"
#include "tray/MenuBuilder.hpp"
#include "tray/MenuPlacement.hpp"
#include "tray/MenuStyle.hpp"
#include "tray/PlainMenu.hpp"
#include "tray/StatusIconExport.hpp"
#include "tray/StatusNotifierHost.hpp"
#include "tray/TrayHost.hpp"

namespace hearthmill {

namespace {

// Polling runs only when no tray was available at start; reconsiderHost stops it once the icon has
// a place.
constexpr int trayWatchMilliseconds = 3000;

// The X window QSystemTrayIcon docks in an XEmbed tray, found by the name
// Qt gives it; 0 while it has none. Never creates one.
std::uint32_t xembedIconWindow() {
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle() != nullptr &&
            window->objectName() == QLatin1String("QSystemTrayIconSysWindow")) {
            return static_cast<std::uint32_t>(window->winId());
        }
    }
    return 0;
}

// Guards each handler call: a handler may be empty, and invoking an empty std::function throws.
// The local copy stays alive until the call returns, even if setHandlers runs inside it.
template <class F, class... Args> void call(const F& function, const Args&... args) {
    // A copy: the handler may replace what holds it.
    const F copy = function;
    if (copy) {
        copy(args...);
    }
}

} // namespace

// The order decides. A watcher on the session bus wins even under Wayland, so Host::wayland means
// a Wayland session without one. Finding no tray at all still yields xembed, whose QSystemTrayIcon
// then waits for a tray.
TrayPresenter::Host TrayPresenter::detectHost() {
    if (StatusNotifierItem::watcherPresent(QDBusConnection::sessionBus())) {
        return Host::statusNotifier;
    }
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
      style_(std::make_unique<MenuStyle>()), richMenu_(std::make_unique<QMenu>()),
      icon_(new StatusIcon(
          badgeLetter,
          [this](const TrayIconExport& icon) {
              if (tray_) {
                  tray_->setIcon(icon.icon());
              }
              if (sni_) {
                  sni_->setIcon(exportedIcon(icon));
              }
          },
          this)) {
    // Only menus this host can show are built and kept current: the plain
    // menu where a popup may not be placeable (Wayland); our status item
    // exports the host menu itself; an XEmbed tray shows the rich menu alone.
    if (host_ == Host::wayland) {
        PlainMenuHandlers plain;
        plain.perform = [this](const MenuAction& action) { call(handlers_.perform, action); };
        plain.toggleLaunchAtLogin = [this] { call(handlers_.toggleLaunchAtLogin); };
        plain.about = [this] { call(handlers_.about); };
        plain.quit = [this] { call(handlers_.quit); };
        plain_ = std::make_unique<PlainMenu>(std::move(plain), this);
    }
    // Scrolls instead of splitting into columns when taller than the screen.
    richMenu_->setStyle(style_.get());
    richMenu_->installEventFilter(new MenuEdgeGuard(this));
    MenuBuilder::AppRows appRows;
    appRows.toggleLaunchAtLogin = [this] { call(handlers_.toggleLaunchAtLogin); };
    appRows.about = [this] { call(handlers_.about); };
    appRows.quit = [this] { call(handlers_.quit); };
    builder_ = std::make_unique<MenuBuilder>(
        displayName_, [this](const MenuAction& action) { call(handlers_.perform, action); },
        std::move(appRows));
    builder_->setAfterMerge([this](QMenu* menu) { keepAnchored(menu); });

    for (QMenu* menu : {plainMenu(), richMenu_.get()}) {
        if (menu == nullptr) {
            continue;
        }
        connect(menu, &QMenu::aboutToShow, this, [this] { call(handlers_.menuWillOpen); });
        connect(menu, &QMenu::aboutToHide, this, [this] { call(handlers_.menuDidClose); });
    }
    // The rich menu's rows exist only while it is open: built as it is about
    // to show (before it measures itself), deleted once it has closed. Built
    // after the opening's own refresh, which is often drawn at once from the
    // snapshot, so the menu opens on it.
    connect(richMenu_.get(), &QMenu::aboutToShow, this, [this] { buildRichMenu(); });
    // After the chosen entry has run, and before a refresh held back while
    // the menu was open would be built into the closed menu.
    connect(richMenu_.get(), &QMenu::aboutToHide, this,
            [this] { QTimer::singleShot(0, this, [this] { releaseRichMenu(); }); });
    builder_->observeTracking(richMenu_.get());

    if (host_ == Host::statusNotifier) {
        startStatusNotifier();
    } else {
        startSystemTray();
    }
    icon_->watchPanel([this] { return tray_ ? xembedIconWindow() : 0U; },
                      [this](const PanelAppearance& panel) { palette_.follow(panel.appsDark); });
    renderIcon(IconState::unknown);
    if (tray_) {
        tray_->show();
    }
}

void TrayPresenter::startStatusNotifier() {
    icon_->setDrawsPixmaps(true);
    const QString id = QGuiApplication::desktopFileName().isEmpty()
                           ? QCoreApplication::applicationName()
                           : QGuiApplication::desktopFileName();
    sni_ = std::make_unique<StatusNotifierHost>(QDBusConnection::sessionBus(), id,
                                                QString::fromStdString(displayName_),
                                                StatusNotifierHost::sessionNeedsItemIsMenu());
    StatusNotifierHost::Handlers handlers;
    handlers.perform = [this](const MenuAction& action) { call(handlers_.perform, action); };
    handlers.toggleLaunchAtLogin = [this] { call(handlers_.toggleLaunchAtLogin); };
    handlers.about = [this] { call(handlers_.about); };
    handlers.quit = [this] { call(handlers_.quit); };
    handlers.menuAboutToShow = [this](std::function<void()> refreshed) {
        const auto handler = handlers_.menuAboutToShow;
        if (handler) {
            handler(std::move(refreshed));
        } else {
            refreshed();
        }
    };
    handlers.menuWillOpen = [this] { call(handlers_.menuWillOpen); };
    handlers.menuDidClose = [this] { call(handlers_.menuDidClose); };
    handlers.showRichMenu = [this](QPoint at) {
        if (!richMenu_->isVisible()) {
            openMenuAt(QRect(at, QSize(1, 1)));
        }
    };
    sni_->setHandlers(std::move(handlers));
}

void TrayPresenter::startSystemTray() {
    icon_->setDrawsPixmaps(false);
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setToolTip(QString::fromStdString(displayName_));
    // Always set: a tray that shows only the context menu still shows ours.
    tray_->setContextMenu(host_ == Host::xembed ? richMenu_.get() : plain_->menu());
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fputs("hearthmill-menubar: no system tray is available; the icon appears when one "
                   "starts.\n",
                   stderr);
        watchForTray();
    }
    // Shown once it has its first icon (Qt warns of a tray icon without one).
    watcherWatch_ = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                            QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcherWatch_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                if (!newOwner.isEmpty()) {
                    reconsiderHost();
                }
            });
}

// An available tray is not enough: an icon whose geometry has zero width or height counts as
// undocked.
bool TrayPresenter::trayIconDocked() const {
    if (!tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return false;
    }
    const QRect geometry = tray_->geometry();
    return geometry.isValid() && !geometry.isEmpty();
}

// Runs on each poll and when a StatusNotifierWatcher gains an owner. A docked icon stays where it
// is even if a watcher exists; next comes the move to our status item, and last docking in a new
// tray. After a move tray_ is null and the call does nothing.
void TrayPresenter::reconsiderHost() {
    if (!tray_) {
        return;
    }
    if (trayIconDocked()) {
        if (trayWatch_ != nullptr) {
            trayWatch_->stop();
        }
        return;
    }
    if (detectHost() == Host::statusNotifier) {
        moveToStatusNotifier();
        return;
    }
    // trayWatch_ exists only when no tray was available at start, so an icon first shown into a
    // present tray is not hidden and shown again.
    if (trayWatch_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable()) {
        trayWatch_->stop();
        // Showing again docks the icon in the tray that has appeared.
        tray_->hide();
        tray_->show();
    }
}

void TrayPresenter::moveToStatusNotifier() {
    if (trayWatch_ != nullptr) {
        trayWatch_->stop();
    }
    if (watcherWatch_ != nullptr) {
        watcherWatch_->deleteLater();
        watcherWatch_ = nullptr;
    }
    // Gone before our item appears: a host shows one icon.
    tray_->hide();
    tray_.reset();
    host_ = Host::statusNotifier;
    std::fputs("hearthmill-menubar: a status notifier host has appeared; the icon moves there.\n",
               stderr);
    startStatusNotifier();
    if (const auto exported = icon_->exported()) {
        sni_->setIcon(exportedIcon(*exported));
    }
    if (const MenuLayout* last = lastLayout()) {
        sni_->showMenu(*last);
    }
}

const MenuLayout* TrayPresenter::lastLayout() {
    if (layOut_) {
        const auto layOut = std::move(layOut_);
        layOut_ = nullptr;
        layout_ = layOut();
    }
    return layout_ ? &*layout_ : nullptr;
}

void TrayPresenter::activated(int reason) {
    if (reason == QSystemTrayIcon::Context && host_ == Host::xembed && richMenu_->isVisible()) {
        // Qt has just shown it at the pointer, over the icon where it is
        // taller than the room above a bottom panel: beside the icon instead,
        // as a left click opens it.
        anchor_ = iconAnchor();
        keepAnchored(richMenu_.get());
        return;
    }
    if (reason != QSystemTrayIcon::Trigger || richMenu_->isVisible() ||
        (plain_ && plain_->menu()->isVisible())) {
        return;
    }
    switch (host_) {
    case Host::xembed:
        openMenu();
        return;
    case Host::statusNotifier:
        openMenuAt(QRect(QCursor::pos(), QSize(1, 1)));
        return;
    case Host::wayland:
        // A menu of ours without a parent window would open as a toplevel
        // window here; the host shows the context menu.
        return;
    }
}

// Defined here because the unique_ptr members need complete types, which the header only
// forward-declares.
TrayPresenter::~TrayPresenter() = default;

void TrayPresenter::watchForTray() {
    trayWatch_ = new QTimer(this);
    connect(trayWatch_, &QTimer::timeout, this, [this] { reconsiderHost(); });
    trayWatch_->start(trayWatchMilliseconds);
}

QMenu* TrayPresenter::plainMenu() const {
    return plain_ ? plain_->menu() : nullptr;
}

bool TrayPresenter::richMenuCanOpen() const {
    // A host that takes the item for its menu never asks for ours.
    return !(sni_ && sni_->itemIsMenu());
}

void TrayPresenter::renderIcon(IconState state) {
    icon_->setState(state);
}

void TrayPresenter::showMenuWhenSeen(std::function<MenuLayout()> layOut) {
    const bool rich = richMenuCanOpen();
    const bool seen = sni_ || plain_ || (rich && (richMenu_->isVisible() || builder_->tracking()));
    if (seen || !(tray_ || rich)) {
        showMenu(layOut());
        return;
    }
    // Only a closed rich menu, or a status item that may take over, would
    // show it: laid out when either does.
    layout_.reset();
    layOut_ = std::move(layOut);
    if (rich) {
        richStale_ = true;
    }
}

void TrayPresenter::showMenu(MenuLayout layout) {
    layOut_ = nullptr;
    const bool rich = richMenuCanOpen();
    // Kept (taken over) where a closed rich menu or a later status item may
    // need it, else only passed on.
    std::optional<MenuLayout> passed;
    if (tray_ || rich) {
        layout_ = std::move(layout);
    } else {
        layout_.reset();
        passed = std::move(layout);
    }
    const MenuLayout& shown = layout_ ? *layout_ : *passed;
    if (rich) {
        // An open menu is merged at once; a closed one waits for its opening.
        if (richMenu_->isVisible() || builder_->tracking()) {
            richStale_ = false;
            builder_->render(richMenu_.get(), shown);
        } else {
            richStale_ = true;
        }
    }
    if (sni_) {
        sni_->showMenu(shown);
    } else if (plain_) {
        plain_->show(shown);
    }
}

QMenu* TrayPresenter::menu() {
    buildRichMenu();
    return richMenu_.get();
}

void TrayPresenter::buildRichMenu() {
    if (!richStale_) {
        return;
    }
    const MenuLayout* last = lastLayout();
    if (last == nullptr) {
        return;
    }
    richStale_ = false;
    builder_->render(richMenu_.get(), *last);
}

// A closed menu's rows, their texts and pictures are memory nobody looks
// at; building them again at the next opening takes well under a frame.
void TrayPresenter::releaseRichMenu() {
    if (richMenu_->isVisible() || builder_->tracking() || richMenu_->actions().isEmpty()) {
        return;
    }
    builder_->release(richMenu_.get());
    richStale_ = layout_.has_value() || layOut_ != nullptr;
    platform::releaseFreedMemory();
}

void TrayPresenter::openMenu() {
    if (sni_ && sni_->itemIsMenu()) {
        // Only the host can open its menu; a menu of ours would be a window.
        return;
    }
    // Without an icon of known place (a status item is told only where it
    // was clicked), the menu reopens where it last opened: the pointer is on
    // one of its rows by now, far from the panel.
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    const bool iconKnown = icon.isValid() && !icon.isEmpty();
    openMenuAt(!iconKnown && anchor_.isValid() ? QRect(anchor_) : iconAnchor());
}

QRect TrayPresenter::iconAnchor() const {
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    return icon.isValid() && !icon.isEmpty() ? icon : QRect(QCursor::pos(), QSize(1, 1));
}

void TrayPresenter::openMenuAt(const QRect& anchor) {
    anchor_ = anchor;
    richMenu_->ensurePolished();
    // Shown where it stays: over the anchor, even for a moment, the release
    // of the opening click would land on it. Measured with its rows.
    buildRichMenu();
    const std::optional<QRect> place = placement(richMenu_.get());
    richMenu_->popup(place ? place->topLeft() : anchor.bottomLeft());
    keepAnchored(richMenu_.get());
}

std::optional<QRect> TrayPresenter::placement(QMenu* menu) const {
    QScreen* screen = QGuiApplication::screenAt(anchor_.center());
    if (screen == nullptr) {
        screen = menu->screen();
    }
    if (screen == nullptr) {
        return std::nullopt;
    }
    return placeMenu(anchor_, menu->sizeHint(), screen->geometry(), screen->availableGeometry());
}

// Qt re-lays out an open menu in place but does not move it: put it back
// beside its anchor, at the size that fits there.
void TrayPresenter::keepAnchored(QMenu* menu) {
    if (menu != richMenu_.get() || !menu->isVisible()) {
        return;
    }
    const std::optional<QRect> place = placement(menu);
    if (!place) {
        return;
    }
    if (menu->size() != place->size()) {
        menu->resize(place->size());
    }
    if (menu->pos() != place->topLeft()) {
        menu->move(place->topLeft());
    }
}

} // namespace hearthmill
