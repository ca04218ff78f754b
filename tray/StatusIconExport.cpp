#include "tray/StatusIconExport.hpp"

#include <QGuiApplication>
#include <QPalette>

#include "tray/IconRenderer.hpp"

namespace hearthmill {

ExportedIcon exportedIcon(IconState state, const std::string& badgeLetter) {
    ExportedIcon out;
    const IconLook look = IconRenderer::look(state, QGuiApplication::palette());
    for (int size : IconRenderer::iconSizes) {
        out.images.push_back(IconRenderer::image(look, badgeLetter, size));
    }
    return out;
}

} // namespace hearthmill
