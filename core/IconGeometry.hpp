#pragma once

// The lightning bolt and the marks drawn over it, as plain numbers: the tray
// renderer and the generator of the installed application icons both draw
// from here, so every picture of the bolt has one shape.

#include <array>

namespace hearthmill::icon {

struct Point {
    double x = 0;
    double y = 0;
};

// An axis-aligned box; `radius` rounds its corners (0: square corners).
struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double radius = 0;
};

// The bolt's two halves in a 200 x 200 design square, y downwards. They are
// point-symmetric about (100, 100).
inline constexpr double designSize = 200;
inline constexpr std::array<std::array<Point, 6>, 2> boltPolygons{{
    {{{120.403, 15.25},
      {52.9167, 15.25},
      {1.125, 100},
      {52.9167, 184.75},
      {100, 100},
      {51.3472, 100}}},
    {{{79.5972, 184.75},
      {147.083, 184.75},
      {198.875, 100},
      {147.083, 15.25},
      {100, 100},
      {148.653, 100}}},
}};

// ---- The status icon, in an 18 x 18 unit square, y downwards ------------

inline constexpr double statusUnits = 18;

// The bolt spans 16 units inside a 1-unit margin.
constexpr Point statusPoint(Point design) {
    return {design.x * 0.08 + 1, design.y * 0.08 + 1};
}

// The unknown state's outline.
inline constexpr double outlineWidth = 1.4;

// attention: a transparent ring, then the dot inside it (both circles).
inline constexpr Box attentionRing{10.4, 0.4, 8.2, 8.2, 4.1};
inline constexpr Box attentionDot{11.6, 1.6, 5.8, 5.8, 2.9};

// paused: a punched-out plate, the sign's plate, and its two bars punched
// out of that.
inline constexpr Box pauseRing{9.4, 9.4, 9, 9, 2.6};
inline constexpr Box pausePlate{10.4, 10.4, 7, 7, 1.8};
inline constexpr std::array<Box, 2> pauseBars{{{12.3, 11.9, 1.1, 4, 0}, {14.4, 11.9, 1.1, 4, 0}}};

// The variant's badge at the bottom left: the square grown by badgeGap is
// punched out, the square is filled, and the letter is cut out of it.
inline constexpr Box badgeSquare{0, 10.2, 7.8, 7.8, 2};
inline constexpr double badgeGap = 0.8;
inline constexpr double badgeGapRadius = 2.6;
inline constexpr double badgeLetterSize = 6;

// ---- The application icon, in a 256 x 256 unit square -------------------

inline constexpr double appUnits = 256;
// A rounded tile that carries the bolt, so it reads on light and dark
// launchers alike.
inline constexpr Box appTile{8, 8, 240, 240, 52};
inline constexpr unsigned appTileColor = 0x23272eU;
inline constexpr unsigned appBoltColor = 0xffb020U;

constexpr Point appPoint(Point design) {
    return {design.x * 0.9 + 38, design.y * 0.9 + 38};
}

} // namespace hearthmill::icon
