/*
 * Turns the menu's enums into their wire texts and back. The reading side has no table of its own:
 * it walks a list of enum values and compares each one's written text with the input, so a
 * spelling lives in one place. A new enumerator therefore needs a case in its switch and an entry
 * in its list, or its text is read as nothing.
 */
#include "core/MenuModel.hpp"

#include <array>

namespace hearthmill {

namespace {

template <class E, std::size_t N>
std::optional<E> fromWire(std::string_view text, const std::array<E, N>& all) {
    for (auto v : all) {
        if (toWire(v) == text) {
            return v;
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view toWire(MenuIcon v) {
    switch (v) {
    case MenuIcon::running:
        return "running";
    case MenuIcon::attention:
        return "attention";
    case MenuIcon::paused:
        return "paused";
    }
    // Reached only when v holds none of the enumerators, for example after a cast from an integer.
    return "running";
}

std::string_view toWire(StatusMark v) {
    switch (v) {
    case StatusMark::ok:
        return "ok";
    case StatusMark::problem:
        return "problem";
    case StatusMark::warn:
        return "warn";
    case StatusMark::paused:
        return "paused";
    case StatusMark::muted:
        return "muted";
    }
    return "muted";
}

std::string_view toWire(ConnectionMark v) {
    switch (v) {
    case ConnectionMark::ok:
        return "ok";
    case ConnectionMark::warn:
        return "warn";
    case ConnectionMark::muted:
        return "muted";
    }
    return "muted";
}

std::optional<MenuIcon> menuIconFromWire(std::string_view text) {
    return fromWire(text, std::array{MenuIcon::running, MenuIcon::attention, MenuIcon::paused});
}

std::optional<StatusMark> statusMarkFromWire(std::string_view text) {
    return fromWire(text, std::array{StatusMark::ok, StatusMark::problem, StatusMark::warn,
                                     StatusMark::paused, StatusMark::muted});
}

std::optional<ConnectionMark> connectionMarkFromWire(std::string_view text) {
    return fromWire(text,
                    std::array{ConnectionMark::ok, ConnectionMark::warn, ConnectionMark::muted});
}

// The badge is tested through the optional before it is moved, and another text, an empty one
// included, is dropped without an error: "paused" stays, "busy" becomes nothing.
MenuAction::MenuAction(std::string title_, MenuVerb verb_, std::optional<Argv> reportClick_,
                       std::optional<std::string> badge_)
    : title(std::move(title_)), verb(std::move(verb_)), reportClick(std::move(reportClick_)),
      badge(badge_ && *badge_ == "paused" ? std::move(badge_) : std::nullopt) {}

} // namespace hearthmill
