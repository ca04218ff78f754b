#pragma once

// What the menu builder needs from a custom row with targets of its own:
// the keyboard highlight that QMenu::hovered forwards, and activation from
// the entry's trigger (Return, or the DBusMenu path).

#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/MenuModel.hpp"

class QAction;
class QPainter;

namespace hearthmill::rows {

class MenuRow : public QWidget {
  public:
    using QWidget::QWidget;

    // true or false sets the keyboard highlight (false also clears the
    // hover); none only redraws.
    virtual void updateHighlight(std::optional<bool> highlighted) = 0;
    // The entry fired from the keyboard; Alt stands in for Option.
    virtual void activate(bool altPressed) = 0;
    // Alt held while the row has the keyboard: it lights the target that
    // Alt+Return picks.
    void showAlternate(bool on);
    bool showsAlternate() const { return alternate_; }

  protected:
    // Lets a left release through to the row only when it ends a click of
    // its own: pressed on the row, or the button held while the pointer went
    // there from where it was when the menu opened (a press-drag-release, as
    // menus choose). The release of the click that opened the menu, landing
    // on a row the menu was placed over, chooses nothing.
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Closes every menu that holds this row, as choosing an entry does.
    void closeMenus();
    // Closes the menus, then performs: copies first, since closing may
    // rebuild the menu and retire this row.
    void closeMenusAndPerform(const std::function<void(const MenuAction&)>& perform,
                              const MenuAction& action);

  private:
    bool alternate_ = false;
    bool pressed_ = false;
    bool dragged_ = false;
};

// A row that is its entry as a whole: lit as one, and a click triggers the
// entry (and closes the menu).
class EntryRowView : public MenuRow {
  public:
    explicit EntryRowView(QAction* entry, QWidget* parent = nullptr);

    bool highlighted() const { return highlighted_; }
    void updateHighlight(std::optional<bool> highlighted) override;
    void activate(bool altPressed) override;

  protected:
    QAction* entry() const { return entry_; }
    // The selection behind the whole row, when lit.
    void paintSelection(QPainter& painter) const;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QAction* entry_;
    bool highlighted_ = false;
};

// Whether the desktop asks for less motion now (MotionPreference); rows
// built with it follow its changes.
bool systemReducesMotion();

} // namespace hearthmill::rows
