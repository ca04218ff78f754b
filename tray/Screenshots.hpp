#pragma once

// Pictures of the tray for the README and for looking at a change: the
// status icon in every state on light and dark panels, and the open menu as
// the tray shows it, light and dark, with and without the pointer over an
// agent row. Main thread only.

#include <QString>

#include <optional>
#include <string>

namespace hearthmill {

class TrayPresenter;

// Writes the PNG files into `folder` (created when missing); returns the
// first failure as a message, or nothing when every file was written.
std::optional<std::string> writeScreenshots(TrayPresenter& tray,
                                            const std::optional<std::string>& badgeLetter,
                                            const QString& folder);

} // namespace hearthmill
