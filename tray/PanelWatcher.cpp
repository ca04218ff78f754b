/*
 * Works out what the panel behind the tray icon looks like and reports when that changes. Each
 * source (the tray's colour property, the screen pixels around the icon, settings files, the
 * desktop portal and Xfconf) only writes its findings into `signals_`; update() then weighs them
 * through chooseAppearance() and calls back if the outcome differs. Files and tray colours are
 * read during construction, while D-Bus answers and pixel samples arrive later from the event
 * loop. On X11, native events trigger new readings and pace() decides how often pixels are sampled
 * in between.
 */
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
#include <QRect>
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

// Twenty samples at this interval make the fast phase last about ten seconds at most.
constexpr int firstSampleMilliseconds = 500;
// Where the icon does not dock, fast sampling stops too.
constexpr int firstSamples = 20;
// Shared by the wait after a theme change and the wait after a redraw of the icon. Each new event
// restarts it: events at 0, 100 and 150 ms lead to one reading at 350 ms.
constexpr int settleMilliseconds = 200;
// While only the pixels around the icon tell the panel: a tray whose
// panel changes without redrawing the icon (one that composites it, or
// draws its background under it without an expose) is followed within
// this, at one cheap sample a minute.
constexpr int safetyNetMilliseconds = 60000;
// The ring of panel read around the icon.
constexpr int sampleBorder = 3;

// An unset variable and an empty one both come back as an empty string, so callers test only for
// empty.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

QString configHome() {
    const std::string xdg = environment("XDG_CONFIG_HOME");
    // A relative path in the variable is ignored and the default under the home directory used
    // instead.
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
        // A missing file ends here too: its size is 0, and opening it fails.
        return std::nullopt;
    }
    bool inSection = false;
    while (!in.atEnd()) {
        // Trimming also removes a carriage return and trailing blanks, so the value found below
        // carries none.
        std::string line = in.readLine().trimmed().toStdString();
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // Exact match, so "[General]" counts but "[General][x]" does not. A section that
            // appears twice is searched both times, and the first matching key wins.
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
        // Blanks around the equals sign don't matter: both "theme = dark" and "theme=dark" give
        // the value "dark". Quotes are kept, and a key with nothing after the sign gives an empty
        // string, not none.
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

// Only these four spellings count, in lower case. Another one, such as "True", reads as none, the
// same as a missing key, so the caller does not mistake it for false.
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
        // A loop rather than a single step, so a plain value, one wrapped once and one wrapped
        // twice all end as the same number.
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

// The screen Qt's connection opened, from DISPLAY.
int screenNumber() {
    int display = 0;
    int screen = 0;
    char* host = nullptr;
    // xcb_parse_display returns 0 when it fails, in which case screen 0 is taken. For a DISPLAY of
    // ":0.1" it gives screen 1.
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) {
        screen = 0;
    }
    // The host name is allocated by xcb for the caller to free; after a failure it may still be
    // null, which free accepts.
    std::free(host);
    return screen;
}

xcb_window_t rootWindow(xcb_connection_t* c, int screen) {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Stops at the last screen rather than running past it: asked for screen 3 where there are
    // two, it returns the second one's root.
    for (int i = 0; i < screen && screens.rem > 1; ++i) {
        xcb_screen_next(&screens);
    }
    return screens.rem != 0 ? screens.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

// xcb hands out replies allocated with malloc, so they have to be released with free and not
// delete.
template <typename T> using XReply = std::unique_ptr<T, decltype(&std::free)>;

// A reply, or none; an error is dropped here rather than reported by Qt as
// its own (a tray window may be gone by the time it is asked).
template <typename T> XReply<T> take(T* reply, xcb_generic_error_t* error) {
    std::free(error);
    // The reply may be null, so callers have to test the pointer before reading through it.
    return XReply<T>(reply, &std::free);
}

// The colours in a _NET_SYSTEM_TRAY_COLORS reply; none when it holds none.
std::optional<QRgb> trayColorsIn(const xcb_get_property_reply_t* reply) {
    // A property that does not exist comes back with format 0, so it is turned away here along
    // with 8 and 16 bit data.
    if (reply == nullptr || reply->format != 32) {
        return std::nullopt;
    }
    // The length is in bytes and the values are 32 bits each: 48 bytes hold 12 values.
    const int length = xcb_get_property_value_length(reply) / 4;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::vector<unsigned> values(data, data + std::max(length, 0));
    return TrayIconTheme::foregroundFromTrayColors(values);
}

// How the server lays out a ZPixmap image of the root window.
struct PixelLayout {
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    bool lsbFirst = true;
    std::uint32_t red = 0, green = 0, blue = 0;
    int width = 0, height = 0; // the root window's size
};

std::optional<PixelLayout> rootLayout(xcb_connection_t* c, xcb_window_t root) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem != 0;
         xcb_screen_next(&screens)) {
        const xcb_screen_t* screen = screens.data;
        if (screen->root != root) {
            continue;
        }
        PixelLayout layout;
        layout.width = screen->width_in_pixels;
        layout.height = screen->height_in_pixels;
        // Byte order belongs to the server as a whole, whereas depth, visual and size belong to
        // the one screen.
        layout.lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
            // Depth and storage size differ: a root of depth 24 is commonly stored in 32 bits per
            // pixel, and it is the stored size that finds a pixel in the image.
            if (f.data->depth == screen->root_depth) {
                layout.bitsPerPixel = f.data->bits_per_pixel;
                layout.scanlinePad = f.data->scanline_pad;
            }
        }
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem != 0; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == screen->root_visual) {
                    layout.red = v.data->red_mask;
                    layout.green = v.data->green_mask;
                    layout.blue = v.data->blue_mask;
                }
            }
        }
        // channel() searches each mask for its lowest set bit and would not end properly on a zero
        // mask, so a root visual without all three is refused here.
        const bool trueColour = layout.red != 0 && layout.green != 0 && layout.blue != 0;
        const bool known =
            layout.bitsPerPixel == 16 || layout.bitsPerPixel == 24 || layout.bitsPerPixel == 32;
        // imageFrom() divides by the padding in whole bytes, so zero or a padding that is not a
        // multiple of 8 bits must not get through.
        if (!trueColour || !known || layout.scanlinePad % 8 != 0 || layout.scanlinePad == 0) {
            return std::nullopt;
        }
        return layout;
    }
    return std::nullopt;
}

// One channel of `pixel` under `mask`, scaled to 0-255.
int channel(std::uint32_t pixel, std::uint32_t mask) {
    int shift = 0;
    while (((mask >> shift) & 1U) == 0) {
        ++shift;
    }
    const std::uint32_t max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255U / max);
}

// The pixels of a ZPixmap image as RGB32; none when it is short.
QImage imageFrom(const std::uint8_t* data, std::size_t size, int width, int height,
                 const PixelLayout& layout) {
    const auto bytes = static_cast<std::size_t>(layout.bitsPerPixel / 8);
    const auto pad = static_cast<std::size_t>(layout.scanlinePad / 8);
    // Rows are padded up to a multiple of the scanline pad. Five pixels of 3 bytes are 15 bytes,
    // which a pad of 4 bytes rounds up to 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * bytes + pad - 1) / pad * pad;
    // Checked once for the whole image, so that the loops below can read each row without further
    // bounds checks.
    if (size < stride * static_cast<std::size_t>(height)) {
        return QImage();
    }
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = data + stride * static_cast<std::size_t>(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * bytes;
            std::uint32_t pixel = 0;
            for (std::size_t i = 0; i < bytes; ++i) {
                // Puts the pixel together byte by byte, whatever the byte order of this machine.
                // With the least significant byte first, 33 22 11 00 (hex) becomes 0x00112233;
                // with the most significant first, the first of four bytes is shifted by 24
                // instead.
                const std::size_t shift = layout.lsbFirst ? 8 * i : 8 * (bytes - 1 - i);
                pixel |= std::uint32_t{p[i]} << shift;
            }
            out[x] = qRgb(channel(pixel, layout.red), channel(pixel, layout.green),
                          channel(pixel, layout.blue));
        }
    }
    return image;
}

} // namespace

// The order of the tests is the ranking: what the tray itself states, then what is seen on screen,
// then what the settings suggest, and a dark panel when nothing is known. The two fields about
// named icons and apps are left for the caller to fill in.
PanelAppearance chooseAppearance(const PanelSignals& read) {
    if (read.trayForeground) {
        // The tray names the foreground colour itself, so no panel value is worked out and that
        // field stays 0.
        return {0, read.trayForeground, PanelSource::trayColors};
    }
    if (read.surroundings) {
        return {*read.surroundings, std::nullopt, PanelSource::pixelsBehind};
    }
    const auto fromDesktop = TrayIconTheme::panelFromDesktop(read.desktop);
    const std::string desktop = read.desktop.currentDesktop;
    // XDG_CURRENT_DESKTOP can be a list such as "ubuntu:GNOME", hence a search rather than a
    // comparison. On GNOME the desktop's own facts outrank the portal's colour scheme; elsewhere
    // they rank below it.
    const bool gnome = desktop.find("GNOME") != std::string::npos;
    if (gnome && fromDesktop) {
        return {*fromDesktop, std::nullopt, PanelSource::desktop};
    }
    if (read.colorScheme) {
        // A scheme that says nothing about the panel gives none here, and the choice goes on to
        // the desktop facts.
        if (auto panel = TrayIconTheme::panelFromColorScheme(*read.colorScheme)) {
            return {*panel, std::nullopt, PanelSource::portal};
        }
    }
    if (fromDesktop) {
        return {*fromDesktop, std::nullopt, PanelSource::desktop};
    }
    return {TrayIconTheme::darkPanel, std::nullopt, PanelSource::guess};
}

// Answers for application windows, not the panel: tray colours and pixels are left out on purpose
// of the question, since a dark panel can sit above light windows.
std::optional<bool> desktopPrefersDark(const PanelSignals& read) {
    if (read.colorScheme) {
        if (auto panel = TrayIconTheme::panelFromColorScheme(*read.colorScheme)) {
            return *panel == TrayIconTheme::darkPanel;
        }
    }
    return TrayIconTheme::appsPreferDark(read.desktop);
}

PanelWatcher::PanelWatcher(std::function<std::uint32_t()> iconWindow,
                           std::function<void(const PanelAppearance&)> changed, QObject* parent)
    : QObject(parent), iconWindow_(std::move(iconWindow)), changed_(std::move(changed)) {
    // Set before anything else, because the choice of appearance and askXfconf() both depend on
    // it. It is read only here.
    signals_.desktop.currentDesktop = environment("XDG_CURRENT_DESKTOP");
    readFiles();
    // Both conditions matter later: the X11 code calls `iconWindow_` without testing it and relies
    // on a connection having been there.
    xembed_ = iconWindow_ && qtConnection() != nullptr;
    if (xembed_) {
        startXembed();
    }
    // The first appearance is stored without calling `changed_`; the callback hears only of later
    // differences.
    appearance_ = chooseAppearance(signals_);
    // These two fields take part in the comparison in update(), so they are filled in here as
    // well. Otherwise the first update() could report a change that never happened.
    appearance_.recoloursNamedIcons =
        TrayIconTheme::recoloursNamedIcons(signals_.desktop.currentDesktop);
    appearance_.appsDark = desktopPrefersDark(signals_);

    files_ = new QFileSystemWatcher(this);
    const QString config = configHome();
    for (const QString& dir :
         {config, config + QStringLiteral("/lxqt"), config + QStringLiteral("/gtk-3.0")}) {
        // Directories are watched rather than the files in them, so a settings file that is
        // created later or replaced by a rename is still noticed. Only directories that exist at
        // this point are added.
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
        // Both calls return at once; their answers reach update() from the event loop, after the
        // constructor has finished.
        askPortal();
        askXfconf();
    }
    if (QCoreApplication::instance() != nullptr) {
        // Palette and theme changes are sent to the application object, so the filter has to sit
        // there.
        QCoreApplication::instance()->installEventFilter(this);
    }
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    connect(settle_, &QTimer::timeout, this, [this] { refresh(); });
}

void PanelWatcher::startXembed() {
    // Kept for later: readSurroundings() places the icon against this window, and iconEvent() uses
    // it to tell a docked icon from one left on the root.
    root_ = rootWindow(qtConnection(), screenNumber());
    QCoreApplication::instance()->installNativeEventFilter(this);
    redrawn_ = new QTimer(this);
    redrawn_->setSingleShot(true);
    connect(redrawn_, &QTimer::timeout, this, [this] {
        readSurroundings();
        update();
        pace();
    });
    // Reads the tray's colours as well, so the first appearance chosen in the constructor already
    // takes them into account. Pixels wait for the first timer tick.
    watchTray();
    // Often at first, until the tray has embedded the icon; a tray that
    // comes later embeds it with a reparenting, which is sampled then.
    resample_ = new QTimer(this);
    connect(resample_, &QTimer::timeout, this, [this] {
        readSurroundings();
        update();
        // Counted before pace() runs, which compares it with the limit and ends the fast phase.
        ++fastSamples_;
        pace();
    });
    // Without an icon window yet there is nothing to sample; pace() starts the timer once there is
    // one.
    if (iconWindow_() != 0) {
        resample_->start(firstSampleMilliseconds);
    }
}

// Reads every source again. Files and X11 are done by the time update() runs below; the two D-Bus
// answers call update() themselves when they arrive.
void PanelWatcher::refresh() {
    readFiles();
    readXembed();
    askPortal();
    askXfconf();
    update();
    if (xembed_) {
        pace();
    }
}

bool PanelWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::ApplicationPaletteChange ||
         event->type() == QEvent::ThemeChange)) {
        // A theme switch: what it changed is read once it has settled.
        settle_->start(settleMilliseconds);
    }
    // The event is only observed, never consumed, so the application still handles its theme
    // change as usual.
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
    // The watcher is a child of this object, so if this object is destroyed while the call is
    // under way, the watcher goes with it and the lambda never runs on a dead object. The call
    // gives up after 3 seconds.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // An answer that is not a number clears the scheme instead of keeping the previous
            // one.
            signals_.colorScheme = colorSchemeOf(reply.arguments().front());
            update();
            return;
        }
        // An older portal has only Read.
        QDBusConnection session = QDBusConnection::sessionBus();
        // Tried after any failure of the first call, a timeout included. If this one fails too,
        // the scheme known so far stays as it is.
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
    // Other desktops are not asked. The search also finds XFCE inside a colon-separated list.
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
            // The type is tested because toBool() would also convert strings and numbers; a value
            // of another type leaves the earlier one in place.
            if (v.typeId() == QMetaType::Bool) {
                signals_.desktop.xfcePanelDark = v.toBool();
                update();
            }
        }
    });
}

void PanelWatcher::portalSettingChanged(const QString& group, const QString& key,
                                        const QDBusVariant& value) {
    // The signal is sent for every portal setting, so those of other groups and keys are dropped
    // here.
    if (group == appearanceGroup && key == colorSchemeKey) {
        signals_.colorScheme = colorSchemeOf(value.variant());
        update();
    }
}

void PanelWatcher::xfconfPropertyChanged(const QString& channel, const QString& property,
                                         const QDBusVariant& value) {
    // Same filter for Xfconf, which reports the properties of all its channels through one signal.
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
    // Only the facts that come from files are replaced, and a key that has vanished becomes none.
    // The desktop's name and the Xfce panel flag are kept.
    TrayIconTheme::DesktopFacts& facts = signals_.desktop;
    facts.lxqtTheme = iniValue(config + QStringLiteral("/lxqt/lxqt.conf"), "General", "theme");
    facts.kdeWindow =
        iniValue(config + QStringLiteral("/kdeglobals"), "Colors:Window", "BackgroundNormal");
    facts.kdeScheme = iniValue(config + QStringLiteral("/kdeglobals"), "General", "ColorScheme");
    const QString gtk = config + QStringLiteral("/gtk-3.0/settings.ini");
    const std::string gtkThemeVariable = environment("GTK_THEME");
    // GTK itself lets this variable override the theme named in settings.ini, so it is looked at
    // first.
    facts.gtkTheme = !gtkThemeVariable.empty() ? std::optional<std::string>(gtkThemeVariable)
                                               : iniValue(gtk, "Settings", "gtk-theme-name");
    facts.gtkPreferDark = iniBool(gtk, "Settings", "gtk-application-prefer-dark-theme");
}

void PanelWatcher::readXembed() {
    if (!xembed_) {
        return;
    }
    // Reads from the manager window already known. Finding a new manager is left to watchTray().
    readTrayColors();
    readSurroundings();
}

void PanelWatcher::watchTray() {
    xcb_connection_t* c = qtConnection();
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
        return;
    }
    // The atoms are looked up once and kept, as an atom's number does not change while the server
    // runs. This one serves as the mark that all three are known.
    if (trayColorsAtom_ == XCB_ATOM_NONE) {
        const int screen = screenNumber();
        const std::string names[] = {"_NET_SYSTEM_TRAY_S" + std::to_string(screen),
                                     "_NET_SYSTEM_TRAY_COLORS", "MANAGER"};
        xcb_intern_atom_cookie_t cookies[3];
        // All three requests go out before any reply is awaited, so they cost one round trip
        // instead of three. On screen 0 the first name is "_NET_SYSTEM_TRAY_S0".
        for (int i = 0; i < 3; ++i) {
            cookies[i] =
                xcb_intern_atom(c, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
        }
        std::uint32_t atoms[3] = {};
        for (int i = 0; i < 3; ++i) {
            xcb_generic_error_t* error = nullptr;
            const auto reply = take(xcb_intern_atom_reply(c, cookies[i], &error), error);
            atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
        // The members are set only when all three lookups succeed, so after a failure the next
        // call tries again from the start.
        if (atoms[0] == XCB_ATOM_NONE || atoms[1] == XCB_ATOM_NONE || atoms[2] == XCB_ATOM_NONE) {
            return;
        }
        traySelectionAtom_ = atoms[0];
        trayColorsAtom_ = atoms[1];
        managerAtom_ = atoms[2];
    }
    xcb_generic_error_t* error = nullptr;
    const auto owner = take(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, traySelectionAtom_), &error),
        error);
    trayOwner_ = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
    // Nobody owns the selection, so no tray is running and colours left by an earlier one no
    // longer hold.
    if (trayOwner_ == XCB_WINDOW_NONE) {
        signals_.trayForeground.reset();
        return;
    }
    // Added to the events Qt already takes from the manager (its end), not
    // in their place; selected before the colours are read, so that no
    // change falls between the two.
    error = nullptr;
    const auto attributes =
        take(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, trayOwner_), &error),
             error);
    // The manager can vanish between the two requests; that is treated like having no tray at all.
    if (!attributes) {
        trayOwner_ = XCB_WINDOW_NONE;
        signals_.trayForeground.reset();
        return;
    }
    // Setting an event mask replaces this client's whole mask on that window, so the bits already
    // selected are carried over. Property changes announce new colours, and structure events
    // announce the window's destruction.
    const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE |
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (mask != attributes->your_event_mask) {
        // Sent as a checked request whose outcome is discarded: should the window be gone by now,
        // the error does not land in the event queue that Qt reads.
        xcb_discard_reply(
            c,
            xcb_change_window_attributes_checked(c, trayOwner_, XCB_CW_EVENT_MASK, &mask).sequence);
    }
    readTrayColors();
}

void PanelWatcher::readTrayColors() {
    xcb_connection_t* c = qtConnection();
    if (c == nullptr || trayOwner_ == XCB_WINDOW_NONE) {
        signals_.trayForeground.reset();
        return;
    }
    // Asks for at most 12 units of 32 bits, that is 48 bytes.
    xcb_generic_error_t* error = nullptr;
    const auto reply =
        take(xcb_get_property_reply(
                 c, xcb_get_property(c, 0, trayOwner_, trayColorsAtom_, XCB_ATOM_CARDINAL, 0, 12),
                 &error),
             error);
    signals_.trayForeground = trayColorsIn(reply.get());
}

// Two round trips: where the icon is (its parent, size and place, asked
// together), then the ring of screen around it, read from the root window.
void PanelWatcher::readSurroundings() {
    xcb_connection_t* c = qtConnection();
    const xcb_window_t icon = xembed_ ? iconWindow_() : 0;
    // Cleared first, so that each early return before the docking test leaves the icon counted as
    // not docked. The surroundings found earlier are kept when a reading fails, so one failure
    // does not change the appearance.
    docked_ = false;
    if (c == nullptr || icon == XCB_WINDOW_NONE || xcb_connection_has_error(c) != 0) {
        return;
    }
    const auto treeCookie = xcb_query_tree(c, icon);
    const auto geometryCookie = xcb_get_geometry(c, icon);
    // Translates the icon's own origin into root coordinates, as its geometry is relative to its
    // parent and would not say where it is on the screen.
    const auto placeCookie = xcb_translate_coordinates(c, icon, root_, 0, 0);
    xcb_generic_error_t* error = nullptr;
    const auto tree = take(xcb_query_tree_reply(c, treeCookie, &error), error);
    error = nullptr;
    const auto geometry = take(xcb_get_geometry_reply(c, geometryCookie, &error), error);
    error = nullptr;
    const auto place = take(xcb_translate_coordinates_reply(c, placeCookie, &error), error);
    // An icon on the root is in no tray: its tray has gone and left it there.
    if (!tree || !geometry || !place || tree->parent == tree->root || tree->root != root_) {
        return;
    }
    // From here on a failure concerns only the pixels. The icon is in a tray, and pace() goes on
    // sampling.
    docked_ = true;
    const auto layout = rootLayout(c, root_);
    if (!layout) {
        return;
    }
    // An icon of 24 by 24 at (100, 4) gives a square of 30 by 30 at (97, 1). The cut to the root
    // matters because the server refuses an image request that reaches outside the window: the
    // same icon at y 0 gives a height of 27.
    const QRect around = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height)
                             .adjusted(-sampleBorder, -sampleBorder, sampleBorder, sampleBorder)
                             .intersected(QRect(0, 0, layout->width, layout->height));
    if (around.isEmpty()) {
        return;
    }
    error = nullptr;
    const auto image =
        take(xcb_get_image_reply(c,
                                 xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                                               static_cast<std::int16_t>(around.x()),
                                               static_cast<std::int16_t>(around.y()),
                                               static_cast<std::uint16_t>(around.width()),
                                               static_cast<std::uint16_t>(around.height()), ~0U),
                                 &error),
             error);
    if (!image) {
        return;
    }
    const int length = xcb_get_image_data_length(image.get());
    const QImage pixels =
        imageFrom(xcb_get_image_data(image.get()), static_cast<std::size_t>(std::max(length, 0)),
                  around.width(), around.height(), *layout);
    // Pixels that give no clear verdict leave the last one standing.
    if (auto panel = TrayIconTheme::panelFromSurroundings(pixels, sampleBorder)) {
        signals_.surroundings = panel;
    }
}

void PanelWatcher::pace() {
    // The timer exists only after startXembed() has created it, so without X11 there is nothing to
    // pace.
    if (resample_ == nullptr) {
        return;
    }
    // The fast phase goes on only while neither colours nor pixels have said anything and samples
    // are left.
    if (!fastDone_ && !signals_.surroundings && !signals_.trayForeground &&
        fastSamples_ < firstSamples) {
        // A running timer is left alone: restarting it at each call would let frequent events keep
        // pushing the next sample away.
        if (!resample_->isActive() && iconWindow_() != 0) {
            resample_->start(firstSampleMilliseconds);
        }
        return;
    }
    // Set for good, so that losing the tray later does not bring the fast sampling back.
    fastDone_ = true;
    // The tray's own colours are followed as they change; pixels are
    // looked at again now and then only while they are all there is.
    if (docked_ && !signals_.trayForeground) {
        // start() restarts the interval, so the minute counts from the latest look. A stopped
        // timer comes back through here when a redraw or docking event finds the icon in a tray
        // again.
        resample_->start(safetyNetMilliseconds);
    } else {
        resample_->stop();
    }
}

bool PanelWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType == "xcb_generic_event_t" && message != nullptr) {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client, as a new tray manager's announcement
        // is. Without the mask such a client message would read as 161 instead of 33 and be
        // missed.
        const int type = event->response_type & 0x7f;
        trayEvent(type, event);
        iconEvent(type, event);
    }
    // False lets Qt go on to handle the event itself.
    return false;
}

void PanelWatcher::trayEvent(int type, const void* event) {
    if (type == XCB_CLIENT_MESSAGE) {
        const auto* m = static_cast<const xcb_client_message_event_t*>(event);
        // A MANAGER message is sent for any manager selection; its second value names the one
        // taken, which has to be the tray of this screen. The format is tested first because the
        // data is read as 32 bit values.
        if (managerAtom_ != XCB_ATOM_NONE && m->type == managerAtom_ && m->format == 32 &&
            m->data.data32[1] == traySelectionAtom_) {
            // A new tray manager. Watched once Qt has handled the message:
            // Qt sets its own events on the manager's window when it first
            // looks at it, in place of any set before.
            QTimer::singleShot(0, this, [this] {
                watchTray();
                update();
                pace();
            });
        }
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* p = static_cast<const xcb_property_notify_event_t*>(event);
        if (p->window == trayOwner_ && trayOwner_ != XCB_WINDOW_NONE &&
            p->atom == trayColorsAtom_) {
            readTrayColors();
            // The tray has withdrawn its colours or they could not be read, so the pixels are
            // looked at straight away instead of at the next timer tick.
            if (!signals_.trayForeground) {
                readSurroundings();
            }
            update();
            pace();
        }
    } else if (type == XCB_DESTROY_NOTIFY) {
        const auto* gone = static_cast<const xcb_destroy_notify_event_t*>(event);
        // The test against none keeps an unset owner from matching. With the colours cleared, the
        // choice falls back to the remaining signals until a new manager announces itself.
        if (gone->window == trayOwner_ && trayOwner_ != XCB_WINDOW_NONE) {
            trayOwner_ = XCB_WINDOW_NONE;
            signals_.trayForeground.reset();
            update();
            pace();
        }
    }
}

void PanelWatcher::iconEvent(int type, const void* event) {
    xcb_window_t window = XCB_WINDOW_NONE;
    if (type == XCB_REPARENT_NOTIFY) {
        const auto* r = static_cast<const xcb_reparent_notify_event_t*>(event);
        window = r->window;
        // A move to the root is the reverse, the icon being let go by its tray, so there is no
        // manager to watch for it. Both directions still lead to a new sample below.
        if (window == iconWindow_() && r->parent != root_) {
            // Embedded: Qt has looked up the tray's manager to ask it to
            // dock the icon, and may have set its own events there in
            // place of ours.
            QTimer::singleShot(0, this, [this] {
                watchTray();
                update();
            });
        }
    } else if (type == XCB_EXPOSE) {
        const auto* e = static_cast<const xcb_expose_event_t*>(event);
        // An expose comes as a series that counts down to 0; only the last one matters, when the
        // whole area has been reported.
        window = e->count == 0 ? e->window : xcb_window_t{XCB_WINDOW_NONE};
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        window = static_cast<const xcb_configure_notify_event_t*>(event)->window;
    }
    // The tray has redrawn around the icon: looked at once it is done.
    if (window != XCB_WINDOW_NONE && window == iconWindow_()) {
        redrawn_->start(settleMilliseconds);
    }
}

void PanelWatcher::update() {
    PanelAppearance next = chooseAppearance(signals_);
    next.recoloursNamedIcons = TrayIconTheme::recoloursNamedIcons(signals_.desktop.currentDesktop);
    next.appsDark = desktopPrefersDark(signals_);
    // Sources call this freely, and this test keeps repeats quiet. It also ends a possible circle:
    // if the callback redraws the icon, the redraw causes a new sample, which comes back here with
    // the same result.
    if (next == appearance_) {
        return;
    }
    // Stored before the callback runs, so an update() that the callback sets off compares with the
    // new appearance and does not report it twice.
    appearance_ = next;
    if (changed_) {
        changed_(appearance_);
    }
}

} // namespace hearthmill
