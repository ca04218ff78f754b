#pragma once

// The status item on a Linux desktop: the rich menu of custom rows
// (MenuBuilder), shown by a QSystemTrayIcon on an XEmbed tray (both clicks),
// or, where the session bus has a StatusNotifierWatcher, our own status item
// with the host menu (StatusNotifierHost): the right click shows the host
// menu, a left click the rich one at the pointer where it can be placed and
// the host menu where it cannot (Wayland). A watcher that appears while our
// QSystemTrayIcon sits in no XEmbed tray (a login item started before the
// panel) moves the icon to our status item. Main thread only.

#include <QObject>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

#include "controller/MenuPresenter.hpp"
#include "tray/DesktopPalette.hpp"

class QDBusServiceWatcher;
class QMenu;
class QStyle;
class QSystemTrayIcon;
class QTimer;

namespace hearthmill {

class MenuBuilder;
class PlainMenu;
class StatusIcon;
class StatusNotifierHost;

class TrayPresenter final : public QObject, public MenuPresenter {
  public:
    // What the menu's entries and its opening and closing call; any may be
    // empty.
    struct Handlers {
        std::function<void(const MenuAction&)> perform;
        std::function<void()> menuWillOpen;
        std::function<void()> menuDidClose;
        // A host shows its menu without saying when it closes; `refreshed`
        // once the refresh this starts is in.
        std::function<void(std::function<void()> refreshed)> menuAboutToShow;
        std::function<void()> toggleLaunchAtLogin;
        std::function<void()> about;
        std::function<void()> quit;
    };

    // Who shows the icon and its menus.
    enum class Host { xembed, statusNotifier, wayland };

    explicit TrayPresenter(std::string displayName,
                           const std::optional<std::string>& badgeLetter = std::nullopt,
                           QObject* parent = nullptr);
    TrayPresenter(std::string displayName, Host host,
                  const std::optional<std::string>& badgeLetter = std::nullopt,
                  QObject* parent = nullptr);
    ~TrayPresenter() override;
    TrayPresenter(const TrayPresenter&) = delete;
    TrayPresenter& operator=(const TrayPresenter&) = delete;

    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    void renderIcon(IconState state) override;
    void showMenu(MenuLayout layout) override;
    void showMenuWhenSeen(std::function<MenuLayout()> layOut) override;
    void openMenu() override;

    // The rich menu, built from the last layout when it was not, and the
    // plain one (only where it stands in: Wayland).
    QMenu* menu();
    QMenu* plainMenu() const;
    const PlainMenu* plain() const { return plain_.get(); }
    // False where the host shows only its own menu: the rich one is then
    // neither built nor kept current.
    bool richMenuCanOpen() const;
    MenuBuilder& builder() const { return *builder_; }
    Host host() const { return host_; }
    // The host this session offers.
    static Host detectHost();
    // Opens the rich menu beside `anchor` (a tray icon's geometry or the
    // pointer), away from its panel, and keeps it there while it re-lays out.
    void openMenuAt(const QRect& anchor);
    // The XEmbed tray's icon; none on a StatusNotifierItem host.
    // Our status item; none on an XEmbed tray.
    StatusNotifierHost* statusNotifier() const { return sni_.get(); }

  private:
    void keepAnchored(QMenu* menu);
    void buildRichMenu();
    void releaseRichMenu();
    // The XEmbed icon's place on screen, else the pointer's.
    QRect iconAnchor() const;
    // Where `menu` goes against the anchor; none without a screen.
    std::optional<QRect> placement(QMenu* menu) const;
    void watchForTray();
    void activated(int reason);
    void startStatusNotifier();
    void startSystemTray();
    // Where the QSystemTrayIcon is not in a tray yet: docks it in one that has
    // appeared, or moves to our status item where a watcher has.
    void reconsiderHost();
    bool trayIconDocked() const;
    void moveToStatusNotifier();
    // The last layout, laid out now if it was not; none before the first.
    const MenuLayout* lastLayout();

    std::string displayName_;
    Handlers handlers_;
    Host host_;
    std::unique_ptr<QStyle> style_;
    std::unique_ptr<PlainMenu> plain_;
    std::unique_ptr<QMenu> richMenu_;
    std::unique_ptr<MenuBuilder> builder_;
    QRect anchor_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<StatusNotifierHost> sni_;
    QTimer* trayWatch_ = nullptr;
    QDBusServiceWatcher* watcherWatch_ = nullptr;
    // The last layout shown: for a status item that may take over from the
    // QSystemTrayIcon, and for the rich menu, built from it only while open.
    std::optional<MenuLayout> layout_;
    // Lays out the last menu, not laid out yet while nobody has seen it;
    // `layout_` is then out of date.
    std::function<MenuLayout()> layOut_;
    // The rich menu does not show the last layout yet.
    bool richStale_ = false;
    // The rich menu dark where the desktop's own menus are.
    DesktopPalette palette_;
    StatusIcon* icon_;
};

} // namespace hearthmill
