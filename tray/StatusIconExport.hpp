#pragma once

// What the status item gives StatusNotifierItem hosts for an icon state: a
// theme icon name (hosts that recolour icons draw it in the panel's text
// colour) and the pictures for hosts that take pixels. Main thread only.

#include "tray/StatusNotifierItem.hpp"
#include "tray/TrayIconTheme.hpp"

namespace hearthmill {

// The item's form of the status icon's export: the name, and the pictures
// at each tray size (1x).
ExportedIcon exportedIcon(const TrayIconExport& icon);

} // namespace hearthmill
