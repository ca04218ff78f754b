#pragma once

// Our status item as org.kde.StatusNotifierItem on the session bus, under
// its own name org.kde.StatusNotifierItem-<pid>-<n>, registered with the
// StatusNotifierWatcher (again whenever a watcher appears). It gives hosts
// the icon by name and as pixmaps, the title, the menu's object path and
// whether a left click shows the menu. Main thread only.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>

#include <functional>

#include "tray/StatusNotifierTypes.hpp"

class QDBusServiceWatcher;

namespace hearthmill {

// What the item shows for an icon state: a theme icon name that hosts which
// recolour icons use, and the drawn pictures for the others.
struct ExportedIcon {
    QString name;
    // Where hosts find `name` when it is not in the data directories.
    QString themePath;
    QList<QImage> images;
    bool operator==(const ExportedIcon&) const = default;
};

class StatusNotifierItem final : public QDBusVirtualObject {
  public:
    struct Handlers {
        // A primary click where the item is not a menu, at the pointer.
        std::function<void(QPoint)> activate;
        std::function<void(QPoint)> secondaryActivate;
        // The host asks us to show the context menu ourselves.
        std::function<void(QPoint)> contextMenu;
    };

    static const QString objectPath;

    StatusNotifierItem(QDBusConnection bus, QString id, QString title, QString menuPath,
                       QObject* parent = nullptr);
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // The bus name we own; empty when it could not be taken.
    const QString& serviceName() const { return serviceName_; }
    // A watcher accepted the item.
    bool isRegistered() const { return registered_; }

    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }
    void setIcon(const ExportedIcon& icon);
    void setToolTip(const QString& title);
    void setItemIsMenu(bool itemIsMenu);
    bool itemIsMenu() const { return itemIsMenu_; }
    // The point of the last click a host reported, if any.
    const QPoint& lastClick() const { return lastClick_; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // Whether the session bus has a StatusNotifierWatcher.
    static bool watcherPresent(const QDBusConnection& bus);

  private:
    void registerWithWatcher();
    QVariantMap properties() const;
    void emitSignal(const char* name, const QVariantList& arguments = {});

    QDBusConnection bus_;
    QString id_;
    QString title_;
    QString menuPath_;
    QString serviceName_;
    QString toolTip_;
    ExportedIcon icon_;
    bool itemIsMenu_ = false;
    bool objectRegistered_ = false;
    bool registered_ = false;
    QPoint lastClick_;
    Handlers handlers_;
    QDBusServiceWatcher* watcher_ = nullptr;
};

} // namespace hearthmill
