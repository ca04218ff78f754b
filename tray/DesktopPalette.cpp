/*
 * Swaps the application's palette for a dark one and later puts back the one it replaced. follow()
 * decides from the desktop's wish, the lightness of the current palette and whether the swap is
 * already in place; setPalettes() then carries the change to widgets, tooltips and windows without
 * a native window. The saved palettes mean something only while applied_ is true.
 */
#include "tray/DesktopPalette.hpp"

#include <QApplication>
#include <QToolTip>

#include "tray/IconRenderer.hpp"

namespace hearthmill {

namespace {

// Qt tells a window of a palette change through its native window: a menu
// not shown yet has none, and would open in the palette it was made in.
void setPalettes(const QPalette& app, const QPalette& tips) {
    QApplication::setPalette(app);
    QToolTip::setPalette(tips);
    // sendEvent() delivers synchronously and takes no ownership, so one event on the stack serves
    // the whole loop.
    QEvent change(QEvent::ApplicationPaletteChange);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowHandle() == nullptr) {
            QCoreApplication::sendEvent(window, &change);
        }
    }
}

} // namespace

QPalette darkPalette() {
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x2b, 0x2b, 0x2b);
    const QColor text(0xee, 0xee, 0xec);
    const QColor dimmed(0x91, 0x91, 0x90);
    QPalette p;
    p.setColor(QPalette::All, QPalette::Window, window);
    p.setColor(QPalette::All, QPalette::WindowText, text);
    p.setColor(QPalette::All, QPalette::Base, base);
    p.setColor(QPalette::All, QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::All, QPalette::Text, text);
    p.setColor(QPalette::All, QPalette::PlaceholderText, QColor(0xa8, 0xa8, 0xa6));
    p.setColor(QPalette::All, QPalette::Button, window);
    p.setColor(QPalette::All, QPalette::ButtonText, text);
    p.setColor(QPalette::All, QPalette::BrightText, Qt::white);
    p.setColor(QPalette::All, QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::All, QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::All, QPalette::Mid, QColor(0x28, 0x28, 0x28));
    p.setColor(QPalette::All, QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::All, QPalette::Shadow, QColor(0x0a, 0x0a, 0x0a));
    p.setColor(QPalette::All, QPalette::Highlight, QColor(0x15, 0x53, 0x9e));
    p.setColor(QPalette::All, QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::All, QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    p.setColor(QPalette::All, QPalette::LinkVisited, QColor(0xc5, 0x8a, 0xf9));
    p.setColor(QPalette::All, QPalette::ToolTipBase, base);
    p.setColor(QPalette::All, QPalette::ToolTipText, text);
    // These have to follow the All entries: All also writes the Disabled group and would overwrite
    // the dimmed colours if it came later.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        p.setColor(QPalette::Disabled, role, dimmed);
    }
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4a, 0x4a, 0x4a));
    return p;
}

void DesktopPalette::follow(std::optional<bool> appsDark) {
    // Widget and tooltip palettes need a QApplication; without one the call changes nothing and
    // applied_ keeps its value.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    const bool dark = appsDark.value_or(false);
    if (dark && !applied_) {
        const QPalette current = QApplication::palette();
        // Returning with applied_ still false means a later turn to light gives nothing back, so a
        // palette that was dark without us stays untouched.
        if (IconRenderer::isDarkAppearance(current)) {
            return;
        }
        // Saved before the swap, since afterwards QApplication::palette() returns ours.
        chosen_ = current;
        chosenTips_ = QToolTip::palette();
        const QPalette ours = darkPalette();
        setPalettes(ours, ours);
        applied_ = true;
    } else if (!dark && applied_) {
        setPalettes(chosen_, chosenTips_);
        applied_ = false;
    }
}

} // namespace hearthmill
