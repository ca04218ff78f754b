/*
 * Supplies the behaviour that custom menu rows share: closing the menus around them, running the
 * chosen action afterwards, and tracking highlight and Alt. A row that stands for its whole entry
 * turns clicks and keyboard activation into one trigger of that entry. Both paths close the menus
 * first and touch no member of the row afterwards.
 */
#include "tray/rows/MenuRow.hpp"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "tray/rows/MotionPreference.hpp"
#include "tray/rows/RowStyle.hpp"

namespace hearthmill::rows {

void MenuRow::closeMenusAndPerform(const std::function<void(const MenuAction&)>& perform,
                                   const MenuAction& action) {
    // Copies, not references: closing the menus may delete the row that
    // owns both.
    const std::function<void(const MenuAction&)> call = perform;
    const MenuAction chosen = action; // NOLINT(performance-unnecessary-copy-initialization)
    // The menus close even when there is no callback to run.
    closeMenus();
    if (call) {
        call(chosen);
    }
}

void MenuRow::showAlternate(bool on) {
    if (alternate_ != on) {
        alternate_ = on;
        // None keeps the keyboard highlight and only lets the row redraw for the Alt state.
        updateHighlight(std::nullopt);
    }
}

void MenuRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Set without a redraw, so a subclass that draws by it refreshes after calling this.
    alternate_ = false;
}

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
        // Held in a local, since closing the menus may delete this row before the trigger.
        QAction* chosen = entry_;
        closeMenus();
        chosen->trigger();
    }
}

void EntryRowView::paintSelection(QPainter& painter) const {
    // Asked again here because the entry may have been disabled after it was lit.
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
    // The first walk finds the outermost menu. The second hides the nested ones from the inside
    // out, and the outermost goes last. A row outside any menu closes nothing.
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

bool systemReducesMotion() {
    return MotionPreference::shared().reduces();
}

} // namespace hearthmill::rows
