/*
 * Joins the exported menu and the status item into one tray icon, and routes what the host reports
 * to the handlers set by the owner. A layout passed to showMenu is cut to the number of entries
 * the screen can hold and handed to the exporter, which calls back here for each entry's icon and
 * for activations. Clicks on the item itself ask for the rich menu, unless the item is a menu.
 * Handlers are looked up when an event arrives, so they can be set after construction or replaced
 * later.
 */
#include "tray/StatusNotifierHost.hpp"

#include <QBuffer>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include <cstdlib>
#include <string_view>

#include "tray/rows/AgentRowView.hpp"

namespace hearthmill {

namespace {

constexpr int entryIconPixels = 16;

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage blankIcon() {
    QImage image(entryIconPixels, entryIconPixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Mid-tone colours: the host's menu may be light or dark.
QColor colorOf(MarkColor color) {
    switch (color) {
    case MarkColor::green:
        return QColor(0x2e, 0xa0, 0x43);
    case MarkColor::red:
        return QColor(0xd7, 0x3a, 0x3a);
    case MarkColor::orange:
        return QColor(0xe8, 0x89, 0x0c);
    case MarkColor::primary:
    case MarkColor::secondary:
        return QColor(0x8c, 0x8c, 0x8c);
    }
    return QColor(0x8c, 0x8c, 0x8c);
}

QImage markImage(const LayoutMark& mark) {
    QImage image = blankIcon();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font = QGuiApplication::font();
    font.setBold(true);
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(colorOf(mark.color));
    p.drawText(QRect(0, 0, entryIconPixels, entryIconPixels), Qt::AlignCenter,
               QString::fromStdString(mark.glyph));
    return image;
}

QImage genericApplicationImage() {
    QImage image = blankIcon();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    rows::paintGenericApplicationGlyph(p, QRectF(0, 0, entryIconPixels, entryIconPixels),
                                       QColor(0x8c, 0x8c, 0x8c));
    return image;
}

// A variable that is set but empty counts as unset.
bool nonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

const QString StatusNotifierHost::menuPath = QStringLiteral("/MenuBar");

// The platform name is matched by prefix, so "wayland-egl" counts as well as "wayland". The
// environment is consulted only when Qt runs on another platform.
bool StatusNotifierHost::sessionNeedsItemIsMenu() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        return true;
    }
    // Through Xwayland the app is an X client, but the compositor places
    // no popup at the icon: the pointer position it sees is not the one on
    // the panel.
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return nonEmpty("WAYLAND_DISPLAY") || (type != nullptr && std::string_view(type) == "wayland");
}

StatusNotifierHost::StatusNotifierHost(const QDBusConnection& bus, const QString& id,
                                       const QString& title, bool itemIsMenu, QObject* parent)
    : QObject(parent), exporter_(std::make_unique<DBusMenuExporter>(bus, menuPath)) {
    exporter_->setIconOf([this](const HostMenuEntry& entry) { return iconOf(entry); });
    DBusMenuExporter::Handlers menu;
    menu.activate = [this](const HostMenuEntry& entry) { activate(entry); };
    // Takes a pointer to the member rather than its present value, because handlers_ is still
    // empty while the constructor runs. The local copy keeps the function alive if it replaces
    // handlers_ during its own call.
    const auto forward = [this](std::function<void()> Handlers::*member) {
        return [this, member] {
            const auto handler = handlers_.*member;
            if (handler) {
                handler();
            }
        };
    };
    menu.aboutToShow = [this](std::function<void()> refreshed) {
        const auto handler = handlers_.menuAboutToShow;
        if (handler) {
            handler(std::move(refreshed));
        } else {
            // With no handler there is no refresh to wait for, so the exporter is told at once
            // that the menu is ready.
            refreshed();
        }
    };
    menu.opened = forward(&Handlers::menuWillOpen);
    menu.closed = forward(&Handlers::menuDidClose);
    exporter_->setHandlers(std::move(menu));

    // The menu's object exists before a host can read the item's Menu.
    item_ = std::make_unique<StatusNotifierItem>(bus, id, title, menuPath);
    item_->setItemIsMenu(itemIsMenu);
    StatusNotifierItem::Handlers clicks;
    clicks.activate = [this](QPoint) {
        // A host that activates an item that is a menu gets nothing rather
        // than a window.
        if (!item_->itemIsMenu() && handlers_.showRichMenu) {
            handlers_.showRichMenu(QCursor::pos());
        }
    };
    clicks.contextMenu = clicks.activate;
    item_->setHandlers(std::move(clicks));
}

// Members go in reverse order of declaration: the item that names the menu's path goes first, then
// the exporter behind that path.
StatusNotifierHost::~StatusNotifierHost() = default;

// Measures the screen of the last reported click, as panels may sit on screens of different
// heights. A null point, which is also (0, 0), or a point on no screen falls back to the primary
// screen. With no screen at all the height passed on is 0.
std::size_t StatusNotifierHost::capacity() const {
    const QPoint click = item_->lastClick();
    QScreen* screen = click.isNull() ? nullptr : QGuiApplication::screenAt(click);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const bool gnome =
        desktop != nullptr && std::string_view(desktop).find("GNOME") != std::string_view::npos;
    return hostMenuCapacity(screen != nullptr ? screen->availableGeometry().height() : 0,
                            gnome ? gnomeEntryHeight : hostEntryHeight);
}

void StatusNotifierHost::showMenu(const MenuLayout& layout) {
    exporter_->setMenu(hostMenu(layout, capacity()));
}

// Three roles have handlers of their own and return early, without looking at enabled or action.
// The others carry their meaning in entry.action. Listing every role instead of using a default
// lets the compiler point out a new one that is not handled.
void StatusNotifierHost::activate(const HostMenuEntry& entry) {
    const auto call = [](const std::function<void()>& handler) {
        const auto copy = handler;
        if (copy) {
            copy();
        }
    };
    switch (entry.role) {
    case EntryRole::launchAtLogin:
        call(handlers_.toggleLaunchAtLogin);
        return;
    case EntryRole::about:
        call(handlers_.about);
        return;
    case EntryRole::quit:
        call(handlers_.quit);
        return;
    case EntryRole::statusAction:
    case EntryRole::repair:
    case EntryRole::dismissible:
    case EntryRole::hostedStatus:
    case EntryRole::hostedConnection:
    case EntryRole::header:
    case EntryRole::section:
    case EntryRole::agent:
    case EntryRole::action:
    case EntryRole::updateNotice:
    case EntryRole::updateLog:
    case EntryRole::submenu:
    case EntryRole::separator:
        break;
    }
    if (entry.enabled && entry.action && handlers_.perform) {
        const auto perform = handlers_.perform;
        perform(*entry.action);
    }
}

// The icon the rich row shows; drawn pictures are kept by what they show.
DBusMenuExporter::EntryIcon StatusNotifierHost::iconOf(const HostMenuEntry& entry) {
    // Paused wins over everything else, then the harness icon, then the mark; an entry with none
    // of these gets an empty icon. The key's prefix keeps a harness and a mark with the same text
    // apart, and the colour is part of a mark's key because it changes the picture.
    DBusMenuExporter::EntryIcon icon;
    if (entry.paused) {
        icon.name = QStringLiteral("media-playback-pause");
        return icon;
    }
    std::string key;
    if (entry.harnessIcon) {
        key = "harness:" + *entry.harnessIcon;
    } else if (entry.mark) {
        key =
            "mark:" + entry.mark->glyph + ":" + std::to_string(static_cast<int>(entry.mark->color));
    } else {
        return icon;
    }
    const auto found = icons_.find(key);
    if (found != icons_.end()) {
        return found->second;
    }
    if (entry.harnessIcon) {
        const QIcon harness = rows::harnessIcon(*entry.harnessIcon);
        // A themed icon is passed by name, which leaves the drawing to the host. One without a
        // name is sent as PNG bytes, and a null one is replaced by the generic application
        // picture.
        if (!harness.name().isEmpty()) {
            icon.name = harness.name();
        } else if (!harness.isNull()) {
            icon.png = png(harness.pixmap(entryIconPixels, entryIconPixels).toImage());
        } else {
            icon.png = png(genericApplicationImage());
        }
    } else {
        icon.png = png(markImage(*entry.mark));
    }
    icons_.emplace(key, icon);
    return icon;
}

} // namespace hearthmill
