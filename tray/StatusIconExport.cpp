#include "tray/StatusIconExport.hpp"

namespace hearthmill {

ExportedIcon exportedIcon(const TrayIconExport& icon) {
    ExportedIcon out;
    out.name = icon.iconName;
    // The first half are the 1x pictures; hosts scale those themselves.
    for (std::size_t i = 0; i < icon.pixmaps.size() / 2; ++i) {
        out.images.push_back(icon.pixmaps[i]);
    }
    return out;
}

} // namespace hearthmill
