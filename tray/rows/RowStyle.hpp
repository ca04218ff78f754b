#pragma once

// Colours, fonts and sizes shared by the menu's custom rows. Sizes are in
// device-independent pixels; Qt scales them on high-density screens.

#include <QColor>
#include <QFont>
#include <QPalette>

#include <utility>

namespace hearthmill::rows {

enum class Tone { label, secondary, tertiary, selected };

// Label text is the palette's Text, secondary its PlaceholderText, tertiary
// the disabled group's Text, selected the HighlightedText. Secondary and
// tertiary text keep 4.5 : 1 against the menu's background whatever the
// palette: a role left unset or too close to the background is replaced by
// Text faded towards Base as far as that ratio allows.
QColor toneColor(const QPalette& palette, Tone tone);

// The contrast ratio of two colours as WCAG 2.1 defines it, 1 to 21; alpha
// is ignored (see composited).
double contrastRatio(const QColor& a, const QColor& b);
// `color` as it shows drawn over the opaque `background`.
QColor composited(const QColor& color, const QColor& background);
// The lowest contrast of `color` (composited) against each background.
double leastContrast(const QColor& color, const QColor& first, const QColor& second);
// `start` when it reaches `minimum` against both backgrounds; else the
// colour closest to `start` on the way to `towards` that does, or `towards`
// itself when nothing on the way does.
QColor withContrast(const QColor& start, const QColor& towards, const QColor& first,
                    const QColor& second, double minimum);
// What rows are drawn over: menus fill with Base or Window, by style.
std::pair<QColor, QColor> menuBackgrounds(const QPalette& palette);
constexpr double textContrast = 4.5;
constexpr double markContrast = 3.0;
QColor selectionBackground(const QPalette& palette);

// Green, red and orange that read on light and dark menus alike.
QColor systemGreen();
QColor systemRed();
QColor systemOrange();

// The style's menu font, as QMenu draws its entries.
QFont menuFont();
// The menu font's family at `pixels` device-independent pixels.
QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal);

// The text as it fits in 256 pixels of `font`: unchanged when it does,
// else the longest prefix that fits followed by "…" (found by bisection).
QString fittingText(const QString& text, const QFont& font);
constexpr int fittingWidth = 256;

// A tool tip that shows as the text it is: QToolTip reads text that looks
// like markup ("Fix <table> layout", "a &lt; b") as rich text and would
// drop or turn what the CLI wrote; such text is handed over escaped.
QString plainToolTip(const QString& text);

// Width of the menu's custom rows and the first text column after a mark.
constexpr int rowWidth = 320;
constexpr int repairContentWidth = 296;
// The clickable square at the right edge of agent and dismissible rows.
constexpr int edgeTarget = 20;
constexpr int highlightInset = 2;
constexpr qreal highlightRadius = 4;

} // namespace hearthmill::rows
