#pragma once

// Our status item on a StatusNotifierItem host: the item, its host menu
// (the layout as plain entries, cut to the screen) and what a click does.
// Where the rich menu cannot be placed as a popup at the icon (a Wayland
// session, native or through Xwayland: no icon geometry, and a menu without
// a parent window becomes a toplevel there) the item is a menu, so a left
// click shows the host menu; elsewhere a left click asks for the rich menu.
// Main thread only.

#include <QDBusConnection>
#include <QObject>
#include <QPoint>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "controller/HostMenu.hpp"
#include "tray/DBusMenuExporter.hpp"
#include "tray/StatusNotifierItem.hpp"

namespace hearthmill {

class StatusNotifierHost final : public QObject {
  public:
    struct Handlers {
        std::function<void(const MenuAction&)> perform;
        std::function<void()> toggleLaunchAtLogin;
        std::function<void()> about;
        std::function<void()> quit;
        // The host's own menu: shown (no close will follow; `refreshed`
        // once the opening refresh is in), opened, closed.
        std::function<void(std::function<void()> refreshed)> menuAboutToShow;
        std::function<void()> menuWillOpen;
        std::function<void()> menuDidClose;
        // A left click where the item is not a menu: the rich menu, there.
        std::function<void(QPoint)> showRichMenu;
    };

    static const QString menuPath;

    StatusNotifierHost(const QDBusConnection& bus, const QString& id, const QString& title,
                       bool itemIsMenu, QObject* parent = nullptr);
    ~StatusNotifierHost() override;
    StatusNotifierHost(const StatusNotifierHost&) = delete;
    StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }
    void showMenu(const MenuLayout& layout);
    void setIcon(const ExportedIcon& icon) { item_->setIcon(icon); }

    StatusNotifierItem& item() const { return *item_; }
    DBusMenuExporter& exporter() const { return *exporter_; }
    bool itemIsMenu() const { return item_->itemIsMenu(); }

    // Where the rich menu cannot be placed at the icon.
    static bool sessionNeedsItemIsMenu();

  private:
    void activate(const HostMenuEntry& entry);
    DBusMenuExporter::EntryIcon iconOf(const HostMenuEntry& entry);
    std::size_t capacity() const;

    Handlers handlers_;
    std::unique_ptr<DBusMenuExporter> exporter_;
    std::unique_ptr<StatusNotifierItem> item_;
    std::map<std::string, DBusMenuExporter::EntryIcon> icons_;
};

} // namespace hearthmill
