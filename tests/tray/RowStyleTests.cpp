// The rows' colours read under any palette: secondary and tertiary text at
// least 4.5 : 1 and the coloured marks at least 3 : 1 against the menu, also
// where a palette leaves the roles the rows draw with unset or dark.
#include <QApplication>
#include <QPalette>
#include <QStyle>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/rows/DeclarativeRows.hpp"
#include "tray/rows/RowStyle.hpp"

namespace hearthmill::rows {
namespace {

QPalette filled(const QColor& background, const QColor& text, const QColor& highlight,
                const QColor& highlightedText) {
    QPalette p;
    for (auto role :
         {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase}) {
        p.setColor(role, background);
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(role, text);
    }
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, highlightedText);
    return p;
}

struct PaletteCase {
    std::string name;
    QPalette palette;
    // The palette's own secondary colour already reads and is kept.
    bool keepsPlaceholder;
};

std::vector<PaletteCase> palettes() {
    std::vector<PaletteCase> cases;
    cases.push_back({"the style's light palette", QApplication::style()->standardPalette(), false});

    QPalette dark =
        filled(QColor(37, 37, 40), QColor(235, 235, 235), QColor(42, 110, 200), Qt::white);
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::PlaceholderText, QColor(160, 160, 165));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 125));
    cases.push_back({"dark", dark, true});

    // Black, white and yellow, with the secondary roles left at Qt's dark
    // defaults: black on black until the rule steps in.
    QPalette contrast = filled(Qt::black, Qt::white, Qt::yellow, Qt::black);
    contrast.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    contrast.setColor(QPalette::Disabled, QPalette::Text, QColor(30, 30, 30));
    cases.push_back({"high contrast", contrast, false});

    QPalette unset =
        filled(QColor(20, 24, 32), QColor(250, 250, 240), QColor(0, 90, 200), Qt::white);
    unset.setColor(QPalette::PlaceholderText, QColor());
    cases.push_back({"PlaceholderText unset", unset, false});

    // A light menu whose placeholder is nearly the background.
    QPalette faint =
        filled(QColor(250, 250, 250), QColor(20, 20, 20), QColor(0, 90, 200), Qt::white);
    faint.setColor(QPalette::PlaceholderText, QColor(235, 235, 235));
    faint.setColor(QPalette::Window, QColor(236, 236, 236));
    cases.push_back({"light with a faint placeholder", faint, false});
    return cases;
}

TEST(RowStyleTest, SecondaryTextAndMarksReadAgainstTheMenuUnderEveryPalette) {
    for (const PaletteCase& c : palettes()) {
        SCOPED_TRACE(c.name);
        const auto [base, window] = menuBackgrounds(c.palette);
        const QColor label = toneColor(c.palette, Tone::label);
        for (const Tone tone : {Tone::secondary, Tone::tertiary}) {
            const QColor color = toneColor(c.palette, tone);
            EXPECT_GE(leastContrast(color, base, window), textContrast - 0.01);
            // Secondary text stays dimmer than the label wherever the label
            // leaves room.
            if (tone == Tone::secondary && leastContrast(label, base, window) > textContrast + 1) {
                EXPECT_LT(leastContrast(color, base, window), leastContrast(label, base, window));
            }
        }
        for (const MarkColor mark : {MarkColor::green, MarkColor::red, MarkColor::orange,
                                     MarkColor::primary, MarkColor::secondary}) {
            EXPECT_GE(leastContrast(markColor(mark, c.palette), base, window), markContrast - 0.01);
        }
        const QColor placeholder = c.palette.color(QPalette::Active, QPalette::PlaceholderText);
        EXPECT_EQ(toneColor(c.palette, Tone::secondary) == placeholder, c.keepsPlaceholder);
    }
}

TEST(RowStyleTest, ContrastIsMeasuredAsWcagDefinesIt) {
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-6);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 1e-6);
    // #767676 on white is the palest grey that passes 4.5 : 1.
    EXPECT_NEAR(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    // Half-transparent black over white shows as mid grey.
    EXPECT_NEAR(contrastRatio(composited(QColor(0, 0, 0, 128), Qt::white), Qt::white), 4.0, 0.05);
}

} // namespace
} // namespace hearthmill::rows
