/*
 * Works out whether the desktop wants less motion and tells watchers when that changes. Desktop
 * settings files are read at construction and again shortly after they change; the settings portal
 * is asked asynchronously, and its answer, once there, replaces the GNOME keyfile's. Both ways
 * meet in reread(), which gathers the sources, lets reducesMotion() choose between them and passes
 * the result to apply(). Throughout, an empty optional means "not stated", which is different from
 * a stated false and lets the next source speak.
 */
#include "tray/rows/MotionPreference.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>

namespace hearthmill::rows {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString enableAnimations = QStringLiteral("enable-animations");

// Settings files are small; anything larger is not one.
constexpr qint64 largestSettingsFile = 1 << 20;

// The value of `key` in `[section]` of an INI-style file (GTK's
// settings.ini, kdeglobals, the GSettings keyfile), as written.
std::optional<QString> iniValue(const QString& path, const QString& section, const QString& key) {
    QFile file(path);
    // A missing, unreadable or oversized file counts as one without the key.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > largestSettingsFile) {
        return std::nullopt;
    }
    const QString wanted = u'[' + section + u']';
    bool inSection = false;
    std::optional<QString> found;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            // A new header ends the section before it. The match is exact, so a nested group such
            // as [KDE][Extra] is not [KDE].
            inSection = line == wanted;
            continue;
        }
        // Split at the first equals sign, so the value may contain more of them. Lines without
        // one, or with nothing before it, are skipped; "key = 0" yields "0".
        const qsizetype equals = line.indexOf(u'=');
        if (inSection && equals > 0 && line.left(equals).trimmed() == key) {
            // The last one counts, as for the programs that write them.
            found = line.mid(equals + 1).trimmed();
        }
    }
    return found;
}

std::optional<bool> boolText(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    // Case doesn't matter, so "True" is true; other words, such as "yes", count as not stated.
    const QString t = text->toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1")) {
        return true;
    }
    if (t == QLatin1String("false") || t == QLatin1String("0")) {
        return false;
    }
    return std::nullopt;
}

// The portal wraps the value in a variant, once or (Read) twice.
std::optional<bool> portalBool(QVariant value) {
    // Unwraps three layers at most, so a deeper nesting ends as no answer.
    for (int depth = 0; depth < 3 && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    // The type must be bool exactly: toBool() would also turn strings and numbers into an answer,
    // and an invalid value into false.
    if (value.metaType() == QMetaType::fromType<bool>()) {
        return value.toBool();
    }
    return std::nullopt;
}

bool anyOf(const QStringList& desktops, std::initializer_list<const char*> names) {
    for (const QString& desktop : desktops) {
        for (const char* name : names) {
            if (desktop.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
    }
    return false;
}

std::optional<bool> reducesFromKde(const std::optional<double>& factor) {
    if (!factor) {
        return std::nullopt;
    }
    // Only a factor of zero switches animations off. 0.5 makes them quicker and is a stated "no"
    // to reducing.
    return *factor == 0.0;
}

std::optional<bool> reducesFromAnimations(const std::optional<bool>& animations) {
    if (!animations) {
        return std::nullopt;
    }
    // The setting says whether animations run, the answer whether they are reduced, hence the
    // inversion.
    return !*animations;
}

MotionPreference::Locations userLocations() {
    MotionPreference::Locations locations;
    locations.configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    locations.dataDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // The variable may list several names, so "ubuntu:GNOME" gives two entries and either can
    // match.
    locations.desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    locations.portalBus = QDBusConnection::sessionBus();
    return locations;
}

} // namespace

bool reducesMotion(const MotionSources& sources) {
    const std::optional<bool> gnome = reducesFromAnimations(sources.gnomeAnimations);
    const std::optional<bool> gtk = reducesFromAnimations(sources.gtkAnimations);
    const std::optional<bool> kde = reducesFromKde(sources.kdeAnimationFactor);
    // GTK's setting speaks for a desktop not named below.
    std::optional<bool> own = gtk;
    if (anyOf(sources.desktops, {"KDE"})) {
        own = kde;
    } else if (anyOf(sources.desktops, {"GNOME", "GNOME-Classic", "GNOME-Flashback", "Unity",
                                        "Budgie", "Pantheon"})) {
        own = gnome;
    }
    // The desktop's own setting goes first and the others fill in when it is silent. On KDE
    // without a factor, GTK animations set to false give true; with a factor of 1 the answer is
    // false and GTK is not consulted.
    for (const std::optional<bool>& answer : {own, gtk, gnome, kde}) {
        if (answer) {
            return *answer;
        }
    }
    return false;
}

std::optional<bool> readGtkAnimations(const QString& configHome) {
    // The GTK 4 file wins; the GTK 3 one counts only when the first has no usable value.
    for (const char* file : {"gtk-4.0/settings.ini", "gtk-3.0/settings.ini"}) {
        const std::optional<bool> value =
            boolText(iniValue(QDir(configHome).filePath(QString::fromLatin1(file)),
                              QStringLiteral("Settings"), QStringLiteral("gtk-enable-animations")));
        if (value) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<double> readKdeAnimationFactor(const QString& configHome) {
    const std::optional<QString> text =
        iniValue(QDir(configHome).filePath(QStringLiteral("kdeglobals")), QStringLiteral("KDE"),
                 QStringLiteral("AnimationDurationFactor"));
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const double factor = text->toDouble(&ok);
    if (!ok || !std::isfinite(factor) || factor < 0) {
        return std::nullopt;
    }
    return factor;
}

std::optional<bool> readGnomeKeyfileAnimations(const QString& configHome,
                                               const QStringList& dataDirs) {
    // Only where the schema is installed does the key mean anything.
    const bool schema = std::any_of(dataDirs.begin(), dataDirs.end(), [](const QString& dir) {
        return QFileInfo::exists(
            QDir(dir).filePath(QStringLiteral("glib-2.0/schemas/org.gnome.desktop.interface"
                                              ".gschema.xml")));
    });
    if (!schema) {
        return std::nullopt;
    }
    // The keyfile names its groups by path, with slashes where the schema's name has dots.
    return boolText(iniValue(QDir(configHome).filePath(QStringLiteral("glib-2.0/settings/keyfile")),
                             QStringLiteral("org/gnome/desktop/interface"), enableAnimations));
}

MotionPreference& MotionPreference::shared() {
    static QPointer<MotionPreference> instance;
    // The application owns the instance and deletes it with its other children; the QPointer then
    // reads null, so no dangling object is returned.
    if (!instance) {
        instance = new MotionPreference(userLocations(), QCoreApplication::instance());
    }
    return *instance;
}

MotionPreference::MotionPreference(Locations locations, QObject* parent)
    : QObject(parent), locations_(std::move(locations)) {
    // A settings file is often replaced in several steps: read once they end.
    auto* settle = new QTimer(this);
    settle->setSingleShot(true);
    settle->setInterval(100);
    connect(settle, &QTimer::timeout, this, &MotionPreference::reread);
    // Starting a running timer restarts it, so a burst of changes leads to one read, 100 ms after
    // the last of them.
    connect(&files_, &QFileSystemWatcher::fileChanged, settle, qOverload<>(&QTimer::start));
    connect(&files_, &QFileSystemWatcher::directoryChanged, settle, qOverload<>(&QTimer::start));
    // Gives an answer from the files before the constructor returns; the portal can only correct
    // it later.
    reread();
    if (locations_.portalBus) {
        askPortal();
    }
}

// One callback per owner: watching again replaces it. The callback hears of later changes only,
// not of the current state. The owner serves as a key and is dropped when it is destroyed, so its
// callback can't outlive it.
void MotionPreference::watch(const QObject* owner, std::function<void(bool)> changed) {
    const bool known = watchers_.count(owner) != 0;
    watchers_[owner] = std::move(changed);
    if (!known) {
        connect(owner, &QObject::destroyed, this, [this, owner] { unwatch(owner); });
    }
}

void MotionPreference::unwatch(const QObject* owner) {
    watchers_.erase(owner);
}

void MotionPreference::reread() {
    MotionSources sources;
    sources.desktops = locations_.desktops;
    // Once the portal has answered, the keyfile is no longer read for this.
    sources.gnomeAnimations =
        portalAnimations_ ? portalAnimations_
                          : readGnomeKeyfileAnimations(locations_.configHome, locations_.dataDirs);
    sources.gtkAnimations = readGtkAnimations(locations_.configHome);
    sources.kdeAnimationFactor = readKdeAnimationFactor(locations_.configHome);
    // Repeated on each read, because a file that was deleted or replaced drops out of the watcher
    // and has to be added again.
    watchFiles();
    apply(reducesMotion(sources));
}

void MotionPreference::watchFiles() {
    const QDir config(locations_.configHome);
    QStringList paths;
    // The folders too: a file written by rename, or created later, shows
    // there and no longer (or not yet) as a watched file.
    for (const char* relative :
         {".", "gtk-3.0", "gtk-4.0", "glib-2.0/settings", "gtk-3.0/settings.ini",
          "gtk-4.0/settings.ini", "kdeglobals", "glib-2.0/settings/keyfile"}) {
        // Cleaned so that "." becomes the folder itself and the spelling equals the one the
        // watcher reports, which the comparison below relies on.
        const QString path = QDir::cleanPath(config.filePath(QString::fromLatin1(relative)));
        // The watcher can't take a path that doesn't exist; its folder reports when it appears.
        if (QFileInfo::exists(path)) {
            paths << path;
        }
    }
    const QStringList watched = files_.files() + files_.directories();
    QStringList missing;
    for (const QString& path : paths) {
        if (!watched.contains(path)) {
            missing << path;
        }
    }
    if (!missing.isEmpty()) {
        files_.addPaths(missing);
    }
}

void MotionPreference::askPortal() {
    QDBusConnection bus = *locations_.portalBus;
    // Without a session bus the files remain the only source.
    if (!bus.isConnected()) {
        return;
    }
    // SLOT() spelled out: the formatter would put spaces into the
    // signature, which QtDBus does not normalise.
    // SLOT() spelled out: the formatter would put spaces into the
    // signature, which QtDBus does not normalise.
    bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                "1portalSettingChanged(QDBusMessage)");
    // Sent after subscribing to the signal, so a change made while the question is under way is
    // not missed.
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings,
                                                       QStringLiteral("Read"));
    read << gnomeInterface << enableAnimations;
    // Asked once, answered later: until then the files decide.
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(read, 5000), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *call;
                // No portal, no such key or no reply within the 5 seconds: nothing is stored and
                // the files go on deciding.
                if (reply.isError()) {
                    return;
                }
                if (const std::optional<bool> value = portalBool(reply.argumentAt(0))) {
                    portalAnimations_ = value;
                    reread();
                }
            });
}

void MotionPreference::portalSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // The signal comes for every setting of every namespace, with namespace, key and value as
    // arguments; only the animation key matters here.
    if (arguments.size() != 3 || arguments.at(0).toString() != gnomeInterface ||
        arguments.at(1).toString() != enableAnimations) {
        return;
    }
    // A value that is not a bool leaves the last known answer standing.
    if (const std::optional<bool> animations = portalBool(arguments.at(2))) {
        portalAnimations_ = animations;
        reread();
    }
}

void MotionPreference::apply(bool reduces) {
    // Rereads often end with the same answer, and watchers hear only real changes.
    if (reduces == reduces_) {
        return;
    }
    // Stored before the callbacks run, so one that asks again gets the new answer.
    reduces_ = reduces;
    // A watcher may stop watching from its callback.
    const auto current = watchers_;
    for (const auto& [owner, changed] : current) {
        // Looked up in the live map, because an earlier callback may have removed this owner or
        // destroyed it. The copy being walked keeps the function alive even if it unwatches
        // itself; owners added meanwhile are not called in this round.
        if (watchers_.count(owner) != 0) {
            changed(reduces);
        }
    }
}

} // namespace hearthmill::rows
