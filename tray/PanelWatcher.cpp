#include "tray/PanelWatcher.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace hearthmill {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

const QString xfconfService = QStringLiteral("org.xfce.Xfconf");
const QString xfconfPath = QStringLiteral("/org/xfce/Xfconf");
const QString xfconfInterface = QStringLiteral("org.xfce.Xfconf");
const QString panelChannel = QStringLiteral("xfce4-panel");
const QString darkModeProperty = QStringLiteral("/panels/dark-mode");

// A theme switch on an XEmbed tray shows only in its pixels.
constexpr int resampleMilliseconds = 15000;
constexpr int firstSampleMilliseconds = 500;
// Where no icon docks (a status notifier host), fast sampling stops too.
constexpr int firstSamples = 20;
constexpr int settleMilliseconds = 200;
// The ring of panel read around the icon.
constexpr int sampleBorder = 3;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

QString configHome() {
    const std::string xdg = environment("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') {
        return QString::fromStdString(xdg);
    }
    return QDir::homePath() + QStringLiteral("/.config");
}

// The value of `key` in `[section]` of an ini-style file, as written.
std::optional<std::string> iniValue(const QString& file, const std::string& section,
                                    const std::string& key) {
    QFile in(file);
    // A settings file is small; a larger one is not what we look for.
    if (in.size() > qint64{1024} * 1024 || !in.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    bool inSection = false;
    while (!in.atEnd()) {
        std::string line = in.readLine().trimmed().toStdString();
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            inSection = line == "[" + section + "]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inSection || equals == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, equals);
        while (!name.empty() && name.back() == ' ') {
            name.pop_back();
        }
        if (name == key) {
            std::string value = line.substr(equals + 1);
            while (!value.empty() && value.front() == ' ') {
                value.erase(0, 1);
            }
            return value;
        }
    }
    return std::nullopt;
}

std::optional<bool> iniBool(const QString& file, const std::string& section,
                            const std::string& key) {
    const auto value = iniValue(file, section, key);
    if (!value) {
        return std::nullopt;
    }
    if (*value == "true" || *value == "1") {
        return true;
    }
    if (*value == "false" || *value == "0") {
        return false;
    }
    return std::nullopt;
}

std::optional<unsigned> colorSchemeOf(const QVariant& value) {
    QVariant v = value;
    // Read wraps the value in one more variant than ReadOne.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>()) {
        v = qvariant_cast<QDBusVariant>(v).variant();
    }
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    return ok ? std::optional<unsigned>(scheme) : std::nullopt;
}

// The X connection Qt already holds; none off X11.
xcb_connection_t* qtConnection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace

// _NET_SYSTEM_TRAY_COLORS of the screen's tray manager, when it sets them:
// two round trips on Qt's own connection, the atoms asked for once.
std::optional<QRgb> PanelWatcher::trayColors() {
    xcb_connection_t* c = qtConnection();
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
        return std::nullopt;
    }
    if (trayColorsAtom_ == XCB_ATOM_NONE) {
        int display = 0;
        int screen = 0;
        char* host = nullptr;
        if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) {
            screen = 0;
        }
        std::free(host);
        traySelectionAtom_ = internAtom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
        trayColorsAtom_ = internAtom(c, "_NET_SYSTEM_TRAY_COLORS");
        if (traySelectionAtom_ == XCB_ATOM_NONE || trayColorsAtom_ == XCB_ATOM_NONE) {
            trayColorsAtom_ = XCB_ATOM_NONE;
            return std::nullopt;
        }
    }
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, traySelectionAtom_), nullptr),
        &std::free);
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, owner->owner, trayColorsAtom_, XCB_ATOM_CARDINAL, 0, 12),
            nullptr),
        &std::free);
    if (!reply || reply->format != 32) {
        return std::nullopt;
    }
    const int length = xcb_get_property_value_length(reply.get()) / 4;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    std::vector<unsigned> values(data, data + std::max(length, 0));
    return TrayIconTheme::foregroundFromTrayColors(values);
}

PanelAppearance chooseAppearance(const PanelSignals& read) {
    if (read.trayForeground) {
        return {0, read.trayForeground, PanelSource::trayColors};
    }
    if (read.surroundings) {
        return {*read.surroundings, std::nullopt, PanelSource::pixelsBehind};
    }
    const auto fromDesktop = TrayIconTheme::panelFromDesktop(read.desktop);
    const std::string desktop = read.desktop.currentDesktop;
    const bool gnome = desktop.find("GNOME") != std::string::npos;
    if (gnome && fromDesktop) {
        return {*fromDesktop, std::nullopt, PanelSource::desktop};
    }
    if (read.colorScheme) {
        if (auto panel = TrayIconTheme::panelFromColorScheme(*read.colorScheme)) {
            return {*panel, std::nullopt, PanelSource::portal};
        }
    }
    if (fromDesktop) {
        return {*fromDesktop, std::nullopt, PanelSource::desktop};
    }
    return {TrayIconTheme::darkPanel, std::nullopt, PanelSource::guess};
}

std::optional<bool> desktopPrefersDark(const PanelSignals& read) {
    if (read.colorScheme) {
        if (auto panel = TrayIconTheme::panelFromColorScheme(*read.colorScheme)) {
            return *panel == TrayIconTheme::darkPanel;
        }
    }
    return TrayIconTheme::appsPreferDark(read.desktop);
}

PanelWatcher::PanelWatcher(std::function<QRect()> iconGeometry,
                           std::function<void(const PanelAppearance&)> changed, QObject* parent)
    : QObject(parent), iconGeometry_(std::move(iconGeometry)), changed_(std::move(changed)) {
    signals_.desktop.currentDesktop = environment("XDG_CURRENT_DESKTOP");
    readFiles();
    appearance_ = chooseAppearance(signals_);
    appearance_.recoloursNamedIcons =
        TrayIconTheme::recoloursNamedIcons(signals_.desktop.currentDesktop);
    appearance_.appsDark = desktopPrefersDark(signals_);

    files_ = new QFileSystemWatcher(this);
    const QString config = configHome();
    for (const QString& dir :
         {config, config + QStringLiteral("/lxqt"), config + QStringLiteral("/gtk-3.0")}) {
        if (QFile::exists(dir)) {
            files_->addPath(dir);
        }
    }
    connect(files_, &QFileSystemWatcher::directoryChanged, this, [this] {
        readFiles();
        update();
    });

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // QtDBus finds a slot's argument types by name, and a type nothing
        // has used yet has no name: without this both connections failed,
        // and no theme switch while running reached the app.
        qRegisterMetaType<QDBusVariant>();
        bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"),
                    this, SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
        bus.connect(xfconfService, xfconfPath, xfconfInterface, QStringLiteral("PropertyChanged"),
                    this, SLOT(xfconfPropertyChanged(QString, QString, QDBusVariant)));
        askPortal();
        askXfconf();
    }
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    connect(settle_, &QTimer::timeout, this, [this] { refresh(); });
    if (iconGeometry_ && QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Often at first, until the tray has embedded the icon; then slowly,
        // as a theme switch on an XEmbed tray shows only in its pixels.
        resample_ = new QTimer(this);
        connect(resample_, &QTimer::timeout, this, [this, samples = 0]() mutable {
            readXembed();
            update();
            if (signals_.surroundings || signals_.trayForeground || ++samples >= firstSamples) {
                resample_->setInterval(resampleMilliseconds);
            }
        });
        resample_->start(firstSampleMilliseconds);
    }
}

void PanelWatcher::refresh() {
    readFiles();
    readXembed();
    askPortal();
    askXfconf();
    update();
}

bool PanelWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::ApplicationPaletteChange ||
         event->type() == QEvent::ThemeChange)) {
        // A theme switch: what it changed is read once it has settled.
        settle_->start(settleMilliseconds);
    }
    return QObject::eventFilter(watched, event);
}

void PanelWatcher::askPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    auto message = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings,
                                                  QStringLiteral("ReadOne"));
    message << appearanceGroup << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            signals_.colorScheme = colorSchemeOf(reply.arguments().front());
            update();
            return;
        }
        // An older portal has only Read.
        QDBusConnection session = QDBusConnection::sessionBus();
        auto older = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings,
                                                    QStringLiteral("Read"));
        older << appearanceGroup << colorSchemeKey;
        auto* again = new QDBusPendingCallWatcher(session.asyncCall(older, 3000), this);
        connect(again, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* second) {
                    second->deleteLater();
                    const QDBusMessage answer = second->reply();
                    if (answer.type() == QDBusMessage::ReplyMessage &&
                        !answer.arguments().isEmpty()) {
                        signals_.colorScheme = colorSchemeOf(answer.arguments().front());
                        update();
                    }
                });
    });
}

void PanelWatcher::askXfconf() {
    if (signals_.desktop.currentDesktop.find("XFCE") == std::string::npos) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto message = QDBusMessage::createMethodCall(xfconfService, xfconfPath, xfconfInterface,
                                                  QStringLiteral("GetProperty"));
    message << panelChannel << darkModeProperty;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            QVariant v = reply.arguments().front();
            if (v.userType() == qMetaTypeId<QDBusVariant>()) {
                v = qvariant_cast<QDBusVariant>(v).variant();
            }
            if (v.typeId() == QMetaType::Bool) {
                signals_.desktop.xfcePanelDark = v.toBool();
                update();
            }
        }
    });
}

void PanelWatcher::portalSettingChanged(const QString& group, const QString& key,
                                        const QDBusVariant& value) {
    if (group == appearanceGroup && key == colorSchemeKey) {
        signals_.colorScheme = colorSchemeOf(value.variant());
        update();
    }
}

void PanelWatcher::xfconfPropertyChanged(const QString& channel, const QString& property,
                                         const QDBusVariant& value) {
    if (channel == panelChannel && property == darkModeProperty) {
        const QVariant v = value.variant();
        if (v.typeId() == QMetaType::Bool) {
            signals_.desktop.xfcePanelDark = v.toBool();
            update();
        }
    }
}

void PanelWatcher::readFiles() {
    const QString config = configHome();
    TrayIconTheme::DesktopFacts& facts = signals_.desktop;
    facts.lxqtTheme = iniValue(config + QStringLiteral("/lxqt/lxqt.conf"), "General", "theme");
    facts.kdeWindow =
        iniValue(config + QStringLiteral("/kdeglobals"), "Colors:Window", "BackgroundNormal");
    facts.kdeScheme = iniValue(config + QStringLiteral("/kdeglobals"), "General", "ColorScheme");
    const QString gtk = config + QStringLiteral("/gtk-3.0/settings.ini");
    const std::string gtkThemeVariable = environment("GTK_THEME");
    facts.gtkTheme = !gtkThemeVariable.empty() ? std::optional<std::string>(gtkThemeVariable)
                                               : iniValue(gtk, "Settings", "gtk-theme-name");
    facts.gtkPreferDark = iniBool(gtk, "Settings", "gtk-application-prefer-dark-theme");
}

void PanelWatcher::readXembed() {
    if (!iconGeometry_ || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    signals_.trayForeground = trayColors();
    const QRect icon = iconGeometry_();
    QScreen* screen = icon.isEmpty() ? nullptr : QGuiApplication::screenAt(icon.center());
    if (screen == nullptr) {
        return;
    }
    const QRect around = icon.adjusted(-sampleBorder, -sampleBorder, sampleBorder, sampleBorder)
                             .intersected(screen->geometry());
    const QPoint origin = around.topLeft() - screen->geometry().topLeft();
    const QImage pixels =
        screen->grabWindow(0, origin.x(), origin.y(), around.width(), around.height()).toImage();
    if (auto panel = TrayIconTheme::panelFromSurroundings(pixels, sampleBorder)) {
        signals_.surroundings = panel;
    }
}

void PanelWatcher::update() {
    PanelAppearance next = chooseAppearance(signals_);
    next.recoloursNamedIcons = TrayIconTheme::recoloursNamedIcons(signals_.desktop.currentDesktop);
    next.appsDark = desktopPrefersDark(signals_);
    if (next == appearance_) {
        return;
    }
    appearance_ = next;
    if (changed_) {
        changed_(appearance_);
    }
}

} // namespace hearthmill
