/*
 * Derives what the status item shows from the facts the poll has gathered. The facts are first
 * reduced to one menu state, and the icon and the fixed menu entries are then both read from that
 * state, so the two cannot disagree. The functions keep nothing between calls: the current time is
 * passed in, and a payload ages into the stale state simply because a later call is given a later
 * time.
 */
#include "core/AppState.hpp"

#include "core/AgeText.hpp"
#include "core/PayloadDecoding.hpp"
#include "core/Variant.hpp"

namespace hearthmill {

namespace {

// A single failure soon after launch still reads as connecting.
constexpr double unresponsiveAfterSeconds = 120;

MenuItem::Status problem(std::string title, std::string subtitle, MenuAction action) {
    return {StatusMark::problem, std::move(title), std::move(subtitle), std::nullopt,
            std::move(action)};
}

MenuAction copyDiagnostics() {
    return MenuAction("Copy Diagnostics", MenuVerb::Diagnostics{});
}

} // namespace

AppMenuState appMenuState(const AppStateInputs& in) {
    // The order of these checks is the priority. A contract mismatch wins even over a payload that
    // is still fresh, because it is tested before the payload is looked at.
    if (in.contractMismatch) {
        return AppMenuState::ContractMismatch{*in.contractMismatch};
    }
    // No value means the search for the CLI has no result yet, which is different from a search
    // that found nothing.
    if (!in.cliLocated) {
        return AppMenuState::Checking{};
    }
    if (!*in.cliLocated) {
        return AppMenuState::CliNotFound{};
    }
    // Once a payload has been received, failed polls no longer matter here: the state is fresh or
    // stale by age alone, and the failure count below is not consulted.
    if (in.lastPayload && in.lastSuccessAt) {
        if (payloadIsFresh(*in.lastSuccessAt, (*in.lastPayload)->refreshSeconds, in.now)) {
            return AppMenuState::Payload{*in.lastPayload};
        }
        return AppMenuState::StalePayload{*in.lastPayload, *in.lastSuccessAt};
    }
    // Reached only without an earlier success. One failure 10 seconds after launch still gives
    // Checking; a second failure in a row, or more than 120 seconds since launch, gives
    // Unresponsive.
    if (in.consecutivePollFailures > 1 ||
        secondsBetween(in.launchedAt, in.now) > unresponsiveAfterSeconds) {
        return AppMenuState::Unresponsive{in.lastFailureDetail};
    }
    return AppMenuState::Checking{};
}

double boundedRefreshSeconds(double refreshSeconds) {
    // NaN compares false and is bounded too.
    return refreshSeconds >= shortestRefreshSeconds ? refreshSeconds : shortestRefreshSeconds;
}

bool payloadIsFresh(Instant lastSuccessAt, double refreshSeconds, Instant now) {
    // A period of 60 keeps a payload fresh for 120 seconds; a period of 0 is raised to 1 and
    // allows 2 seconds.
    return secondsBetween(lastSuccessAt, now) <= 2 * boundedRefreshSeconds(refreshSeconds);
}

IconState iconState(const AppMenuState& state) {
    const auto* fresh = state.as<AppMenuState::Payload>();
    // A stale payload is a different alternative, so it yields null here and its old icon is not
    // shown.
    if (!fresh || !fresh->payload->icon) {
        return IconState::unknown;
    }
    switch (*fresh->payload->icon) {
    case MenuIcon::running:
        return IconState::running;
    case MenuIcon::attention:
        return IconState::attention;
    case MenuIcon::paused:
        return IconState::paused;
    }
    // The switch has no default, so the compiler can warn when an icon is added; this line covers
    // a value outside the named ones.
    return IconState::unknown;
}

std::optional<std::vector<MenuItem>> bakedMenuItems(const AppMenuState& state, Instant now) {
    // One overload per alternative of the state: a new alternative does not compile until it has
    // an overload here.
    struct Baker {
        Instant now;

        std::optional<std::vector<MenuItem>> operator()(const AppMenuState::Payload&) const {
            return std::nullopt;
        }
        std::optional<std::vector<MenuItem>> operator()(const AppMenuState::Checking&) const {
            return std::vector<MenuItem>{
                MenuItem::Status{StatusMark::muted, "Connecting to the Hearthmill CLI\u2026",
                                 std::nullopt, std::nullopt, std::nullopt}};
        }
        std::optional<std::vector<MenuItem>> operator()(const AppMenuState::CliNotFound&) const {
            return std::vector<MenuItem>{problem(
                "The Hearthmill CLI isn't installed", "Install the CLI to connect this app.",
                MenuAction("Copy Install Command",
                           MenuVerb::Copy{std::string(cliInstallCommand)}))};
        }
        std::optional<std::vector<MenuItem>> operator()(const AppMenuState::Unresponsive& s) const {
            // The subtitle holds because appMenuState gives this state only when no success has
            // been recorded.
            std::vector<MenuItem> items{problem("The Hearthmill CLI isn't responding",
                                                "It hasn't answered since this app started.",
                                                copyDiagnostics())};
            // An empty detail would otherwise add a blank row.
            if (s.detail && !s.detail->empty()) {
                items.push_back(MenuItem::Status{StatusMark::muted, *s.detail, std::nullopt,
                                                 std::nullopt, std::nullopt});
            }
            return items;
        }
        std::optional<std::vector<MenuItem>>
        operator()(const AppMenuState::ContractMismatch& s) const {
            return std::vector<MenuItem>{problem(
                "This app is too old for the installed Hearthmill CLI",
                "The CLI now speaks menu format " + std::to_string(s.found) + "; this app speaks " +
                    std::to_string(menuContract) + ". Update the app.",
                copyDiagnostics())};
        }
        std::optional<std::vector<MenuItem>> operator()(const AppMenuState::StalePayload& s) const {
            return std::vector<MenuItem>{
                problem("The Hearthmill CLI isn't responding",
                        "No answer for " + durationText(secondsBetween(s.lastSuccessAt, now)) +
                            ". This menu can't show current status.",
                        copyDiagnostics())};
        }
    };
    return std::visit(Baker{now}, state.value);
}

std::string_view iconStateName(IconState state) {
    switch (state) {
    case IconState::running:
        return "running";
    case IconState::attention:
        return "attention";
    case IconState::paused:
        return "paused";
    case IconState::unknown:
        return "unknown";
    }
    return "unknown";
}

} // namespace hearthmill
