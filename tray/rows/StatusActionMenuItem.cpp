/*
 * Builds and paints menu entries made of a title over smaller detail lines. StatusActionMenuItem
 * splits its strings into lines, shortens each to the fitting width and hands them to the
 * TextLinesView it creates, which measures and paints them. The constructor and rewrite derive the
 * same values from the same inputs, so a change to one belongs in the other. The spoken text is
 * made from the strings before they are shortened.
 */
#include "tray/rows/StatusActionMenuItem.hpp"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "controller/MenuLayout.hpp"
#include "tray/rows/RowStyle.hpp"

namespace hearthmill::rows {

namespace {

constexpr int verticalInset = 4;
constexpr int leading = 14;
constexpr int trailingInset = 12;
constexpr int detailPixels = 11;

QString qtext(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

TextLinesView::TextLinesView(QAction* entry, QString title, QStringList detail, QWidget* parent)
    : EntryRowView(entry, parent), title_(std::move(title)), detail_(std::move(detail)) {}

void TextLinesView::setLines(QString title, QStringList detail) {
    // The height depends on how many detail lines there are, not on their text, so a new layout is
    // requested only when the count changes. The comparison has to come before detail_ is
    // replaced.
    const bool resized = detail.size() != detail_.size();
    title_ = std::move(title);
    detail_ = std::move(detail);
    if (resized) {
        updateGeometry();
    }
    update();
}

// With a 17 pixel title and two 14 pixel details this gives 4 * 2 + 17 + 2 * 14 = 53. paintEvent
// steps down by the same font heights, so the two must change together.
QSize TextLinesView::sizeHint() const {
    const int detailHeight = QFontMetrics(systemFont(detailPixels)).height();
    return {rowWidth, verticalInset * 2 + QFontMetrics(menuFont()).height() +
                          static_cast<int>(detail_.size()) * detailHeight};
}

void TextLinesView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const bool enabled = entry()->isEnabled();
    const bool lit = highlighted();
    paintSelection(p);
    const QColor first = lit       ? toneColor(pal, Tone::selected)
                         : enabled ? toneColor(pal, Tone::label)
                                   : toneColor(pal, Tone::tertiary);
    const QColor rest = lit       ? toneColor(pal, Tone::selected)
                        : enabled ? toneColor(pal, Tone::secondary)
                                  : toneColor(pal, Tone::tertiary);
    // At the standard width this is 320 - 14 - 12 = 294, more than the 256 fittingText allows, so
    // eliding matters for unfitted lines or a narrower row.
    const int textWidth = width() - leading - trailingInset;
    const QFont titleFont = menuFont();
    const QFontMetrics titleMetrics(titleFont);
    p.setFont(titleFont);
    p.setPen(first);
    int top = verticalInset;
    // drawText takes the baseline here, hence the ascent added to the line's top.
    p.drawText(QPoint(leading, top + titleMetrics.ascent()),
               titleMetrics.elidedText(title_, Qt::ElideRight, textWidth));
    top += titleMetrics.height();
    const QFont detailFont = systemFont(detailPixels);
    const QFontMetrics detailMetrics(detailFont);
    p.setFont(detailFont);
    p.setPen(rest);
    for (const QString& line : detail_) {
        p.drawText(QPoint(leading, top + detailMetrics.ascent()),
                   detailMetrics.elidedText(line, Qt::ElideRight, textWidth));
        top += detailMetrics.height();
    }
}

namespace {

// Splitting after joining turns line breaks inside either string into lines of their own: a
// two-line status with a one-line detail gives three. An empty status still yields one empty line.
QStringList detailLines(const std::string& status, const std::optional<std::string>& detail) {
    QString joined = qtext(status);
    if (detail) {
        joined += u'\n' + qtext(*detail);
    }
    QStringList lines = joined.split(u'\n');
    const QFont font = systemFont(detailPixels);
    for (QString& line : lines) {
        line = fittingText(line, font);
    }
    return lines;
}

QString spokenLines(const std::string& actionTitle, const std::string& status,
                    const std::optional<std::string>& detail) {
    return qtext(spokenPhrase({actionTitle, status, detail.value_or("")}));
}

} // namespace

// The identity leaves the detail out, so entries that differ only in their detail share one.
StatusActionMenuItem::StatusActionMenuItem(const std::string& status,
                                           const std::optional<std::string>& detail,
                                           const std::string& actionTitle, QObject* parent)
    : HandlerAction(parent), identity_(actionTitle + "\n" + status) {
    const QStringList lines = detailLines(status, detail);
    lineCount_ = static_cast<int>(lines.size()) + 1;
    spoken_ = spokenLines(actionTitle, status, detail);
    view_ = new TextLinesView(this, fittingText(qtext(actionTitle), menuFont()), lines);
    setDefaultWidget(view_);
}

void StatusActionMenuItem::rewrite(const std::string& status,
                                   const std::optional<std::string>& detail,
                                   const std::string& actionTitle) {
    const QStringList lines = detailLines(status, detail);
    identity_ = actionTitle + "\n" + status;
    lineCount_ = static_cast<int>(lines.size()) + 1;
    spoken_ = spokenLines(actionTitle, status, detail);
    view_->setLines(fittingText(qtext(actionTitle), menuFont()), lines);
}

} // namespace hearthmill::rows
