#pragma once

// Follows what is known of the panel that shows the status icon: on an
// XEmbed tray the tray's colours or the pixels around the icon; elsewhere
// the desktop portal's color-scheme and the desktop's own theme settings.
// Reports each change; main thread only.
//
// On X11 it waits for the server rather than asking it: the tray manager's
// colours are read when its property changes or a new manager announces
// itself, the pixels around the icon when the tray has redrawn it
// (embedded, exposed, moved), and slowly besides for a tray that redraws
// its panel without telling.

#include <QAbstractNativeEventFilter>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "tray/TrayIconTheme.hpp"

class QFileSystemWatcher;
class QTimer;

namespace hearthmill {

// Everything the panel's colour may be taken from, as read.
struct PanelSignals {
    std::optional<QRgb> trayForeground;  // _NET_SYSTEM_TRAY_COLORS
    std::optional<QRgb> surroundings;    // the pixels around an XEmbed icon
    std::optional<unsigned> colorScheme; // the portal's color-scheme
    TrayIconTheme::DesktopFacts desktop;

    bool operator==(const PanelSignals&) const = default;
};

// The best of them: the tray's own word, then its pixels, then GNOME's
// always dark top bar, then the portal, the desktop's theme, and a dark
// guess.
PanelAppearance chooseAppearance(const PanelSignals& read);

// Whether the desktop asks its apps for dark: the portal's color-scheme,
// then the desktop's own theme settings; none when nothing says. Never the
// panel's pixels: a dark panel says nothing of the desktop's menus.
std::optional<bool> desktopPrefersDark(const PanelSignals& read);

class PanelWatcher final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

  public:
    // `iconWindow` gives the X window of the XEmbed icon (0 while there is
    // none; absent where no XEmbed tray is used); `changed` receives every
    // new appearance.
    PanelWatcher(std::function<std::uint32_t()> iconWindow,
                 std::function<void(const PanelAppearance&)> changed, QObject* parent = nullptr);

    const PanelAppearance& appearance() const { return appearance_; }

    // Reads everything again.
    void refresh();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private Q_SLOTS:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
    void xfconfPropertyChanged(const QString& channel, const QString& property,
                               const QDBusVariant& value);

  private:
    void askPortal();
    void askXfconf();
    void readFiles();
    void startXembed();
    void readXembed();
    // What the X server tells of the tray manager and of the icon's window.
    void trayEvent(int type, const void* event);
    void iconEvent(int type, const void* event);
    // Finds the tray manager, listens to its property changes, reads its
    // colours.
    void watchTray();
    void readTrayColors();
    // The pixels around the icon, when it is docked.
    void readSurroundings();
    // Fast sampling until the icon is seen in its tray, then the slow
    // safety net while only its pixels tell the panel.
    void pace();
    void update();

    std::function<std::uint32_t()> iconWindow_;
    std::function<void(const PanelAppearance&)> changed_;
    PanelSignals signals_;
    PanelAppearance appearance_;
    QFileSystemWatcher* files_ = nullptr;
    QTimer* resample_ = nullptr;
    QTimer* settle_ = nullptr;
    // Samples the icon's surroundings once the tray has finished redrawing.
    QTimer* redrawn_ = nullptr;
    bool xembed_ = false;
    int fastSamples_ = 0;
    bool fastDone_ = false;
    // Whether the last sample found the icon inside a tray.
    bool docked_ = false;
    std::uint32_t root_ = 0;
    std::uint32_t trayOwner_ = 0;
    std::uint32_t traySelectionAtom_ = 0;
    std::uint32_t trayColorsAtom_ = 0;
    std::uint32_t managerAtom_ = 0;
};

} // namespace hearthmill
