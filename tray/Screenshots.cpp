/*
 * Draws the tray's icon and its open menu under three palettes and saves each picture as a PNG,
 * ending at the first failure. The icons are painted straight from a look's palette; the menu is
 * the live one, so that palette is first set on the whole application. The menu is then popped up,
 * grabbed, grabbed again with a made-up pointer move over the first agent row, and hidden before
 * the next look. Events are processed between these steps, since the menu shows its new state only
 * after them.
 */
#include "tray/Screenshots.hpp"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QWidgetAction>
#include <QWindow>

#include "tray/IconRenderer.hpp"
#include "tray/TrayIconTheme.hpp"
#include "tray/TrayPresenter.hpp"
#include "tray/rows/AgentRowView.hpp"

namespace hearthmill {

namespace {

constexpr int iconPixels = 64;

// `name` becomes part of the file names, as in menu-dark.png.
struct Look {
    const char* name;
    QPalette palette;
};

QPalette lightPalette() {
    return QApplication::style()->standardPalette();
}

QPalette darkPalette() {
    QPalette p;
    const QColor window(45, 45, 48);
    const QColor base(37, 37, 40);
    const QColor text(235, 235, 235);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(42, 110, 200));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(160, 160, 165));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor(70, 70, 74));
    p.setColor(QPalette::Midlight, QColor(60, 60, 64));
    p.setColor(QPalette::Mid, QColor(55, 55, 58));
    p.setColor(QPalette::Dark, QColor(25, 25, 27));
    p.setColor(QPalette::Shadow, Qt::black);
    // setColor() without a group writes every group, so the disabled shade has to come after the
    // lines above, which would otherwise overwrite it.
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(120, 120, 125));
    }
    return p;
}

// Black, white and yellow, as high-contrast themes have it, with the
// secondary roles left at Qt's dark defaults: what the rows' contrast rule
// has to hold against.
QPalette highContrastPalette() {
    QPalette p;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase,
                      QPalette::ToolTipBase}) {
        p.setColor(role, Qt::black);
    }
    for (auto role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
        p.setColor(role, Qt::white);
    }
    p.setColor(QPalette::Highlight, Qt::yellow);
    p.setColor(QPalette::HighlightedText, Qt::black);
    // Half-transparent black over the black Base is still black, so text drawn in this role as it
    // stands cannot be seen.
    p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(40, 40, 40));
    }
    return p;
}

std::vector<Look> looks() {
    return {{"light", lightPalette()},
            {"dark", darkPalette()},
            {"high-contrast", highContrastPalette()}};
}

std::optional<std::string> save(const QImage& image, const QString& path) {
    if (!image.save(path, "PNG")) {
        return "could not write " + path.toStdString();
    }
    return std::nullopt;
}

// The icon on a strip of panel, as a tray shows it.
QImage iconOnPanel(IconState state, const std::string& badge, const QPalette& palette) {
    // 64 pixels of icon plus 16 make an 80 pixel square; drawing at (8, 8) leaves 8 pixels of
    // panel on each side.
    QImage panel(iconPixels + 16, iconPixels + 16, QImage::Format_ARGB32_Premultiplied);
    panel.fill(palette.color(QPalette::Window));
    // Glyph colours are derived from the same Window colour that fills the strip, so they suit the
    // background they are drawn on.
    const GlyphColors colors = TrayIconTheme::forPanel(palette.color(QPalette::Window).rgb());
    const QImage icon = IconRenderer::image({state, colors.glyph, colors.edge}, badge, iconPixels);
    QPainter painter(&panel);
    painter.drawImage(8, 8, icon);
    return panel;
}

// Several passes, because handling one event can post others, such as a layout request that leads
// to a paint. Other work queued on this thread runs here too, so callers must be ready for that.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

QImage grabOpenMenu(QMenu* menu) {
    settle();
    return menu->grab().toImage();
}

} // namespace

// Each look gives four icons, one menu and, when there is an agent row, one menu with the pointer
// on it: for three looks at most 18 files.
std::optional<std::string> writeScreenshots(TrayPresenter& tray,
                                            const std::optional<std::string>& badgeLetter,
                                            const QString& folder) {
    if (!QDir().mkpath(folder)) {
        return "could not create " + folder.toStdString();
    }
    const QDir dir(folder);
    const std::string badge = badgeLetter.value_or(std::string());
    const QPalette original = QApplication::palette();
    // looks() runs once, before the first setPalette(), so no look's palette is built while
    // another look is applied.
    for (const Look& look : looks()) {
        for (IconState state :
             {IconState::running, IconState::attention, IconState::paused, IconState::unknown}) {
            const QString name = QStringLiteral("icon-%1-%2.png")
                                     .arg(QString::fromLatin1(iconStateName(state).data()),
                                          QString::fromLatin1(look.name));
            if (auto failed = save(iconOnPanel(state, badge, look.palette), dir.filePath(name))) {
                return failed;
            }
        }
        QApplication::setPalette(look.palette);
        QMenu* menu = tray.menu();
        // popup() returns at once, unlike exec(), so the code below can work on the menu while it
        // is open.
        menu->popup(QPoint(0, 0));
        settle();
        if (auto failed = save(
                grabOpenMenu(menu),
                dir.filePath(QStringLiteral("menu-%1.png").arg(QString::fromLatin1(look.name))))) {
            menu->hide();
            return failed;
        }
        // The pointer over the first agent's bolt square.
        for (QAction* action : menu->actions()) {
            auto* widgetAction = qobject_cast<QWidgetAction*>(action);
            if (widgetAction == nullptr ||
                dynamic_cast<rows::AgentRowView*>(widgetAction->defaultWidget()) == nullptr) {
                continue;
            }
            const QRect box = menu->actionGeometry(action);
            // Eight pixels in from the right edge, halfway down: a row 300 wide starting at x 0
            // has right() 299, so the pointer lands at x 291.
            const QPoint at(box.right() - 8, box.center().y());
            QWidget* row = widgetAction->defaultWidget();
            // The menu picks its active entry, the row its target.
            for (QWidget* target : {static_cast<QWidget*>(menu), row}) {
                // For the menu itself this changes nothing; for the row it turns the menu's
                // coordinates into the row's own.
                const QPoint local = target->mapFrom(menu, at);
                QMouseEvent move(QEvent::MouseMove, local, target->mapToGlobal(local), Qt::NoButton,
                                 Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(target, &move);
            }
            if (auto failed = save(
                    grabOpenMenu(menu),
                    dir.filePath(
                        QStringLiteral("menu-bolt-%1.png").arg(QString::fromLatin1(look.name))))) {
                menu->hide();
                return failed;
            }
            // One row is enough, and a second would write over the same file name.
            break;
        }
        menu->hide();
        settle();
    }
    QApplication::setPalette(original);
    return std::nullopt;
}

} // namespace hearthmill
