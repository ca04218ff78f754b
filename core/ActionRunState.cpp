/*
 * Builds the menu rows for a command that runs or has failed, and adapts the other rows to it.
 * items() decides by the phase first and then by the verb of the action. presenting() changes rows
 * only while a command runs: each goes through Dimmer, which asks isCommandVerb() whether the row
 * would start another command.
 */
#include "core/ActionRunState.hpp"

namespace hearthmill {

namespace {

constexpr const char* busyText = "Another command is running";

// One overload per verb, so a new verb must be classified here.
struct CommandVerb {
    bool operator()(const MenuVerb::Update&) const { return true; }
    bool operator()(const MenuVerb::Background&) const { return true; }
    bool operator()(const MenuVerb::Run&) const { return true; }
    bool operator()(const MenuVerb::Terminal&) const { return true; }
    bool operator()(const MenuVerb::Focus&) const { return false; }
    bool operator()(const MenuVerb::Url&) const { return false; }
    bool operator()(const MenuVerb::File&) const { return false; }
    bool operator()(const MenuVerb::Copy&) const { return false; }
    // Retry appears only in the rows of a failed command, and nothing is dimmed in that phase.
    bool operator()(const MenuVerb::RetryRun&) const { return false; }
    // Must stay false: cancelling has to remain possible while a command runs.
    bool operator()(const MenuVerb::CancelRun&) const { return false; }
    bool operator()(const MenuVerb::DismissRun&) const { return false; }
    bool operator()(const MenuVerb::Diagnostics&) const { return false; }
};

// Disables only the action, so the row keeps its text; a row without an action stays as it is.
void dimAction(std::optional<MenuAction>& action) {
    if (action && isCommandVerb(action->verb)) {
        action->isEnabled = false;
    }
}

struct Dimmer {
    MenuItem operator()(MenuItem::Update u) const {
        u.update.isBlocked = true;
        return u;
    }
    MenuItem operator()(MenuItem::Status s) const {
        dimAction(s.action);
        return s;
    }
    MenuItem operator()(MenuItem::Connection c) const {
        dimAction(c.action);
        return c;
    }
    MenuItem operator()(MenuItem::Action a) const {
        if (!isCommandVerb(a.action.verb)) {
            return a;
        }
        // The row becomes a status without an action, so it cannot be chosen, and its detail gives
        // the reason. An action titled "Build" turns into a muted "Build" with busyText beside it.
        return MenuItem::Status{StatusMark::muted, a.action.title, std::string(busyText),
                                std::nullopt, std::nullopt};
    }
    MenuItem operator()(MenuItem::Submenu s) const {
        for (auto& item : s.items) {
            // Recurses, so commands in nested submenus are dimmed too, while the submenu itself
            // stays. The moved-from value is replaced at once by the result.
            item = std::visit(*this, std::move(item.value));
        }
        return s;
    }
    MenuItem operator()(MenuItem::Header h) const { return h; }
    MenuItem operator()(MenuItem::Section s) const { return s; }
    MenuItem operator()(MenuItem::Agent a) const { return a; }
    MenuItem operator()(MenuItem::Separator s) const { return s; }
};

} // namespace

bool isCommandVerb(const MenuVerb& verb) {
    return std::visit(CommandVerb{}, verb.value);
}

std::vector<MenuItem> ActionRunState::items() const {
    std::vector<MenuItem> rows;
    // The phase is tested before the verb, or a failed background command would still show its
    // progress and a Cancel row.
    if (const auto* failure = std::get_if<Failed>(&phase)) {
        rows.push_back(MenuItem::Status{StatusMark::problem, "Couldn't finish: " + action.title,
                                        failure->message, std::nullopt, std::nullopt});
        rows.push_back(MenuItem::Action{MenuAction("Retry", MenuVerb::RetryRun{})});
        // Stays empty for a verb with no command line to hand over, such as Update; the Continue
        // row is then left out.
        std::optional<Argv> inTerminal;
        if (const auto* run = action.verb.as<MenuVerb::Run>()) {
            inTerminal = run->argv;
        } else if (const auto* background = action.verb.as<MenuVerb::Background>()) {
            inTerminal = background->fallback;
        }
        if (inTerminal) {
            rows.push_back(MenuItem::Action{MenuAction(
                "Continue in Terminal\u2026", MenuVerb::Terminal{std::move(*inTerminal)})});
        }
        rows.push_back(MenuItem::Action{MenuAction("Dismiss", MenuVerb::DismissRun{})});
    } else if (const auto* background = action.verb.as<MenuVerb::Background>()) {
        rows.push_back(MenuItem::Status{StatusMark::muted, background->action->progress,
                                        background->action->detail, std::nullopt, std::nullopt});
        rows.push_back(MenuItem::Action{MenuAction("Cancel", MenuVerb::CancelRun{})});
    } else {
        rows.push_back(MenuItem::Status{StatusMark::muted, "Running: " + action.title, std::nullopt,
                                        std::nullopt, std::nullopt});
    }
    rows.push_back(MenuItem::Separator{});
    return rows;
}

std::vector<MenuItem> ActionRunState::presenting(std::vector<MenuItem> items) const {
    // After a failure nothing runs any more, so the menu keeps its commands usable.
    if (!isRunning()) {
        return items;
    }
    for (auto& item : items) {
        item = std::visit(Dimmer{}, std::move(item.value));
    }
    return items;
}

} // namespace hearthmill
