#pragma once

#include <optional>
#include <utility>

#include "controller/MenuPresenter.hpp"

namespace hearthmill {

// Keeps what the tray would show; used by --print-menu and until a tray
// exists.
class RecordingPresenter final : public MenuPresenter {
  public:
    void renderIcon(IconState state) override { icon_ = state; }
    void showMenu(MenuLayout layout) override { menu_ = std::move(layout); }
    void openMenu() override { ++openRequests_; }

    std::optional<IconState> icon() const { return icon_; }
    const std::optional<MenuLayout>& menu() const { return menu_; }
    int openRequests() const { return openRequests_; }

  private:
    std::optional<IconState> icon_;
    std::optional<MenuLayout> menu_;
    int openRequests_ = 0;
};

} // namespace hearthmill
