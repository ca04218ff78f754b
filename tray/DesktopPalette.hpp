#pragma once

// The app's palette beside the desktop's own menus. Qt takes no palette
// from LXQt's theme or from xfce's dark panel, so the rich menu stayed
// light on a desktop whose panel and menus are dark. Where the palette Qt
// chose is light and the desktop asks for dark, the app takes a dark one,
// and gives it back once the desktop asks for light again; a dark palette
// Qt chose (Plasma's colour scheme, a platform theme) is left as it is.
// Main thread only.

#include <QPalette>

#include <optional>

namespace hearthmill {

// Dark greys with the light text, blue selection and dimmed disabled text
// of the common dark desktop themes (the GTK menus of xfce's dark panel).
QPalette darkPalette();

class DesktopPalette {
  public:
    // Follows the desktop's choice: true dark, false or none what Qt chose.
    void follow(std::optional<bool> appsDark);
    // Whether the app shows our dark palette now.
    bool applied() const { return applied_; }

  private:
    // Qt's own palettes, given back when the desktop turns light.
    QPalette chosen_;
    QPalette chosenTips_;
    bool applied_ = false;
};

} // namespace hearthmill
