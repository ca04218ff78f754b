// The status icon on pixels: what each state fills, clears and colours, the
// badge cut into every state, the sizes offered, and when a palette change
// draws it again.
#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Variant.hpp"
#include "tray/IconRenderer.hpp"
#include "tray/TrayIconTheme.hpp"

namespace hearthmill {
namespace {

// Draws the status icon at fixed pixel sizes and reads single pixels back, so a shape is checked
// by what lies at chosen points, not by comparing whole pictures. Sample points are given on an
// 18-unit grid and scaled to each image, so one table serves every size tested. Later tests check
// which foreground a palette gives, that an icon's sizes are drawn and not stretched, and what the
// application icon gives for listed and unlisted sizes. The last test feeds states and panel
// appearances to a status icon and counts its exports, which carry the drawn pixmaps.
enum class Pixel { clear, filled, orange };

// A point in the icon's 18 x 18 unit square and what must be there.
struct Sample {
    // Units of the 18-unit grid with the origin at the top left, y growing downwards; a value of
    // 18 would already fall outside the image.
    double x;
    double y;
    Pixel expected;
    const char* what;
};

const QColor ink(40, 90, 160);

// Scales by the width alone for both axes, so the image must be square. The product is cut to a
// whole pixel: x = 1.5 gives pixel 5 in a 64 px image (1.5 * 3.56 = 5.33) and pixel 10 in a 128 px
// one.
QColor at(const QImage& image, double x, double y) {
    const double scale = image.width() / 18.0;
    return image.pixelColor(int(x * scale), int(y * scale));
}

void check(const QImage& image, const Sample& s, const QColor& foreground,
           const std::string& context) {
    const QColor c = at(image, s.x, s.y);
    // Built before the comparison so that a failure names the point, the image size and the colour
    // found there.
    const std::string where = context + " " + s.what + " at " + std::to_string(image.width()) +
                              " px: rgba(" + std::to_string(c.red()) + "," +
                              std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," +
                              std::to_string(c.alpha()) + ")";
    // Each kind demands an exact value, so a sample must lie well inside its part: a pixel on an
    // antialiased edge would match none of them. For a clear pixel only the alpha counts, as its
    // colour is not visible.
    switch (s.expected) {
    case Pixel::clear:
        EXPECT_EQ(c.alpha(), 0) << where;
        break;
    case Pixel::filled:
        EXPECT_EQ(c.rgba(), foreground.rgba()) << where;
        break;
    case Pixel::orange:
        EXPECT_EQ(c.rgba(), QColor(255, 149, 0).rgba()) << where;
        break;
    }
}

// Both ends of the sizes drawn: the largest logical size and its 2x.
const int checkedPixels[] = {64, 128};

const Sample corner{1.5, 1.5, Pixel::clear, "empty corner"};
const Sample upperArm{5, 5.8, Pixel::filled, "bolt's upper arm"};

TEST(IconRenderer, EachStateFillsAndClearsItsOwnParts) {
    struct Case {
        IconState state;
        std::vector<Sample> samples;
    };
    const std::vector<Case> cases = {
        {IconState::running,
         {corner,
          upperArm,
          {9.9, 13, Pixel::filled, "lower arm"},
          {12.1, 7, Pixel::filled, "upper right arm"}}},
        {IconState::unknown,
         {corner,
          {5, 5.8, Pixel::clear, "inside of the outline"},
          {7.8, 2.22, Pixel::filled, "outline along the top edge"}}},
        {IconState::attention,
         {corner,
          upperArm,
          {14.5, 4.5, Pixel::orange, "dot"},
          {12.1, 7, Pixel::clear, "ring between bolt and dot"}}},
        {IconState::paused,
         {corner,
          upperArm,
          {9.9, 13, Pixel::clear, "ring around the sign"},
          {12.85, 13.9, Pixel::clear, "left bar"},
          {14.95, 13.9, Pixel::clear, "right bar"},
          {13.9, 13.9, Pixel::filled, "plate between the bars"},
          {11, 16.8, Pixel::filled, "plate below the bars"}}},
    };
    for (const Case& c : cases) {
        for (const int pixels : checkedPixels) {
            // The empty string asks for no badge letter; the badge has its own test below.
            const QImage image = IconRenderer::image({c.state, ink.rgba()}, "", pixels);
            for (const Sample& s : c.samples) {
                check(image, s, ink, std::string(iconStateName(c.state)));
            }
        }
    }
}

TEST(IconRenderer, BadgeLetterIsCutOutOfASquareInEveryState) {
    const std::string letter = *Variant{"staging"}.badgeLetter();
    const std::vector<Sample> badge = {
        {4.5, 9.8, Pixel::clear, "gap above the badge, over the bolt"},
        {3.9, 10.7, Pixel::filled, "badge's top band"},
        {0.5, 14.1, Pixel::filled, "badge's left band"},
        upperArm,
    };
    // The badge samples sit over the bolt's lower left, so they must read the same whatever the
    // state draws beneath them.
    for (const IconState state :
         {IconState::running, IconState::attention, IconState::paused, IconState::unknown}) {
        for (const int pixels : checkedPixels) {
            const QImage image = IconRenderer::image({state, ink.rgba()}, letter, pixels);
            for (const Sample& s : badge) {
                // Compares the pointers, not the texts. It holds because the copy of upperArm in
                // the vector keeps the same pointer.
                if (state == IconState::unknown && s.what == upperArm.what) {
                    continue; // hollow there
                }
                check(image, s, ink, std::string(iconStateName(state)) + " with badge");
            }
            // The letter: holes inside the badge, where the square is
            // otherwise solid.
            const double scale = pixels / 18.0;
            int holes = 0;
            int total = 0;
            // Counts see-through pixels in a box inside the badge. At 64 px the box covers rows 42
            // to 56 and columns 7 to 19, 195 pixels in all, so between 33 and 161 of them must be
            // holes. The wide range accepts any font's shape of the letter but not a solid square
            // or an empty one.
            for (int y = int(12 * scale); y < int(16.2 * scale); ++y) {
                for (int x = int(2 * scale); x < int(5.8 * scale); ++x) {
                    ++total;
                    holes += image.pixelColor(x, y).alpha() == 0 ? 1 : 0;
                }
            }
            EXPECT_GT(holes, total / 6) << iconStateName(state) << " at " << pixels << " px";
            EXPECT_LT(holes, total * 5 / 6) << iconStateName(state) << " at " << pixels << " px";
        }
    }
}

TEST(IconRenderer, MonochromeStatesTakeWindowTextAndAttentionTheGrayOfItsGround) {
    struct Case {
        const char* palette;
        QColor window;
        QColor windowText;
        bool dark;
    };
    // The last two windows lie just either side of half lightness, to pin where light turns into
    // dark.
    const std::vector<Case> cases = {
        {"light", QColor(239, 239, 239), QColor(20, 20, 20), false},
        {"dark", QColor(40, 40, 44), QColor(230, 230, 230), true},
        {"just below half", QColor::fromHslF(0, 0, 0.49f), Qt::white, true},
        {"just above half", QColor::fromHslF(0, 0, 0.51f), Qt::black, false},
    };
    for (const Case& c : cases) {
        QPalette palette;
        palette.setColor(QPalette::Window, c.window);
        palette.setColor(QPalette::WindowText, c.windowText);
        EXPECT_EQ(IconRenderer::isDarkAppearance(palette), c.dark) << c.palette;
        for (const IconState state : {IconState::running, IconState::paused, IconState::unknown}) {
            EXPECT_EQ(IconRenderer::look(state, palette).foreground, c.windowText.rgba())
                << c.palette;
        }
        // Attention does not take the window text's colour: it gets an opaque gray of 242 or 243
        // on a dark ground (0.95 * 255 = 242.25) and 25 or 26 on a light one.
        const QRgb gray = IconRenderer::look(IconState::attention, palette).foreground;
        EXPECT_EQ(qAlpha(gray), 255) << c.palette;
        EXPECT_NEAR(qRed(gray), c.dark ? 0.95 * 255 : 0.1 * 255, 1) << c.palette;
        EXPECT_TRUE(qRed(gray) == qGreen(gray) && qGreen(gray) == qBlue(gray)) << c.palette;
    }
}

TEST(IconRenderer, IconOffersEveryTraySizeAtOneAndTwoTimes) {
    const IconLook look{IconState::running, ink.rgba()};
    const QIcon icon = IconRenderer::icon(look, "");
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        for (const qreal ratio : {1.0, 2.0}) {
            const QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
            // Two pairs can ask for the same pixels: 16 at 2x and 32 at 1x both need a 32 px
            // picture, and both must equal the one drawn at 32.
            const int pixels = int(size * ratio);
            ASSERT_EQ(pixmap.size(), QSize(pixels, pixels)) << size << " at " << ratio;
            // Drawn at that size, not scaled from another.
            EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      IconRenderer::image(look, "", pixels))
                << size << " at " << ratio;
        }
    }
}

// The application's icon is drawn when asked for, as six pixmaps from 16
// to 256 pixels gave it: a size among them drawn at that size, another one
// scaled down from the next larger, none scaled up.
TEST(IconRenderer, ApplicationIconGivesEachSizeWhatItsPixmapsGave) {
    // A name no icon theme should know, so that the drawn icon is used and not an installed one.
    const QIcon icon = IconRenderer::applicationIcon(QStringLiteral("no-such-installed-icon"));
    EXPECT_EQ(icon.availableSizes().size(), 6);
    const auto shown = [&](int size) {
        // The fixed ratio of 1.0 keeps the result independent of the screen. The format is
        // converted because QImage's comparison takes images of different formats as unequal.
        return icon.pixmap(QSize(size, size), 1.0)
            .toImage()
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        EXPECT_EQ(shown(size), IconRenderer::applicationImage(size)) << size;
    }
    // 24 is not among the six sizes, so the expected picture is the next larger one, 32, scaled
    // down smoothly.
    const QImage scaled = QPixmap::fromImage(IconRenderer::applicationImage(32))
                              .scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(shown(24), scaled);
    // Above the largest size the 256 px picture comes back as it is, smaller than asked for.
    EXPECT_EQ(shown(300), IconRenderer::applicationImage(256));
}

// The icon follows what is known of the panel, not the app's palette.
class StatusIconPanel : public testing::Test {
  protected:
    // The colour of the exported bolt's upper arm.
    QColor shownInk() const { return at(shown.pixmap(64), upperArm.x, upperArm.y); }

    // The counter and the last export are declared before the icon whose callback writes to them,
    // so they exist before it and outlive it.
    int draws = 0;
    TrayIconExport shown;
    StatusIcon icon{std::nullopt, [this](const TrayIconExport& e) {
                        ++draws;
                        shown = e;
                    }};
};

TEST_F(StatusIconPanel, FollowsThePanelAndExportsOnlyWhatChanged) {
    EXPECT_EQ(draws, 0) << "nothing before the first state";
    // An appearance that arrives before any state is kept without an export; the first state below
    // is then drawn in the ink for this light panel.
    icon.setAppearance({TrayIconTheme::lightPanel, std::nullopt, PanelSource::portal});
    EXPECT_EQ(draws, 0);

    icon.setState(IconState::running);
    ASSERT_EQ(draws, 1);
    EXPECT_EQ(shownInk().rgba(), TrayIconTheme::darkInk);
    icon.setState(IconState::running);
    EXPECT_EQ(draws, 1) << "same state, same panel";

    icon.setAppearance({TrayIconTheme::darkPanel, std::nullopt, PanelSource::portal});
    ASSERT_EQ(draws, 2) << "the panel turned dark";
    EXPECT_EQ(shownInk().rgba(), TrayIconTheme::lightInk);
    // The panel's colour and its source both differ from the last call, but the panel is still
    // dark and names no icon colour, so the picture would be the same and nothing is exported.
    icon.setAppearance({qRgb(10, 10, 10), std::nullopt, PanelSource::pixelsBehind});
    EXPECT_EQ(draws, 2) << "another dark panel draws the same";
    // Asked again (a status item taking over), the export is what was shown.
    ASSERT_TRUE(icon.exported().has_value());
    EXPECT_EQ(icon.exported()->pixmaps, shown.pixmaps);

    // A tray that names its icons' colour is followed exactly.
    icon.setAppearance({0, qRgb(200, 220, 255), PanelSource::trayColors});
    ASSERT_EQ(draws, 3);
    EXPECT_EQ(shownInk(), QColor(200, 220, 255));

    // The state alone is enough for a new export; the appearance set last still applies.
    icon.setState(IconState::paused);
    EXPECT_EQ(draws, 4);
    EXPECT_EQ(shown.pixmaps.size(), 2 * std::size(IconRenderer::iconSizes));
    // Not installed here (and no desktop file name): pixmaps only.
    EXPECT_TRUE(shown.iconName.isEmpty());
}

} // namespace
} // namespace hearthmill
