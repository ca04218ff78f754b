/*
 * Draws the CLI update notice as a two-line row with an optional spinner, and wraps it in a menu
 * action. The action keeps its own copy of the model, and present() hands it to the view and
 * refreshes the action's text and tool tip. The view subscribes to the shared animation clock only
 * while it is visible, installing and allowed to move; the clock's ticks merely request repaints,
 * and paintEvent() works out the spinner's angle.
 */
#include "tray/rows/CliUpdateMenuItem.hpp"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "tray/rows/AnimationClock.hpp"
#include "tray/rows/DeclarativeRows.hpp"
#include "tray/rows/MotionPreference.hpp"
#include "tray/rows/RowStyle.hpp"

namespace hearthmill::rows {

namespace {

constexpr int labelLeft = 14;
constexpr int spinnerSide = 16;

QString qtext(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

CliUpdateView::CliUpdateView(QAction* entry, CliUpdate model, bool reduceMotion, QWidget* parent)
    : EntryRowView(entry, parent), model_(std::move(model)), reduceMotion_(reduceMotion) {
    // The repaint is needed as well as the sync: stopping the ticks alone would leave the spinner
    // at its last angle instead of the still one.
    MotionPreference::shared().watch(this, [this](bool reduces) {
        reduceMotion_ = reduces;
        syncSpinner();
        update();
    });
}

void CliUpdateView::setModel(CliUpdate model) {
    if (model == model_) {
        return;
    }
    model_ = std::move(model);
    syncSpinner();
    update();
}

// Works out the subscription afresh from visibility, phase and motion setting, so repeated calls
// do no harm, but a change to one of these must be followed by a call.
void CliUpdateView::syncSpinner() {
    auto& clock = AnimationClock::shared();
    if (isVisible() && model_.phase == CliUpdate::Phase::installing && !reduceMotion_) {
        clock.subscribe(this, [this] {
            // Repaints the spinner's square only: in a 320 by 36 row, x from 292 to 308 and y from
            // 10 to 26. It must match the box in paintEvent().
            update(QRect(width() - 12 - spinnerSide, (height() - spinnerSide) / 2, spinnerSide,
                         spinnerSide));
        });
    } else {
        clock.unsubscribe(this);
    }
}

void CliUpdateView::showEvent(QShowEvent* event) {
    EntryRowView::showEvent(event);
    // Qt sets the visible flag before the show event and clears it before the hide event, so
    // isVisible() already gives the new state in both handlers.
    syncSpinner();
}

void CliUpdateView::hideEvent(QHideEvent* event) {
    EntryRowView::hideEvent(event);
    syncSpinner();
}

void CliUpdateView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const bool lit = highlighted();
    paintSelection(p);
    const bool spinning = model_.phase == CliUpdate::Phase::installing;
    // While installing, the text stops 8 pixels short of the spinner: at width 320, right is 284
    // and the text gets 270 pixels; otherwise 308 and 294.
    const int right = width() - 12 - (spinning ? spinnerSide + 8 : 0);
    const QColor titleColor = lit ? toneColor(pal, Tone::selected)
                              : (model_.isDone() || model_.canStart())
                                  ? toneColor(pal, Tone::label)
                                  : toneColor(pal, Tone::secondary);
    const QFont titleFont = menuFont();
    const QFontMetrics title(titleFont);
    p.setFont(titleFont);
    p.setPen(titleColor);
    p.drawText(QRect(labelLeft, 1, right - labelLeft, 18), Qt::AlignLeft | Qt::AlignVCenter,
               title.elidedText(qtext(model_.title()), Qt::ElideRight, right - labelLeft));
    const QFont subtitleFont = systemFont(11);
    const QFontMetrics subtitle(subtitleFont);
    p.setFont(subtitleFont);
    p.setPen(lit ? toneColor(pal, Tone::selected) : toneColor(pal, Tone::secondary));
    p.drawText(QRect(labelLeft, 19, right - labelLeft, 16), Qt::AlignLeft | Qt::AlignVCenter,
               subtitle.elidedText(qtext(model_.subtitle()), Qt::ElideRight, right - labelLeft));
    if (spinning) {
        paintSpinner(p,
                     QRectF(width() - 12 - spinnerSide, (height() - spinnerSide) / 2.0, spinnerSide,
                            spinnerSide),
                     toneColor(pal, Tone::secondary),
                     // Any repaint (a pointer move, an update) would
                     // otherwise show the spinner at the clock's angle.
                     reduceMotion_ ? 0.0 : AnimationClock::shared().seconds());
    }
}

CliUpdateMenuItem::CliUpdateMenuItem(Role role, CliUpdate model, QObject* parent)
    : HandlerAction(parent), role_(role), model_(std::move(model)) {
    switch (role_) {
    case Role::notice:
        view_ = new CliUpdateView(this, model_, systemReducesMotion());
        setDefaultWidget(view_);
        // The view was built with this model and ignores an equal one, so this call serves to set
        // the action's text and tool tip.
        present(model_);
        break;
    case Role::log:
        setText(QStringLiteral("View update log"));
        break;
    }
}

void CliUpdateMenuItem::present(const CliUpdate& model) {
    model_ = model;
    // Only the notice role has a view; for the log role the pointer stays null.
    if (view_ != nullptr) {
        view_->setModel(model_);
    }
    const QString title = qtext(model_.title());
    setText(fittingText(title, menuFont()));
    const QString subtitle = qtext(model_.subtitle());
    setToolTip(subtitle.isEmpty() ? title : title + u' ' + subtitle);
}

} // namespace hearthmill::rows
