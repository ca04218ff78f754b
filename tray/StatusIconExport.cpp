#include "tray/StatusIconExport.hpp"

namespace hearthmill {

ExportedIcon exportedIcon(const TrayIconExport& icon) {
    ExportedIcon out;
    out.name = icon.iconName;
    out.themePath = icon.themePath;
    if (!out.name.isEmpty()) {
        // Named only where the host recolours names and the icon is
        // installed; Plasma shows pictures before a name, uncoloured.
        return out;
    }
    // The first half are the 1x pictures; hosts scale those themselves.
    for (std::size_t i = 0; i < icon.pixmaps.size() / 2; ++i) {
        out.images.push_back(icon.pixmaps[i]);
    }
    return out;
}

} // namespace hearthmill
