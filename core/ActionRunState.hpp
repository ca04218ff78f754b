#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/MenuModel.hpp"

namespace hearthmill {

// The foreground command that runs or last failed, and how the menu shows it.
struct ActionRunState {
    struct Running {
        bool operator==(const Running&) const = default;
    };
    struct Failed {
        std::string message; // shown to the user
        bool operator==(const Failed&) const = default;
    };
    using Phase = std::variant<Running, Failed>;

    MenuAction action;
    Phase phase;

    static ActionRunState running(MenuAction action) { return {std::move(action), Running{}}; }
    static ActionRunState failed(MenuAction action, std::string message) {
        return {std::move(action), Failed{std::move(message)}};
    }

    bool isRunning() const { return std::holds_alternative<Running>(phase); }

    // The rows that show this state, ending in a separator.
    std::vector<MenuItem> items() const;

    // The menu as it must look while this state holds: while a command runs,
    // everything that would start another one is dimmed or blocked.
    std::vector<MenuItem> presenting(std::vector<MenuItem> items) const;

    bool operator==(const ActionRunState&) const = default;
};

// cliUpdate, background, run and terminal: the verbs that start a command.
bool isCommandVerb(const MenuVerb& verb);

} // namespace hearthmill
