#pragma once

// The tray's lightning bolt, drawn in code for each icon state.

#include <QColor>
#include <QIcon>
#include <QImage>

#include "AppState.hpp"

namespace hearthmill {

// One square image of the bolt, `size` pixels wide, in the foreground color
// on a transparent ground.
QImage trayIconImage(IconState state, int size, const QColor& foreground);

// The bolt at the sizes tray hosts ask for (22 and 44 pixels).
QIcon trayIcon(IconState state);

} // namespace hearthmill
