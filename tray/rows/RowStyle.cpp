#include "tray/rows/RowStyle.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace hearthmill::rows {

namespace {

// Undoes the sRGB transfer curve, because luminance is a weighted sum of linear light. Values up
// to 0.04045 lie on the curve's straight part, the rest on its power part: 0.5 becomes about
// 0.214.
double channel(float value) {
    const double c = static_cast<double>(value);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
           0.0722 * channel(rgb.blueF());
}

QColor mixed(const QColor& from, const QColor& to, double t) {
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    const auto mix = [t](float x, float y) {
        return static_cast<float>(static_cast<double>(x) +
                                  (static_cast<double>(y) - static_cast<double>(x)) * t);
    };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                            mix(a.blueF(), b.blueF()));
}

// Declared ahead because withContrast calls it before its definition; both unnamed blocks in this
// file are one namespace, so the two signatures must stay the same.
QColor computeWithContrast(const QColor& start, const QColor& towards, const QColor& first,
                           const QColor& second, double minimum);

QColor computeReadableText(const QColor& wanted, const QColor& text, const QColor& base,
                           const QColor& window) {
    // A wanted colour that passes is returned untouched, alpha included, so it still blends with
    // whatever it is drawn over.
    if (wanted.isValid() && leastContrast(wanted, base, window) >= textContrast) {
        return wanted;
    }
    // Text faded towards Base: the faintest that still reads.
    return withContrast(base, text, base, window, textContrast);
}

// Rows ask for the same few colours on every paint, and a pulse repaints
// many times a second: the last answers of each caller are kept.
using ColourKey = std::array<QRgb, 5>;

QRgb keyOf(const QColor& color) {
    // An unset colour differs from every colour a palette could hold here.
    return color.isValid() ? color.rgba() : QRgb(0x00000001);
}

// Each lambda has its own type, so each call site gets its own copy of these statics and callers
// never see one another's answers. The key must hold every input that `compute` depends on; one
// left out would bring back a colour computed for other inputs.
template <class Compute> QColor remembered(const ColourKey& key, Compute compute) {
    struct Entry {
        ColourKey key;
        QColor color;
    };
    static std::array<Entry, 8> entries{};
    static std::size_t used = 0;
    static std::size_t next = 0;
    for (std::size_t i = 0; i < used; ++i) {
        if (entries[i].key == key) {
            return entries[i].color;
        }
    }
    const QColor color = compute();
    entries[next] = {key, color};
    // The entries form a ring: after the eighth insertion `next` is (7 + 1) % 8 = 0, so the ninth
    // new key replaces the oldest, however recently that one was used.
    next = (next + 1) % entries.size();
    used = std::min(used + 1, entries.size());
    return color;
}

// Secondary text that reads on this palette's menu.
QColor readableText(const QPalette& palette, const QColor& wanted) {
    const auto backgrounds = menuBackgrounds(palette);
    const QColor& first = backgrounds.first;
    const QColor& second = backgrounds.second;
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    // The last slot stays 0 because the ratio is fixed at textContrast here.
    return remembered({keyOf(wanted), keyOf(text), keyOf(first), keyOf(second), 0},
                      [&] { return computeReadableText(wanted, text, first, second); });
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Lighter over darker makes the order of the arguments irrelevant, and the 0.05 keeps the
    // divisor above zero. White and black give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor composited(const QColor& color, const QColor& background) {
    const QColor c = color.toRgb();
    if (c.alpha() == 255) {
        return c;
    }
    return mixed(background, QColor(c.red(), c.green(), c.blue()), static_cast<double>(c.alphaF()));
}

double leastContrast(const QColor& color, const QColor& first, const QColor& second) {
    return std::min(contrastRatio(composited(color, first), first),
                    contrastRatio(composited(color, second), second));
}

QColor withContrast(const QColor& start, const QColor& towards, const QColor& first,
                    const QColor& second, double minimum) {
    // The key holds integers, so the ratio enters it in hundredths: 4.5 becomes 450. Minimums that
    // round to the same hundredth share an answer.
    const auto hundredths = static_cast<QRgb>(std::lround(minimum * 100));
    return remembered({keyOf(start), keyOf(towards), keyOf(first), keyOf(second), hundredths},
                      [&] { return computeWithContrast(start, towards, first, second, minimum); });
}

namespace {

QColor computeWithContrast(const QColor& start, const QColor& towards, const QColor& first,
                           const QColor& second, double minimum) {
    // Both ends are flattened over `first` alone, so the mixes between them are opaque and are
    // then measured unchanged against both backgrounds.
    const QColor from = composited(start, first);
    if (leastContrast(from, first, second) >= minimum) {
        return from;
    }
    const QColor to = composited(towards, first);
    if (leastContrast(to, first, second) < minimum) {
        return to;
    }
    // The ratio grows along the way for the backgrounds that matter here;
    // bisect for the first point that reaches it.
    double low = 0.0;
    double high = 1.0;
    // `high` always meets the minimum, as 1.0 was checked above, and `low` does not. From white to
    // black over white at 4.5, the middle 0.5 gives only about 3.98, so `low` rises to 0.5; 0.75
    // passes, so `high` falls to it, and the two close in on about 0.535. Twenty halvings leave a
    // gap of about a millionth.
    for (int i = 0; i < 20; ++i) {
        const double middle = (low + high) / 2;
        if (leastContrast(mixed(from, to, middle), first, second) >= minimum) {
            high = middle;
        } else {
            low = middle;
        }
    }
    // `high` rather than `low`, since only `high` is known to reach the minimum.
    return mixed(from, to, high);
}

} // namespace

std::pair<QColor, QColor> menuBackgrounds(const QPalette& palette) {
    return {palette.color(QPalette::Active, QPalette::Base),
            palette.color(QPalette::Active, QPalette::Window)};
}

// Groups are named explicitly so that the tones don't follow the palette's current group. Only
// secondary and tertiary are checked for contrast; label and selected come straight from the
// palette.
QColor toneColor(const QPalette& palette, Tone tone) {
    switch (tone) {
    case Tone::label:
        return palette.color(QPalette::Active, QPalette::Text);
    case Tone::secondary:
        return readableText(palette, palette.color(QPalette::Active, QPalette::PlaceholderText));
    case Tone::tertiary:
        return readableText(palette, palette.color(QPalette::Disabled, QPalette::Text));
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
    // The whole text is already known to be too wide, so its size is a valid upper bound. With ten
    // characters of which six fit, the middles 5, 7 and 6 move the bounds to 5, 7 and 6, and the
    // loop ends at 6 and 7.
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
        // Cutting after a high surrogate would leave half a character, so the prefix gives up that
        // unit too.
        --fits;
    }
    return text.left(fits) + ellipsis;
}

} // namespace

QString fittingText(const QString& text, const QFont& font) {
    // A refresh mostly repeats its titles; measuring them is the costly part.
    // A bounded cache for each of the few fonts rows use. Fonts compare as
    // values: the same shared font at once, another by its few fields, and
    // never by building its description.
    struct Cache {
        QFont font;
        QHash<QString, QString> fitted;
    };
    constexpr std::size_t fonts = 4;
    constexpr qsizetype texts = 1024;
    static std::vector<Cache> caches;
    auto cache = std::find_if(caches.begin(), caches.end(),
                              [&font](const Cache& c) { return c.font == font; });
    if (cache == caches.end()) {
        // A fifth font pushes out the one added first, together with its texts.
        if (caches.size() >= fonts) {
            caches.erase(caches.begin());
        }
        caches.push_back(Cache{font, {}});
        // push_back may have moved the vector's storage, so the iterator is taken anew.
        cache = caches.end() - 1;
    }
    const auto found = cache->fitted.constFind(text);
    if (found != cache->fitted.constEnd()) {
        return *found;
    }
    // A full cache is emptied in one go instead of tracking which texts are old; the next refresh
    // fills it again.
    if (cache->fitted.size() >= texts) {
        cache->fitted.clear();
    }
    QString fit = fitText(text, font);
    cache->fitted.insert(text, fit);
    return fit;
}

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    // Kept to its own lines: the tip would wrap rich text into a narrow
    // column where the plain tip is one line.
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace hearthmill::rows
