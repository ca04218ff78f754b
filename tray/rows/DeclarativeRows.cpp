/*
 * Measures and paints the menu's declarative rows, one height function and one paint function for
 * each row type, chosen by visiting the variant. The two functions of a pair repeat the same
 * paddings and fonts, so they must change together or text is clipped or leaves a gap.
 * DeclarativeRowView wraps a row in a widget: its size hint comes from rowHeight(), its painting
 * from paintRow(). For a status row that is checking, it also subscribes to the shared clock,
 * whose ticks request repaints of the mark column.
 */
#include "tray/rows/DeclarativeRows.hpp"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "tray/rows/AnimationClock.hpp"
#include "tray/rows/MotionPreference.hpp"
#include "tray/rows/RowStyle.hpp"

namespace hearthmill::rows {

namespace {

// Merges several lambdas into one visitor, with the call operator picked by the row's type. With
// no catch-all lambda, a new row type in the variant fails to compile until it is handled in each
// visit.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

QString glyph(const LayoutMark& mark) {
    return text(mark.glyph);
}

constexpr int leading = 14;
constexpr int trailing = 12;
constexpr int markWidth = 12;
constexpr int markSpacing = 8;
// 14 + 12 + 8 = 34: texts start here whether the mark is a glyph or a spinner, so they line up
// from row to row.
constexpr int textLeft = leading + markWidth + markSpacing;

// The rectangle's height is far larger than a row needs, so only the width limits the wrapping.
// With no width left it falls back to one line, which keeps the row's height sensible.
int wrappedHeight(const QFont& font, const QString& s, int width) {
    if (width <= 0) {
        return QFontMetrics(font).height();
    }
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, s)
        .height();
}

// Draws one line by its baseline, so that texts in different fonts can share one. Text that is too
// wide is elided at the right end; with no width nothing is drawn.
void drawLine(QPainter& p, const QFont& font, const QColor& color, const QString& s, int x,
              int baseline, int width, Qt::Alignment align = Qt::AlignLeft) {
    if (width <= 0) {
        return;
    }
    const QFontMetrics metrics(font);
    const QString shown =
        metrics.horizontalAdvance(s) <= width ? s : metrics.elidedText(s, Qt::ElideRight, width);
    int left = x;
    if (align & Qt::AlignRight) {
        // Measures the text as shown, after eliding, so its right edge meets x + width even when
        // it was shortened.
        left = x + width - metrics.horizontalAdvance(shown);
    }
    p.setFont(font);
    p.setPen(color);
    p.drawText(QPoint(left, baseline), shown);
}

void drawMark(QPainter& p, const QString& glyph, const QFont& font, const QColor& color, int x,
              int baseline) {
    const QFontMetrics metrics(font);
    p.setFont(font);
    p.setPen(color);
    // Centres the glyph in the 12 pixel column: one 8 pixels wide starts 2 pixels in. A wider
    // glyph gives a negative offset and spills over evenly on both sides.
    p.drawText(QPoint(x + (markWidth - metrics.horizontalAdvance(glyph)) / 2, baseline), glyph);
}

struct StatusFonts {
    QFont mark = systemFont(10, QFont::Bold);
    QFont title = systemFont(13);
    QFont subtitle = systemFont(11);
};

// The subtitle is wrapped to the same width as in paintStatus(). At width 320 that is 320 - 34 -
// 12 = 274 pixels, and the height is 4 + title + 2 + wrapped subtitle + 4.
int statusHeight(const StatusRow& row, int width) {
    const StatusFonts f;
    int height = 4 + QFontMetrics(f.title).height();
    if (row.subtitle) {
        height += 2 + wrappedHeight(f.subtitle, text(*row.subtitle), width - textLeft - trailing);
    }
    return height + 4;
}

void paintStatus(QPainter& p, const StatusRow& row, int width, const QPalette& palette,
                 double seconds) {
    const StatusFonts f;
    const QFontMetrics title(f.title);
    const int baseline = 4 + title.ascent();
    if (row.checking) {
        const int side = 10;
        // The 10 pixel spinner takes the mark's place, centred in its column and on the title
        // line. It spans x from 15 to 25, inside the strip that syncAnimation() repaints.
        const QRectF box(leading + (markWidth - side) / 2.0, 4 + (title.height() - side) / 2.0,
                         side, side);
        paintSpinner(p, box, toneColor(palette, Tone::secondary), seconds);
    } else {
        drawMark(p, glyph(row.mark), f.mark, markColor(row.mark.color, palette), leading, baseline);
    }
    const int textWidth = width - textLeft - trailing;
    drawLine(p, f.title, toneColor(palette, Tone::label), text(row.title), textLeft, baseline,
             textWidth);
    if (row.subtitle) {
        const int top = 4 + title.height() + 2;
        const int h = wrappedHeight(f.subtitle, text(*row.subtitle), textWidth);
        p.setFont(f.subtitle);
        p.setPen(toneColor(palette, Tone::secondary));
        p.drawText(QRect(textLeft, top, textWidth, h), Qt::TextWordWrap, text(*row.subtitle));
    }
}

struct ConnectionFonts {
    QFont mark = systemFont(11, QFont::DemiBold);
    QFont name = systemFont(12);
    QFont state = systemFont(11);
};

int connectionHeight() {
    const ConnectionFonts f;
    return 3 + std::max(QFontMetrics(f.name).height(), QFontMetrics(f.state).height()) + 3;
}

void paintConnection(QPainter& p, const ConnectionRow& row, int width, const QPalette& palette) {
    const ConnectionFonts f;
    const QFontMetrics name(f.name);
    const QFontMetrics state(f.state);
    const int lineHeight = std::max(name.height(), state.height());
    // The name is centred in the taller of the two line heights; mark and state then sit on the
    // name's baseline.
    const int baseline = 3 + (lineHeight - name.height()) / 2 + name.ascent();
    drawMark(p, glyph(row.mark), f.mark, markColor(row.mark.color, palette), leading, baseline);
    const int space = width - textLeft - trailing;
    const QString nameText = text(row.name);
    const QString stateText = text(row.state);
    // The name keeps its width unless the state would get less than a third.
    const int nameWidth =
        std::min(name.horizontalAdvance(nameText),
                 std::max(space * 2 / 3, space - state.horizontalAdvance(stateText) - markSpacing));
    // At width 320 space is 274 and two thirds of it 182. Beside a 60 pixel state, a 250 pixel
    // name gets 206, leaving the state exactly 60. Beside a 150 pixel state the name gets 182, and
    // the state is elided to 84.
    drawLine(p, f.name, toneColor(palette, Tone::label), nameText, textLeft, baseline, nameWidth);
    const int stateLeft = textLeft + nameWidth + markSpacing;
    drawLine(p, f.state, toneColor(palette, Tone::secondary), stateText, stateLeft, baseline,
             width - trailing - stateLeft, Qt::AlignRight);
}

struct HeaderFonts {
    QFont title = systemFont(13, QFont::Medium);
    QFont subtitle = systemFont(11);
    QFont trailing = systemFont(11);
};

int headerHeight(const HeaderRow& row) {
    const HeaderFonts f;
    int height = QFontMetrics(f.title).height();
    if (row.subtitle) {
        height += 2 + QFontMetrics(f.subtitle).height();
    }
    return 5 + height + 5;
}

void paintHeader(QPainter& p, const HeaderRow& row, int width, const QPalette& palette) {
    const HeaderFonts f;
    const QFontMetrics title(f.title);
    const QFontMetrics trailingMetrics(f.trailing);
    // The full row height is needed because the trailing text is centred over title and subtitle
    // together, not set on the title's baseline.
    const int height = headerHeight(row);
    int right = width - trailing;
    if (row.trailing) {
        // The title keeps its width; the trailing text takes what is left,
        // and at least a third.
        const QString t = text(*row.trailing);
        const int space = right - leading;
        const int titleWidth = title.horizontalAdvance(text(row.title));
        // At width 320 space is 294. A 200 pixel title would leave 82 for a 150 pixel trailing
        // text, so the third, 98, wins and the title is cut to 184.
        const int w = std::min(trailingMetrics.horizontalAdvance(t),
                               std::max(space / 3, space - titleWidth - 12));
        const int baseline = (height - trailingMetrics.height()) / 2 + trailingMetrics.ascent();
        drawLine(p, f.trailing, toneColor(palette, Tone::tertiary), t, right - w, baseline, w,
                 Qt::AlignRight);
        // Title and subtitle both end at the reduced edge. The subtitle needs this too, as the
        // centred trailing text can reach down beside it.
        right -= w + 12;
    }
    drawLine(p, f.title, toneColor(palette, Tone::label), text(row.title), leading,
             5 + title.ascent(), right - leading);
    if (row.subtitle) {
        const QFontMetrics subtitle(f.subtitle);
        drawLine(p, f.subtitle, toneColor(palette, Tone::secondary), text(*row.subtitle), leading,
                 5 + title.height() + 2 + subtitle.ascent(), right - leading);
    }
}

QFont sectionFont() {
    return systemFont(10, QFont::Medium);
}

int sectionHeight() {
    return 3 + QFontMetrics(sectionFont()).height() + 1;
}

void paintSection(QPainter& p, const SectionLabel& row, int width, const QPalette& palette) {
    const QFont font = sectionFont();
    drawLine(p, font, toneColor(palette, Tone::secondary), text(row.title), leading,
             3 + QFontMetrics(font).ascent(), width - leading - trailing);
}

struct RepairFonts {
    QFont title = systemFont(13);
    QFont warning = systemFont(11);
};

// Each warning line adds one pixel of gap and one text line; paintRepair() moves down by the same
// steps. Lines are elided, not wrapped, so the height does not depend on the width.
int repairHeight(const RepairContent& row) {
    const RepairFonts f;
    int height = QFontMetrics(f.title).height();
    height += static_cast<int>(row.warning.size()) * (1 + QFontMetrics(f.warning).height());
    return 3 + height + 3;
}

void paintRepair(QPainter& p, const RepairContent& row, int width, const QPalette& palette) {
    const RepairFonts f;
    const QFontMetrics title(f.title);
    const QFontMetrics warning(f.warning);
    const int textWidth = width - leading - 4;
    // Highlighting is tested before enabled, so a disabled row that is highlighted still gets the
    // selected colour.
    const QColor titleColor = row.highlighted ? toneColor(palette, Tone::selected)
                              : row.enabled   ? toneColor(palette, Tone::label)
                                              : toneColor(palette, Tone::tertiary);
    const QColor warningColor =
        row.highlighted ? toneColor(palette, Tone::selected) : toneColor(palette, Tone::secondary);
    drawLine(p, f.title, titleColor, text(row.repair), leading, 3 + title.ascent(), textWidth);
    int top = 3 + title.height();
    for (const auto& line : row.warning) {
        top += 1;
        drawLine(p, f.warning, warningColor, text(line), leading, top + warning.ascent(),
                 textWidth);
        top += warning.height();
    }
}

} // namespace

namespace {

// A coloured mark keeps 3 : 1 against the menu, moving towards Text if it
// must, so it keeps some of its hue.
QColor readableMark(const QColor& mark, const QPalette& palette) {
    // The menu's background is given as two colours, and both go into the contrast calculation
    // along with the label colour to move towards.
    const auto [first, second] = menuBackgrounds(palette);
    return withContrast(mark, toneColor(palette, Tone::label), first, second, markContrast);
}

} // namespace

QColor markColor(MarkColor color, const QPalette& palette) {
    switch (color) {
    case MarkColor::green:
        return readableMark(systemGreen(), palette);
    case MarkColor::red:
        return readableMark(systemRed(), palette);
    case MarkColor::orange:
        return readableMark(systemOrange(), palette);
    case MarkColor::primary:
        return toneColor(palette, Tone::label);
    case MarkColor::secondary:
        return toneColor(palette, Tone::secondary);
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new one is not handled.
    return toneColor(palette, Tone::label);
}

// Only a status row depends on the width, because its subtitle is the one text that wraps.
int rowHeight(const DeclarativeRow& row, int width) {
    return std::visit(Overloaded{
                          [&](const StatusRow& r) { return statusHeight(r, width); },
                          [](const ConnectionRow&) { return connectionHeight(); },
                          [](const HeaderRow& r) { return headerHeight(r); },
                          [](const SectionLabel&) { return sectionHeight(); },
                          [](const RepairContent& r) { return repairHeight(r); },
                      },
                      row);
}

void paintRow(QPainter& painter, const DeclarativeRow& row, int width, const QPalette& palette,
              double seconds) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    std::visit(Overloaded{
                   [&](const StatusRow& r) { paintStatus(painter, r, width, palette, seconds); },
                   [&](const ConnectionRow& r) { paintConnection(painter, r, width, palette); },
                   [&](const HeaderRow& r) { paintHeader(painter, r, width, palette); },
                   [&](const SectionLabel& r) { paintSection(painter, r, width, palette); },
                   [&](const RepairContent& r) { paintRepair(painter, r, width, palette); },
               },
               row);
}

// Decides whether a view subscribes to the clock. A row type that gains motion must be added here,
// or it will move only when something else repaints it.
bool isAnimated(const DeclarativeRow& row) {
    const auto* status = std::get_if<StatusRow>(&row);
    return status != nullptr && status->checking;
}

void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, double seconds) {
    // Eight spokes, the brightest turning once a second.
    constexpr int spokes = 8;
    // At 0.3 s, 0.3 * 8 = 2.4, so spoke 2 leads; the lead moves on every eighth of a second.
    const int lead = static_cast<int>(std::floor(seconds * spokes)) % spokes;
    const QPointF centre = box.center();
    const double outer = std::min(box.width(), box.height()) / 2.0;
    const double inner = outer * 0.45;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < spokes; ++i) {
        // Counts how many steps ago a spoke led. Adding spokes keeps the remainder from going
        // negative: with lead 2, spoke 3 gives (2 - 3 + 8) % 8 = 7, the oldest.
        const int age = (lead - i + spokes) % spokes;
        QColor c = color;
        // Fades evenly from 1.0 at age 0 to 0.2 at age 7, so the oldest spoke stays faintly
        // visible. This replaces any alpha the given colour had.
        c.setAlphaF(static_cast<float>(1.0 - 0.8 * age / (spokes - 1.0)));
        QPen pen(c, std::max(1.2, outer * 0.28), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // The quarter turn taken off puts spoke 0 at the top. As y grows downwards, higher numbers
        // go clockwise, and spoke 2 points right.
        const double angle = 2 * 3.14159265358979 * i / spokes - 3.14159265358979 / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * inner, centre + direction * outer);
    }
    painter.restore();
}

DeclarativeRowView::DeclarativeRowView(DeclarativeRow row, bool reduceMotion, QWidget* parent)
    : QWidget(parent), row_(std::move(row)), reduceMotion_(reduceMotion) {
    // Hover and clicks belong to the menu.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The row stretches to the menu's width but keeps the height from its size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    MotionPreference::shared().watch(this, [this](bool reduces) {
        reduceMotion_ = reduces;
        syncAnimation();
        update();
    });
}

void DeclarativeRowView::setRow(DeclarativeRow row) {
    if (row == row_) {
        return;
    }
    // Both heights must be taken before row_ is replaced, and at rowWidth, the width sizeHint()
    // uses. The layout is asked to measure again only when they differ, so a change of text alone
    // just repaints.
    const bool resized = rowHeight(row, rowWidth) != rowHeight(row_, rowWidth);
    row_ = std::move(row);
    if (resized) {
        updateGeometry();
    }
    // The new row may have begun or ended checking, so the subscription is settled again even when
    // the size stays the same.
    syncAnimation();
    update();
}

QSize DeclarativeRowView::sizeHint() const {
    return {rowWidth, rowHeight(row_, rowWidth)};
}

void DeclarativeRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Any repaint (a pointer move over the menu, a refresh) draws the row
    // again: under reduce-motion always at the same angle.
    paintRow(painter, row_, width(), palette(),
             reduceMotion_ ? 0.0 : AnimationClock::shared().seconds());
}

void DeclarativeRowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncAnimation();
}

void DeclarativeRowView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    syncAnimation();
}

// Must run after each change of row, visibility or motion setting. A hidden or still row leaves
// the clock, which lets the shared timer stop once no other owner is subscribed.
void DeclarativeRowView::syncAnimation() {
    auto& clock = AnimationClock::shared();
    if (isVisible() && isAnimated(row_) && !reduceMotion_) {
        // Only the mark's column is repainted on a tick, x from 14 to 26, so the texts beside it
        // are not redrawn on screen for each frame.
        clock.subscribe(this, [this] { update(QRect(leading, 0, markWidth, height())); });
    } else {
        clock.unsubscribe(this);
    }
}

} // namespace hearthmill::rows
