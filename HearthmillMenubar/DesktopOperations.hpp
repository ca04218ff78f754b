#pragma once

#include "ActionRunner.hpp"

namespace hearthmill {

// Fills the action runner's desktop operations (clipboard, URLs, files, the
// alert) from Qt when a GUI application object exists; without one the
// clipboard and the alert fall back to standard error with fixed texts only.
void addDesktopOperations(ActionRunner::Operations& operations);

} // namespace hearthmill
