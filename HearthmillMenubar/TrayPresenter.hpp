#pragma once

// The status item on a Linux desktop: a tray icon with a plain menu of
// actions, separators and submenus. Every entry carries its whole text and
// its trigger, so tray hosts that only relay text, enabled and check state
// (StatusNotifierItem over DBusMenu) offer the same menu as Qt's own popup.
// Main thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "MenuContent.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace hearthmill {

class StatusIcon;

class TrayPresenter final : public QObject, public MenuPresenter {
  public:
    // What the menu's entries and its opening and closing call; any may be
    // empty.
    struct Handlers {
        std::function<void(const MenuAction&)> perform;
        std::function<void()> menuWillOpen;
        std::function<void()> menuDidClose;
        std::function<void()> toggleLaunchAtLogin;
        std::function<void()> about;
        std::function<void()> quit;
    };

    // One entry of the plain menu.
    struct Entry {
        enum class Kind { action, separator, submenu };
        Kind kind = Kind::action;
        QString text;
        QString toolTip;
        bool enabled = false;
        bool checkable = false;
        bool checked = false;
        bool bold = false;
        std::function<void()> trigger;
        std::vector<Entry> children;
    };

    explicit TrayPresenter(std::string displayName,
                           const std::optional<std::string>& badgeLetter = std::nullopt,
                           QObject* parent = nullptr);
    ~TrayPresenter() override;
    TrayPresenter(const TrayPresenter&) = delete;
    TrayPresenter& operator=(const TrayPresenter&) = delete;

    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    void renderIcon(IconState state) override;
    void showMenu(const MenuContent& content) override;
    void openMenu() override;

    // The entries a content becomes, in menu order.
    std::vector<Entry> entries(const MenuContent& content) const;

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* systemTrayIcon() const { return tray_.get(); }

  private:
    struct Bound {
        std::function<void()> trigger;
        bool checked = false;
    };

    void sync(QMenu* menu, const std::vector<Entry>& entries);
    QAction* makeAction(QMenu* menu, Entry::Kind kind);
    void configure(QAction* action, const Entry& entry);
    void retire(QMenu* menu, QAction* action);
    void fire(QAction* action);
    void keepOnScreen();
    void watchForTray();

    std::string displayName_;
    Handlers handlers_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QTimer* trayWatch_ = nullptr;
    StatusIcon* icon_;
    std::unordered_map<QAction*, Bound> bound_;
};

} // namespace hearthmill
