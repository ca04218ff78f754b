#pragma once

// Whether the desktop asks for less motion, from the setting of the desktop
// the user is on: GNOME's enable-animations (through the desktop portal's
// settings, else the GSettings keyfile where the schema is installed), KDE's
// animation speed, GTK's gtk-enable-animations. Read again when one of them
// changes (the portal's SettingChanged, a write to a settings file), and
// the rows that animate follow. Main thread only.

#include <QDBusConnection>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QDBusMessage;

namespace hearthmill::rows {

// Each source's answer, none where it has none.
struct MotionSources {
    // The desktops XDG_CURRENT_DESKTOP names, in order ("GNOME", "KDE", ...).
    QStringList desktops;
    // org.gnome.desktop.interface enable-animations.
    std::optional<bool> gnomeAnimations;
    // gtk-enable-animations in GTK's settings.ini.
    std::optional<bool> gtkAnimations;
    // KDE's AnimationDurationFactor (0: no animations).
    std::optional<double> kdeAnimationFactor;
};

// The desktop's own setting decides where it has one (KDE's on KDE, GNOME's
// on GNOME and its relatives, GTK's elsewhere); otherwise the first of GTK's,
// GNOME's and KDE's that is set. Nothing set: motion stays.
bool reducesMotion(const MotionSources& sources);

// The readers, over the user's configuration folder and the data folders
// (where the GSettings schemas are).
std::optional<bool> readGtkAnimations(const QString& configHome);
std::optional<double> readKdeAnimationFactor(const QString& configHome);
std::optional<bool> readGnomeKeyfileAnimations(const QString& configHome,
                                               const QStringList& dataDirs);

class MotionPreference final : public QObject {
    Q_OBJECT

  public:
    struct Locations {
        QString configHome;
        QStringList dataDirs;
        QStringList desktops;
        // The bus to ask the desktop portal on; none: not asked.
        std::optional<QDBusConnection> portalBus;
    };

    // The user's: the standard locations, XDG_CURRENT_DESKTOP and the portal.
    static MotionPreference& shared();
    explicit MotionPreference(Locations locations, QObject* parent = nullptr);

    bool reduces() const { return reduces_; }
    // `changed` runs with the new value whenever it changes, until `owner`
    // stops watching or is destroyed.
    void watch(const QObject* owner, std::function<void(bool)> changed);
    void unwatch(const QObject* owner);

  private slots:
    void portalSettingChanged(const QDBusMessage& message);

  private:
    void reread();
    void watchFiles();
    void askPortal();
    void apply(bool reduces);

    Locations locations_;
    QFileSystemWatcher files_;
    std::optional<bool> portalAnimations_;
    bool reduces_ = false;
    std::unordered_map<const QObject*, std::function<void(bool)>> watchers_;
};

} // namespace hearthmill::rows
