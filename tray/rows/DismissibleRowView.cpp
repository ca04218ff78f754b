/*
 * Splits a menu row at one x position: the strip at the right edge dismisses, the rest runs the
 * optional repair. Pointer, keyboard highlight and Alt only change flags; refresh() then asks
 * highlightedTarget() which part is lit, rebuilds the content if its selected look changed, and
 * schedules a repaint. Clicks and activate() lead to runRepair() or dismissWarning(), which check
 * that the action is allowed and hand it to closeMenusAndPerform(). That call may delete the row,
 * so the code here touches no member after it.
 */
#include "tray/rows/DismissibleRowView.hpp"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

#include "tray/rows/AnimationClock.hpp"
#include "tray/rows/RowStyle.hpp"

namespace hearthmill::rows {

namespace {

// Shorter content still gets a row of this height, and paintEvent() centres it.
constexpr int leastHeight = 24;
constexpr int contentRightGap = 24;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// content_ is called while the members are still being initialised, so it must stay declared
// before drawn_ and must not be empty: calling an empty std::function throws.
DismissibleRowView::DismissibleRowView(std::string identity, MenuAction dismiss,
                                       std::optional<MenuAction> repair,
                                       std::optional<std::string> warning, Perform perform,
                                       Content content, QWidget* parent)
    : MenuRow(parent), identity_(std::move(identity)), dismiss_(std::move(dismiss)),
      repair_(std::move(repair)), warning_(std::move(warning)), perform_(std::move(perform)),
      content_(std::move(content)), drawn_(content_(false)) {
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    height_ = std::max(leastHeight, rowHeight(drawn_, repairContentWidth));
}

QSize DismissibleRowView::sizeHint() const {
    return {rowWidth, height_};
}

// The new content is first built and measured for the look now on screen. refresh() comes last
// because the new repair can change the lit target: when a row lit for repair loses its repair,
// the content is built again unselected.
void DismissibleRowView::update(Content content, MenuAction dismiss,
                                std::optional<MenuAction> repair,
                                std::optional<std::string> warning) {
    content_ = std::move(content);
    dismiss_ = std::move(dismiss);
    repair_ = std::move(repair);
    warning_ = std::move(warning);
    drawn_ = content_(drawnSelected_);
    const int height = std::max(leastHeight, rowHeight(drawn_, repairContentWidth));
    if (height != height_) {
        height_ = height;
        updateGeometry();
    }
    refresh();
}

// A disabled repair locks the whole row: neither target lights or performs until it is enabled.
bool DismissibleRowView::canDismiss() const {
    return !repair_ || repair_->isEnabled;
}

QString DismissibleRowView::repairToolTip() const {
    QStringList parts;
    if (repair_) {
        parts << text(repair_->title);
    }
    if (warning_) {
        parts << text(*warning_);
    }
    return parts.join(u'\n');
}

// The shortcut is named only beside a repair; without one, plain Return dismisses as well.
QString DismissibleRowView::dismissToolTip() const {
    return text(dismiss_.title) + (repair_ ? QStringLiteral(" (Alt+Return)") : QString());
}

DismissibleRowView::Target DismissibleRowView::targetAt(int x) const {
    return x >= width() - edgeTarget ? Target::dismiss : Target::repair;
}

// The tests stand in order of precedence: a disabled repair lights nothing, the pointer over the ×
// beats the keyboard, and Alt beats the pointer over the text. With the keyboard highlight on and
// the pointer over the text, a row with a repair gives repair, and dismiss once Alt is held; a row
// without one gives none until Alt is held.
std::optional<DismissibleRowView::Target> DismissibleRowView::highlightedTarget() const {
    if (repair_ && !repair_->isEnabled) {
        return std::nullopt;
    }
    if (hovered_ == Target::dismiss) {
        return Target::dismiss;
    }
    // From the keyboard, the target Return (or Alt+Return) picks; the
    // pointer over the text of a row without repair picks nothing.
    if (keyboardHighlighted_ && (showsAlternate() || (!repair_ && !hovered_))) {
        return Target::dismiss;
    }
    if (hovered_ == Target::repair && repair_) {
        return Target::repair;
    }
    if (keyboardHighlighted_ && repair_) {
        return Target::repair;
    }
    return std::nullopt;
}

void DismissibleRowView::refresh() {
    const bool selected = highlightedTarget() == Target::repair;
    if (selected != drawnSelected_) {
        drawnSelected_ = selected;
        drawn_ = content_(selected);
    }
    // The base is named because this class's own four-argument update() hides QWidget::update().
    MenuRow::update();
}

void DismissibleRowView::updateHighlight(std::optional<bool> highlighted) {
    if (highlighted) {
        keyboardHighlighted_ = *highlighted;
        if (!*highlighted) {
            hovered_.reset();
        }
    }
    refresh();
}

void DismissibleRowView::perform(const MenuAction& action) {
    closeMenusAndPerform(perform_, action);
}

void DismissibleRowView::runRepair() {
    if (repair_ && repair_->isEnabled) {
        perform(*repair_);
    }
}

void DismissibleRowView::dismissWarning() {
    if (canDismiss()) {
        perform(dismiss_);
    }
}

void DismissibleRowView::activate(bool altPressed) {
    if (!altPressed && repair_) {
        runRepair();
    } else {
        dismissWarning();
    }
}

bool DismissibleRowView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip =
            targetAt(help->pos().x()) == Target::dismiss ? dismissToolTip() : repairToolTip();
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), plainToolTip(tip), this);
        }
        // Handled even when the tip is empty, so the default tool tip handling does not run.
        return true;
    }
    return MenuRow::event(event);
}

void DismissibleRowView::mouseMoveEvent(QMouseEvent* event) {
    const Target target = targetAt(event->position().toPoint().x());
    if (hovered_ != target) {
        hovered_ = target;
        refresh();
    }
    event->ignore();
}

void DismissibleRowView::mousePressEvent(QMouseEvent* event) {
    // Accepted so that the press does not travel on to the menu.
    event->accept();
}

void DismissibleRowView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Qt sends the release to the widget that took the press even when the pointer has since left
    // it; such a release performs nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        return;
    }
    if (targetAt(event->position().toPoint().x()) == Target::dismiss) {
        dismissWarning();
    } else {
        runRepair();
    }
}

void DismissibleRowView::leaveEvent(QEvent* event) {
    if (hovered_) {
        hovered_.reset();
        refresh();
    }
    MenuRow::leaveEvent(event);
}

void DismissibleRowView::showEvent(QShowEvent* event) {
    MenuRow::showEvent(event);
    // Drops what the last opening left behind. The base has just cleared the Alt state without a
    // redraw, so refresh() has to come after all three resets.
    hovered_.reset();
    keyboardHighlighted_ = false;
    refresh();
}

void DismissibleRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const std::optional<Target> target = highlightedTarget();
    if (target) {
        QRectF box;
        if (*target == Target::dismiss) {
            // A row 24 high gets a square of 24, a row 40 high one of 28, centred in the edge
            // target before the inset is taken off.
            const int side = std::min(height(), 28);
            box = QRectF(width() - edgeTarget + (edgeTarget - side) / 2.0, (height() - side) / 2.0,
                         side, side)
                      .adjusted(highlightInset, highlightInset, -highlightInset, -highlightInset);
            // The square is as wide as the edge target allows.
            box = box.intersected(QRectF(width() - edgeTarget + highlightInset, 0,
                                         edgeTarget - 2 * highlightInset, height()));
        } else {
            box = QRectF(4, 0, width() - edgeTarget - 4, height());
        }
        QPainterPath path;
        path.addRoundedRect(box, highlightRadius, highlightRadius);
        p.fillPath(path, selectionBackground(pal));
    }

    p.save();
    p.setClipRect(QRect(0, 0, width() - contentRightGap, height()));
    const int contentHeight = rowHeight(drawn_, repairContentWidth);
    // Content 18 high in a row of 24 starts at 3.
    const int contentTop = (height() - contentHeight) / 2;
    p.translate(0, contentTop);
    paintRow(p, drawn_, std::min(repairContentWidth, width() - contentRightGap), pal,
             AnimationClock::shared().seconds());
    // Ends the clip and the shift, since the × is placed in the coordinates of the whole row.
    p.restore();

    // The ×, drawn as two strokes so it needs no icon.
    QColor tint =
        target == Target::dismiss ? toneColor(pal, Tone::selected) : toneColor(pal, Tone::label);
    if (!canDismiss()) {
        tint = toneColor(pal, Tone::tertiary);
    }
    const QPointF centre(width() - edgeTarget / 2.0, height() / 2.0);
    const double arm = 3.5;
    p.setPen(QPen(tint, 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
    p.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
}

} // namespace hearthmill::rows
