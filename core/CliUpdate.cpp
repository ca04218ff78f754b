/*
 * Derives every text the CLI update row needs from the state of one CliUpdate, and maps its phases
 * to and from their JSON names. Nothing is cached: title(), subtitle() and actionTitle() are
 * worked out afresh from the phase, isBlocked and the optional target and detail. action() pairs
 * the entry's text with the whole update, and canStart() gives the separate answer whether
 * starting makes sense.
 */
#include "core/CliUpdate.hpp"

#include "core/MenuModel.hpp"

namespace hearthmill {

std::string_view toWire(CliUpdate::Phase phase) {
    switch (phase) {
    case CliUpdate::Phase::available:
        return "available";
    case CliUpdate::Phase::installing:
        return "installing";
    case CliUpdate::Phase::failed:
        return "failed";
    case CliUpdate::Phase::succeeded:
        return "succeeded";
    case CliUpdate::Phase::upToDate:
        return "upToDate";
    }
    return "available";
}

// Compares with toWire() for each listed phase, so the match is exact and case-sensitive. A new
// phase must join this list too, or it could be written but not read back.
std::optional<CliUpdate::Phase> cliUpdatePhaseFromWire(std::string_view text) {
    for (auto p :
         {CliUpdate::Phase::available, CliUpdate::Phase::installing, CliUpdate::Phase::failed,
          CliUpdate::Phase::succeeded, CliUpdate::Phase::upToDate}) {
        if (toWire(p) == text) {
            return p;
        }
    }
    return std::nullopt;
}

} // namespace hearthmill

namespace hearthmill {

std::string CliUpdate::title() const {
    switch (phase) {
    case Phase::available:
        if (target) {
            return "Hearthmill CLI " + *target +
                   (isBlocked ? " is available." : " is available. Update?");
        }
        return isBlocked ? "A Hearthmill CLI update is available."
                         : "A Hearthmill CLI update is available. Update?";
    case Phase::installing:
        if (target) {
            return "Hearthmill CLI " + *target + " is available.";
        }
        return "A Hearthmill CLI update is available.";
    case Phase::failed:
        return isBlocked ? "CLI update failed." : "CLI update failed. Retry?";
    case Phase::succeeded:
        return "Hearthmill CLI updated to " + installedVersion;
    case Phase::upToDate:
        return "Hearthmill CLI is up to date";
    }
    return {};
}

std::string CliUpdate::subtitle() const {
    // A detail replaces the version sentence; without one, installedVersion 1.2.0 reads "You have
    // 1.2.0."
    const auto detailOrVersion = [this] {
        return detail ? *detail : "You have " + installedVersion + ".";
    };
    switch (phase) {
    case Phase::available:
        return isBlocked ? std::string("Another command is running.") : detailOrVersion();
    case Phase::failed:
    case Phase::upToDate:
        return detailOrVersion();
    case Phase::installing:
        return "Updating CLI\u2026";
    case Phase::succeeded:
        return {};
    }
    return {};
}

std::string CliUpdate::actionTitle() const {
    // Tested before the phase, so a blocked update that has failed does not offer a retry.
    if (isBlocked) {
        return "Another command is running";
    }
    if (phase == Phase::failed) {
        return "Retry update";
    }
    return target ? "Update Hearthmill CLI to " + *target : std::string("Update Hearthmill CLI");
}

bool CliUpdate::canStart() const {
    return !isBlocked && (phase == Phase::available || phase == Phase::failed);
}

MenuAction CliUpdate::action() const {
    return MenuAction(actionTitle(), MenuVerb::Update{*this});
}

} // namespace hearthmill
