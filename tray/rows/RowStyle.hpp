#pragma once

// Colours, fonts and sizes shared by the menu's custom rows. Sizes are in
// device-independent pixels; Qt scales them on high-density screens.

#include <QColor>
#include <QFont>
#include <QPalette>

namespace hearthmill::rows {

enum class Tone { label, secondary, tertiary, selected };

// Label text is the palette's Text, secondary its PlaceholderText, tertiary
// the disabled group's Text, selected the HighlightedText.
QColor toneColor(const QPalette& palette, Tone tone);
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

// Width of the menu's custom rows and the first text column after a mark.
constexpr int rowWidth = 320;
constexpr int repairContentWidth = 296;
// The clickable square at the right edge of agent and dismissible rows.
constexpr int edgeTarget = 20;
constexpr int highlightInset = 2;
constexpr qreal highlightRadius = 4;

} // namespace hearthmill::rows
