#pragma once

// What the menu builder needs from a custom row with targets of its own:
// the keyboard highlight that QMenu::hovered forwards, and activation from
// the entry's trigger (Return, or the DBusMenu path).

#include <QWidget>

#include <optional>

namespace hearthmill::rows {

class MenuRow : public QWidget {
  public:
    using QWidget::QWidget;

    // true or false sets the keyboard highlight (false also clears the
    // hover); none only redraws.
    virtual void updateHighlight(std::optional<bool> highlighted) = 0;
    // The entry fired from the keyboard; Alt stands in for Option.
    virtual void activate(bool altPressed) = 0;

  protected:
    // Closes every menu that holds this row, as choosing an entry does.
    void closeMenus();
};

// Whether the desktop asks for less motion (GNOME's and GTK's
// enable-animations off, or KDE's animation speed at zero). Read once.
bool systemReducesMotion();

} // namespace hearthmill::rows
