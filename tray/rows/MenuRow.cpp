/*
 * Gives custom menu rows their shared rules for clicks, highlight and closing. MenuRow::event()
 * runs before the row's mouse handlers and stops a left release that no press or drag on the row
 * led up to; showEvent() resets that state and records where the pointer was, and hideEvent()
 * drops the record. EntryRowView builds on this for a row that stands for one QAction, whose
 * enabled state gates both highlight and triggering. Actions run after closeMenus(), which may
 * delete the row, so whatever they need is copied to locals first.
 */
#include "tray/rows/MenuRow.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "tray/rows/MotionPreference.hpp"
#include "tray/rows/RowStyle.hpp"

namespace hearthmill::rows {

namespace {

// Where the pointer was when the menu opened, kept on the menu's window so
// that its rows ask the display once per opening, not once each.
constexpr const char* openedAtProperty = "hearthmillPointerAtOpening";

} // namespace

void MenuRow::closeMenusAndPerform(const std::function<void(const MenuAction&)>& perform,
                                   const MenuAction& action) {
    // Copies, not references: closing the menus may delete the row that
    // owns both.
    const std::function<void(const MenuAction&)> call = perform;
    const MenuAction chosen = action; // NOLINT(performance-unnecessary-copy-initialization)
    closeMenus();
    if (call) {
        call(chosen);
    }
}

void MenuRow::showAlternate(bool on) {
    if (alternate_ != on) {
        alternate_ = on;
        // None leaves the highlight flags alone and only makes the row work out its look again.
        updateHighlight(std::nullopt);
    }
}

bool MenuRow::event(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
        return QWidget::event(event);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseMove) {
        // Qt's own menus take a release as a choice once the pointer has
        // moved this far from where it was at popup.
        if ((mouse->buttons() & Qt::LeftButton) != 0 &&
            (mouse->globalPosition().toPoint() - window()->property(openedAtProperty).toPoint())
                    .manhattanLength() > QApplication::startDragDistance()) {
            // Opened at (100, 100) and now at (106, 105), the pointer has gone 6 + 5 = 11, past
            // Qt's default distance of 10.
            dragged_ = true;
        }
    } else if (mouse->button() == Qt::LeftButton) {
        // A double click counts as a press, since Qt sends it in place of the second press.
        if (type != QEvent::MouseButtonRelease) {
            pressed_ = true;
        } else {
            const bool ours = pressed_ || dragged_;
            pressed_ = false;
            dragged_ = false;
            if (!ours) {
                // Accepted and reported as handled, so neither the row's handler nor the menu
                // behind it acts on this release.
                event->accept();
                return true;
            }
        }
    }
    return QWidget::event(event);
}

void MenuRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    alternate_ = false;
    pressed_ = false;
    dragged_ = false;
    // The first row shown stores the position and the others find it valid. A row without a parent
    // is its own window and stores nothing.
    if (QWidget* top = window(); top != this && !top->property(openedAtProperty).isValid()) {
        top->setProperty(openedAtProperty, QCursor::pos());
    }
}

void MenuRow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (QWidget* top = window(); top != this) {
        // An invalid QVariant removes the property, so the next opening records a new position.
        top->setProperty(openedAtProperty, QVariant());
    }
}

// The entry is a plain pointer used without null checks, so it must be non-null and stay alive
// while the row uses it.
EntryRowView::EntryRowView(QAction* entry, QWidget* parent) : MenuRow(parent), entry_(entry) {
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void EntryRowView::updateHighlight(std::optional<bool> highlighted) {
    if (highlighted) {
        highlighted_ = *highlighted && entry_->isEnabled();
    }
    update();
}

void EntryRowView::activate(bool) {
    if (entry_->isEnabled()) {
        // Read before the menus close, as entry_ is gone if closing deletes the row.
        QAction* chosen = entry_;
        closeMenus();
        chosen->trigger();
    }
}

void EntryRowView::paintSelection(QPainter& painter) const {
    // Tested again here because the entry may have been disabled after the row was lit.
    if (highlighted_ && entry_->isEnabled()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(4, 0, width() - 8, height()), highlightRadius, highlightRadius);
        painter.fillPath(path, selectionBackground(palette()));
    }
}

// The menu follows the pointer too (its active entry, hovered()).
void EntryRowView::mouseMoveEvent(QMouseEvent* event) {
    event->ignore();
}

void EntryRowView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void EntryRowView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        activate(false);
    }
}

void EntryRowView::showEvent(QShowEvent* event) {
    MenuRow::showEvent(event);
    highlighted_ = false;
}

void MenuRow::closeMenus() {
    QMenu* top = nullptr;
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            top = menu;
        }
    }
    // The first walk found the outermost menu; this one hides the menus inside it. For a row in
    // menu B whose parent is menu A, B closes first and A last, when the walk up the parents is
    // over.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(w); menu != nullptr && menu != top) {
            menu->hide();
        }
    }
    if (top != nullptr) {
        top->hide();
    }
}

bool systemReducesMotion() {
    return MotionPreference::shared().reduces();
}

} // namespace hearthmill::rows
