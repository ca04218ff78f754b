#pragma once

// Follows what is known of the panel that shows the status icon: on an
// XEmbed tray the tray's colours or the pixels around the icon; elsewhere
// the desktop portal's color-scheme and the desktop's own theme settings.
// Reports each change; main thread only.

#include <QDBusVariant>
#include <QObject>
#include <QRect>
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

class PanelWatcher final : public QObject {
    Q_OBJECT

  public:
    // `iconGeometry` gives the XEmbed icon's place on screen (empty where
    // there is none); `changed` receives every new appearance.
    PanelWatcher(std::function<QRect()> iconGeometry,
                 std::function<void(const PanelAppearance&)> changed, QObject* parent = nullptr);

    const PanelAppearance& appearance() const { return appearance_; }

    // Reads everything again.
    void refresh();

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
    void readXembed();
    std::optional<QRgb> trayColors();
    void update();

    std::function<QRect()> iconGeometry_;
    std::function<void(const PanelAppearance&)> changed_;
    PanelSignals signals_;
    PanelAppearance appearance_;
    QFileSystemWatcher* files_ = nullptr;
    QTimer* resample_ = nullptr;
    QTimer* settle_ = nullptr;
    // The tray's selection and colours atoms, once asked for.
    std::uint32_t traySelectionAtom_ = 0;
    std::uint32_t trayColorsAtom_ = 0;
};

} // namespace hearthmill
