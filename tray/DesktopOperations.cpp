#include "tray/DesktopOperations.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <cstdio>

#include "platform/WaylandClipboard.hpp"
#include "tray/X11WindowActivation.hpp"

namespace hearthmill {

namespace {

QString qs(const std::string& s) {
    // The size is passed along, so text after an embedded zero byte is kept.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

bool hasGui() {
    // With no application object yet, instance() is null and the cast gives null, so the answer is
    // false; a QApplication passes too, being a QGuiApplication.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// On Wayland the compositor ignores a selection set by a client with no
// input event of its own, which is the tray app's case after the panel's
// menu (or its own, closed by the choice): wl-copy sets it where it can.
// Through Xwayland too: there our X11 selection reaches X11 programs only,
// while the Wayland one reaches both.
bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool hasWidgets() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

QMessageBox* showFeedback(const std::string& displayName, const std::string& message,
                          const std::string& informative) {
    if (!hasWidgets()) {
        std::fprintf(stderr, "%s\n%s\n", message.c_str(), informative.c_str());
        return nullptr;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, qs(displayName), qs(message));
    box->setInformativeText(qs(informative));
    // The box frees itself on close, so a caller must not use the returned pointer after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

void addDesktopOperations(ActionRunner::Operations& operations, const std::string& displayName) {
    operations.copyText = [](const std::string& text) {
        if (!hasGui() || (onWayland() && platform::WaylandClipboard::copy(text))) {
            return;
        }
        QGuiApplication::clipboard()->setText(qs(text));
    };
    // A URL that does not parse stays silent; one the desktop refuses says so.
    operations.openURL = [displayName](const std::string& url) {
        if (!hasGui()) {
            return;
        }
        const QUrl parsed(qs(url), QUrl::StrictMode);
        if (parsed.isValid() && !QDesktopServices::openUrl(parsed)) {
            showFeedback(displayName, "Couldn't open " + url,
                         "No application on this computer accepted it.");
        }
    };
    operations.openFile = [displayName](const std::string& path) {
        if (hasGui() && !QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)))) {
            showFeedback(displayName, "Couldn't open " + path,
                         "No application on this computer accepted it.");
        }
    };
    // The agent's window on X11; elsewhere nothing is found and the
    // action's fallback opens a terminal.
    operations.focusSession = [](const std::string&, std::int32_t pid) {
        return bringForwardOnX11(pid);
    };
    operations.showAlert = [displayName](const std::string& message,
                                         const std::string& informative) {
        showFeedback(displayName, message, informative);
    };
}

} // namespace hearthmill
