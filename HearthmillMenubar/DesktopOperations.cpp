/*
 * Plugs desktop actions into the runner as four callbacks built on Qt. Copying text and opening a
 * URL or file do nothing unless a GUI application object exists, while the alert prints to
 * standard error when it cannot show a box.
 */
#include "DesktopOperations.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <cstdio>

namespace hearthmill {

namespace {

QString qs(const std::string& s) {
    // The length is passed along, so a zero byte inside the text does not cut it short.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

bool hasGui() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

void addDesktopOperations(ActionRunner::Operations& operations) {
    operations.copyText = [](const std::string& text) {
        if (hasGui()) {
            QGuiApplication::clipboard()->setText(qs(text));
        }
    };
    operations.openURL = [](const std::string& url) {
        if (hasGui()) {
            QDesktopServices::openUrl(QUrl(qs(url), QUrl::StrictMode));
        }
    };
    operations.openFile = [](const std::string& path) {
        if (hasGui()) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)));
        }
    };
    operations.showAlert = [](const std::string& message, const std::string& informative) {
        // Widgets need a QApplication, so a plain QGuiApplication also takes the standard error
        // path. exec() blocks until the box is dismissed.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
            QMessageBox box;
            box.setIcon(QMessageBox::Warning);
            box.setText(qs(message));
            box.setInformativeText(qs(informative));
            box.exec();
            return;
        }
        std::fprintf(stderr, "%s\n%s\n", message.c_str(), informative.c_str());
    };
}

} // namespace hearthmill
