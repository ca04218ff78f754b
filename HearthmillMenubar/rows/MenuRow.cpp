/*
 * Closes the menus around a row and tells whether the desktop asks for reduced motion.
 * closeMenus() works along the parent widgets; the motion setting is read from GTK and KDE
 * configuration files and cached.
 */
#include "MenuRow.hpp"

#include <QDir>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>

namespace hearthmill::rows {

void MenuRow::closeMenus() {
    // The first walk overwrites top at each QMenu, so it ends as the outermost one. The second
    // hides the inner menus from the nearest outward, leaving top for last. With no menu among the
    // parents, nothing happens.
    QMenu* top = nullptr;
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            top = menu;
        }
    }
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(w); menu != nullptr && menu != top) {
            menu->hide();
        }
    }
    if (top != nullptr) {
        top->hide();
    }
}

namespace {

bool readReducesMotion() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    for (const char* file : {"gtk-4.0/settings.ini", "gtk-3.0/settings.ini"}) {
        const QString path = QDir(config).filePath(QString::fromLatin1(file));
        if (!QFile::exists(path)) {
            continue;
        }
        QSettings gtk(path, QSettings::IniFormat);
        // The first file that holds the key decides, so GTK 4 wins over GTK 3; a file without it
        // falls through to the next. The sense is inverted: animations "false" or "0" means
        // reduced motion.
        const QVariant value = gtk.value(QStringLiteral("Settings/gtk-enable-animations"));
        if (value.isValid()) {
            const QString text = value.toString().trimmed().toLower();
            return text == QLatin1String("false") || text == QLatin1String("0");
        }
    }
    const QString kde = QDir(config).filePath(QStringLiteral("kdeglobals"));
    if (QFile::exists(kde)) {
        QSettings globals(kde, QSettings::IniFormat);
        const QVariant factor = globals.value(QStringLiteral("KDE/AnimationDurationFactor"));
        if (factor.isValid()) {
            bool ok = false;
            const double value = factor.toDouble(&ok);
            // Only a factor of exactly 0 counts: 0.5 gives false, as does text that is not a
            // number.
            return ok && value == 0.0;
        }
    }
    return false;
}

} // namespace

bool systemReducesMotion() {
    // Read once, at the first call; later changes to the settings are not seen until the process
    // restarts.
    static const bool reduces = readReducesMotion();
    return reduces;
}

} // namespace hearthmill::rows
