#pragma once

// What the status item gives StatusNotifierItem hosts for an icon state: a
// theme icon name (hosts that recolour icons draw it in the panel's text
// colour) and the pictures for hosts that take pixels. Main thread only.

#include <string>

#include "core/AppState.hpp"
#include "tray/StatusNotifierItem.hpp"

namespace hearthmill {

ExportedIcon exportedIcon(IconState state, const std::string& badgeLetter);

} // namespace hearthmill
