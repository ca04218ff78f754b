/*
 * Builds the value the menu is laid out from, and trims decoded payloads to what one level can
 * show. Run rows come first, followed either by the baked entries or by the logging row and the
 * payload's items. Counts of items dropped by the trimming are carried on into the content, so the
 * menu can still report them.
 */
#include "controller/MenuContentChoice.hpp"

#include <algorithm>
#include <iterator>

#include "controller/MenuLayout.hpp"

namespace hearthmill {

MenuContent menuContentFor(const MenuFacts& facts, const std::string& displayName, Instant now) {
    std::optional<ActionRunState> runState = facts.actionState;
    // Clearing the local copy drops the run rows and also skips the presenting calls below, so an
    // update's own run does not alter the other items.
    if (runState && facts.updateAction && runState->action == *facts.updateAction) {
        runState.reset();
    }
    MenuContent content;
    content.launchAtLogin = facts.launchAtLogin;
    content.displayName = displayName;
    content.items = runState ? runState->items() : std::vector<MenuItem>{};

    if (auto baked = bakedMenuItems(facts.state, now)) {
        auto list = facts.updatePresentation.presenting(std::move(*baked));
        if (runState) {
            list = runState->presenting(std::move(list));
        }
        content.items.insert(content.items.end(), list.begin(), list.end());
        content.checking = facts.state.is<AppMenuState::Checking>();
        return content;
    }

    // Dereferenced without a check: this relies on bakedMenuItems having returned entries for
    // every state that is not a payload.
    const MenuPayload& payload = *facts.state.as<AppMenuState::Payload>()->payload;
    if (facts.loggingFailure) {
        MenuItem::Status row;
        row.mark = StatusMark::problem;
        row.title = "Local diagnostic logging is unavailable";
        row.subtitle = "Use Copy Diagnostics for the error code. Check free disk space and log "
                       "folder permissions.";
        content.items.emplace_back(std::move(row));
    }
    // Only what a level can show is copied; the rest is counted.
    const std::size_t room =
        maxItemsPerLevel > content.items.size() ? maxItemsPerLevel - content.items.size() : 0;
    // Rows already in the content use up places in the level, so two of them leave room for two
    // fewer payload items.
    std::size_t total = 0;
    auto list = facts.updatePresentation.presentingFirst(
        payload.items, room, total, payload.itemsLeftOut, payload.updateLeftOut);
    content.itemsLeftOut = total - list.size();
    // The minimum keeps the end iterator inside a list shorter than the limit.
    std::vector<MenuItem> more(payload.more.begin(),
                               payload.more.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                          payload.more.size(), maxItemsPerLevel)));
    content.moreLeftOut = payload.more.size() - more.size() + payload.moreLeftOut;
    if (runState) {
        list = runState->presenting(std::move(list));
        more = runState->presenting(std::move(more));
    }
    content.items.insert(content.items.end(), std::make_move_iterator(list.begin()),
                         std::make_move_iterator(list.end()));
    // Set even when the list is empty, because the layout takes its presence, not its size, as the
    // sign to build the "More" submenu.
    content.more = std::move(more);
    content.checking = false;
    return content;
}

void keepOnlyShowable(MenuPayload& payload) {
    if (payload.items.size() > maxItemsPerLevel) {
        const auto cut = payload.items.begin() + static_cast<std::ptrdiff_t>(maxItemsPerLevel);
        // Must run before the erase, while the cut items can still be searched. An earlier true is
        // kept, so trimming again does not lose it.
        payload.updateLeftOut = payload.updateLeftOut ||
                                std::any_of(cut, payload.items.end(), [](const MenuItem& item) {
                                    return item.is<MenuItem::Update>();
                                });
        // Adds to the count the payload came with: if 3 items are cut and 5 were already left out,
        // the count becomes 8.
        payload.itemsLeftOut += payload.items.size() - maxItemsPerLevel;
        payload.items.erase(cut, payload.items.end());
        // Erasing alone keeps the vector's capacity, so the memory of a huge list would stay held.
        payload.items.shrink_to_fit();
    }
    if (payload.more.size() > maxItemsPerLevel) {
        payload.moreLeftOut += payload.more.size() - maxItemsPerLevel;
        payload.more.erase(payload.more.begin() + static_cast<std::ptrdiff_t>(maxItemsPerLevel),
                           payload.more.end());
        payload.more.shrink_to_fit();
    }
}

} // namespace hearthmill
