#include "tray/rows/RowStyle.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>

namespace hearthmill::rows {

QColor toneColor(const QPalette& palette, Tone tone) {
    switch (tone) {
    case Tone::label:
        return palette.color(QPalette::Active, QPalette::Text);
    case Tone::secondary:
        return palette.color(QPalette::Active, QPalette::PlaceholderText);
    case Tone::tertiary:
        return palette.color(QPalette::Disabled, QPalette::Text);
    case Tone::selected:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    }
    return palette.color(QPalette::Text);
}

QColor selectionBackground(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor systemGreen() {
    return QColor(52, 168, 83);
}
QColor systemRed() {
    return QColor(224, 49, 49);
}
QColor systemOrange() {
    return QColor(240, 140, 0);
}

QFont menuFont() {
    return QApplication::font("QMenu");
}

QFont systemFont(int pixels, QFont::Weight weight) {
    QFont font = menuFont();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

namespace {

QString fitText(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(text) <= fittingWidth) {
        return text;
    }
    const QString ellipsis = QStringLiteral("\u2026");
    // The longest prefix of `fits` characters whose width with "…" fits.
    qsizetype fits = 0;
    qsizetype tooMany = text.size();
    while (tooMany - fits > 1) {
        const qsizetype middle = fits + (tooMany - fits) / 2;
        if (metrics.horizontalAdvance(text.left(middle) + ellipsis) <= fittingWidth) {
            fits = middle;
        } else {
            tooMany = middle;
        }
    }
    // Never split a surrogate pair.
    if (fits > 0 && text.at(fits - 1).isHighSurrogate()) {
        --fits;
    }
    return text.left(fits) + ellipsis;
}

} // namespace

QString fittingText(const QString& text, const QFont& font) {
    // A refresh mostly repeats its titles; measuring them is the costly part.
    // Bounded, and keyed by the font's description as well as the text.
    static QHash<QString, QString> fitted;
    static QString fittedFont;
    const QString fontKey = font.key();
    if (fontKey != fittedFont || fitted.size() > 1024) {
        fitted.clear();
        fittedFont = fontKey;
    }
    const auto found = fitted.constFind(text);
    if (found != fitted.constEnd()) {
        return *found;
    }
    QString fit = fitText(text, font);
    fitted.insert(text, fit);
    return fit;
}

} // namespace hearthmill::rows
