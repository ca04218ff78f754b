// Build-time generator of the files a desktop installs for the app (never
// installed itself):
//
//   desktop-files icons DIR NAME                  hicolor PNGs and the scalable
//                                                 SVG of icon NAME, and the
//                                                 status icons' symbolic SVGs
//                                                 NAME-<state>-symbolic, under
//                                                 DIR/hicolor
//   desktop-files fill TEMPLATE OUTPUT ENVIRONMENT  TEMPLATE with @DISPLAY_NAME@
//                                                 replaced by the environment's
//                                                 display name
//
// Both pictures are drawn from the icon geometry the tray uses.

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/IconGeometry.hpp"
#include "core/Variant.hpp"
#include "tray/IconRenderer.hpp"
#include "tray/TrayIconTheme.hpp"

namespace {

using namespace hearthmill;

// Edge lengths in pixels; each also names its folder, so 48 is written under 48x48/apps.
constexpr int pngSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// The mask limits the value to six digits, so the hash sign, the digits and the terminating NUL
// fill the eight bytes exactly: 0xff00aa05 gives #00aa05.
std::string hexColor(unsigned rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffffU);
    return text;
}

std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Each polygon becomes one closed subpath of a single path element: M before its first point, L
// before the others, then Z. Polygon points go through icon::appPoint first, while the tile's
// numbers are written as they are.
std::string applicationSvg() {
    const icon::Box& tile = icon::appTile;
    std::string path;
    for (const auto& polygon : icon::boltPolygons) {
        char command = 'M';
        for (const icon::Point& designPoint : polygon) {
            const icon::Point p = icon::appPoint(designPoint);
            path += command;
            path += number(p.x) + ' ' + number(p.y) + ' ';
            command = 'L';
        }
        path += "Z ";
    }
    // Drops the space after the last Z. pop_back needs a non-empty string, so the geometry must
    // hold at least one polygon.
    path.pop_back();
    const std::string size = number(icon::appUnits);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           size + "\" height=\"" + size + "\" viewBox=\"0 0 " + size + " " + size +
           "\">\n"
           "  <rect x=\"" +
           number(tile.x) + "\" y=\"" + number(tile.y) + "\" width=\"" + number(tile.width) +
           "\" height=\"" + number(tile.height) + "\" rx=\"" + number(tile.radius) + "\" ry=\"" +
           number(tile.radius) + "\" fill=\"" + hexColor(icon::appTileColor) +
           "\"/>\n"
           "  <path d=\"" +
           path + "\" fill=\"" + hexColor(icon::appBoltColor) +
           "\"/>\n"
           "</svg>\n";
}

// Truncates an existing file; binary mode keeps line ends as given. A failed open or write leaves
// the stream in a failed state, so the one test after the flush covers all three steps.
bool writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out.flush());
}

// Stops at the first file that cannot be written and returns 1; files written before it stay in
// place.
int icons(const std::filesystem::path& dir, const std::string& iconName) {
    const std::filesystem::path hicolor = dir / "hicolor";
    std::error_code ec;
    for (const int size : pngSizes) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path apps = hicolor / name / "apps";
        // The error code overload keeps a failure from throwing. The code is not read, because a
        // missing folder makes the save below fail, and that reports the path.
        std::filesystem::create_directories(apps, ec);
        const std::string file = (apps / (iconName + ".png")).string();
        if (!IconRenderer::applicationImage(size).save(QString::fromStdString(file), "PNG")) {
            std::fprintf(stderr, "desktop-files: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    const std::filesystem::path scalable = hicolor / "scalable" / "apps";
    std::filesystem::create_directories(scalable, ec);
    if (!writeText(scalable / (iconName + ".svg"), applicationSvg())) {
        std::fprintf(stderr, "desktop-files: cannot write the SVG under %s\n", scalable.c_str());
        return 1;
    }
    // The status icon's states, for hosts that recolour icons given by name.
    const std::filesystem::path status = hicolor / "scalable" / "status";
    std::filesystem::create_directories(status, ec);
    for (const IconState state :
         {IconState::running, IconState::attention, IconState::paused, IconState::unknown}) {
        // File name and drawing both come from TrayIconTheme for the same state, so a change to
        // its naming carries over to the installed files.
        const std::string name =
            TrayIconTheme::iconName(QString::fromStdString(iconName), state).toStdString();
        if (!writeText(status / (name + ".svg"), TrayIconTheme::symbolicSvg(state))) {
            std::fprintf(stderr, "desktop-files: cannot write %s under %s\n", name.c_str(),
                         status.c_str());
            return 1;
        }
    }
    return 0;
}

int fill(const std::filesystem::path& templateFile, const std::filesystem::path& output,
         const std::string& environment) {
    std::ifstream in(templateFile, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "desktop-files: cannot read %s\n", templateFile.c_str());
        return 1;
    }
    // An empty template sets the fail bit on this buffer, but only its text is used, so the result
    // is an empty output file and not an error.
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    const std::string_view marker = "@DISPLAY_NAME@";
    const std::string name = Variant{environment}.displayName();
    // The search resumes behind the inserted name, so a display name that contained the marker
    // would not be expanded again and the loop ends.
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + name.size())) {
        text.replace(at, marker.size(), name);
    }
    if (!writeText(output, text)) {
        std::fprintf(stderr, "desktop-files: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

} // namespace

// The exit status is 0 on success, 1 when a file cannot be read or written and 2 for wrong usage.
// argc counts the program name, so icons with its two arguments needs 4 and fill with its three
// needs 5.
int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "icons" && argc == 4) {
        return icons(argv[2], argv[3]);
    }
    if (command == "fill" && argc == 5) {
        return fill(argv[2], argv[3], argv[4]);
    }
    std::fputs("usage: desktop-files icons DIR NAME\n"
               "       desktop-files fill TEMPLATE OUTPUT ENVIRONMENT\n",
               stderr);
    return 2;
}
