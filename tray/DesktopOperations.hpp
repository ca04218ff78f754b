#pragma once

#include "controller/ActionRunner.hpp"

class QMessageBox;

namespace hearthmill {

// Fills the action runner's desktop operations (clipboard, URLs, files, the
// alert) from Qt when a GUI application object exists, and bringing an
// agent forward on X11; in a Wayland session (Xwayland too) the clipboard
// goes through wl-copy when it is installed (Qt's own is dropped there);
// without a GUI object the clipboard and the alert fall back to standard
// error with fixed texts only.
// Alerts, and the note that the desktop refused to open a URL or a file,
// are non-modal boxes titled `displayName`, raised and activated: a modal
// box from a tray app can open behind other windows.
void addDesktopOperations(ActionRunner::Operations& operations, const std::string& displayName);

// Shows such a box; returns it (it deletes itself when closed), or null
// without a widget application.
QMessageBox* showFeedback(const std::string& displayName, const std::string& message,
                          const std::string& informative);

} // namespace hearthmill
