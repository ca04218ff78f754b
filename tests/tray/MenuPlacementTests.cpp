// Where the rich menu opens against the tray icon (or the pointer): beside
// it, away from its panel, inside the screen, and never over it.
#include <QRect>
#include <QSize>

#include <gtest/gtest.h>

#include <vector>

#include "tray/MenuPlacement.hpp"

namespace hearthmill {
namespace {

// Feeds placeMenu a table of anchors, menu sizes, screens and work areas and compares the exact
// rectangle it returns. The rows pair panel edges with menus that fit as they are, need a slide or
// have to be cut, then add a bare 1x1 pointer. Two rules are checked apart from the expected
// rectangle: the menu lies within the work area, and it does not overlap the anchor unless the row
// makes that unavoidable.
TEST(MenuPlacement, OpensBesideTheAnchorAwayFromItsPanelAndNeverOverIt) {
    const QRect screen(0, 0, 1024, 768);
    // Plasma's panel, 44 high, is left out of the work area.
    const QRect wide(0, 0, 1280, 800);
    // The pointer row sits at y 777, below this area's end at 756, so a 300 high menu must end at
    // 756 and start at 456.
    const QRect aboveKdePanel(0, 0, 1280, 756);
    struct Case {
        const char* what;
        QRect anchor;
        QSize menu;
        QRect screen;
        QRect available;
        QRect expected;
        bool overTheAnchor = false;
    };
    // On the 1024 by 768 screen a 320 wide menu slides left to 1024 - 320 = 704. A 749 high one
    // misses the 745 rows above the icon by 4 but fits the screen, so it goes beside: x 1001 - 320
    // = 681, y 768 - 749 = 19.
    const std::vector<Case> cases{
        {"top panel: below, slid left into the screen", QRect(1001, 1, 22, 22), QSize(320, 217),
         screen, screen, QRect(704, 23, 320, 217)},
        {"bottom panel: above", QRect(1001, 745, 22, 22), QSize(320, 217), screen, screen,
         QRect(704, 528, 320, 217)},
        {"bottom panel, taller than the screen: above, cut to the room there",
         QRect(1001, 745, 22, 22), QSize(320, 1400), screen, screen, QRect(704, 0, 320, 745)},
        {"bottom panel, fits the screen but not above: whole, beside the icon",
         QRect(1001, 745, 22, 22), QSize(320, 749), screen, screen, QRect(681, 19, 320, 749)},
        {"top panel, taller than the screen: below, cut", QRect(1001, 1, 22, 22), QSize(320, 1400),
         screen, screen, QRect(704, 23, 320, 745)},
        {"the pointer on a panel outside the work area: above the work area's end",
         QRect(1063, 777, 1, 1), QSize(320, 300), wide, aboveKdePanel, QRect(960, 456, 320, 300)},
        {"left panel: to its right", QRect(1, 380, 22, 22), QSize(320, 217), screen, screen,
         QRect(23, 380, 320, 217)},
        {"right panel: to its left, slid up into the screen", QRect(1001, 700, 22, 22),
         QSize(320, 217), screen, screen, QRect(681, 551, 320, 217)},
        {"a corner belongs to a top or bottom panel", QRect(0, 0, 22, 22), QSize(320, 217), screen,
         screen, QRect(0, 22, 320, 217)},
        {"the pointer amid the screen: below it", QRect(500, 300, 1, 1), QSize(320, 217), screen,
         screen, QRect(500, 301, 320, 217)},
        {"the pointer low amid the screen: above it", QRect(500, 700, 1, 1), QSize(320, 217),
         screen, screen, QRect(500, 483, 320, 217)},
        {"no room beside an anchor that fills the screen: over it, inside the screen", screen,
         QSize(320, 217), screen, screen, QRect(0, 551, 320, 217)},
        {"fits the screen but no side of the pointer: whole, over it as little as it can",
         QRect(500, 400, 1, 1), QSize(700, 500), screen, screen, QRect(324, 0, 700, 500), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect placed = placeMenu(c.anchor, c.menu, c.screen, c.available);
        EXPECT_EQ(placed, c.expected);
        EXPECT_TRUE(c.available.contains(placed));
        // An anchor that fills the screen leaves no free spot, so it is exempt. Touching is
        // allowed: a menu from y 23 does not intersect an icon that covers rows 1 to 22.
        if (!c.overTheAnchor && c.anchor != c.screen) {
            EXPECT_FALSE(placed.intersects(c.anchor));
        }
    }
}

} // namespace
} // namespace hearthmill
