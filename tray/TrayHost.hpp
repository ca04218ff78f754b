#pragma once

#include "core/SupportFacts.hpp"

namespace hearthmill {

// Which kind of host shows our tray icon, decided the way Qt decides it: a
// StatusNotifierItem host when the session bus's watcher says one is
// registered, else an XEmbed tray when Qt finds one, else none. Needs the GUI
// application object.
TrayHostKind detectTrayHost();

} // namespace hearthmill
