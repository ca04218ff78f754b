/*
 * Maps skip reasons and poll triggers to fixed words, and skip reasons back again. The reverse
 * lookup compares against toWire's own output, so each word is spelled in one place and the two
 * directions cannot drift apart.
 */
#include "core/SnapshotSkip.hpp"

#include <array>

namespace hearthmill {

std::string_view toWire(SnapshotSkip skip) {
    switch (skip) {
    case SnapshotSkip::missing:
        return "missing";
    case SnapshotSkip::unreadable:
        return "unreadable";
    case SnapshotSkip::otherIdentity:
        return "other-identity";
    case SnapshotSkip::stale:
        return "stale";
    case SnapshotSkip::stopped:
        return "stopped";
    case SnapshotSkip::refreshPending:
        return "refresh-pending";
    case SnapshotSkip::cliChanged:
        return "cli-changed";
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function.
    return "missing";
}

std::optional<SnapshotSkip> snapshotSkipFromWire(std::string_view text) {
    // This list must name every reason: one added to the enum and toWire but not here could be
    // written but not read back. The match is exact, so "Stale" gives none.
    for (auto s :
         std::array{SnapshotSkip::missing, SnapshotSkip::unreadable, SnapshotSkip::otherIdentity,
                    SnapshotSkip::stale, SnapshotSkip::stopped, SnapshotSkip::refreshPending,
                    SnapshotSkip::cliChanged}) {
        if (toWire(s) == text) {
            return s;
        }
    }
    return std::nullopt;
}

std::string_view toWire(PollTrigger trigger) {
    switch (trigger) {
    case PollTrigger::launch:
        return "launch";
    case PollTrigger::timer:
        return "timer";
    case PollTrigger::directoryChange:
        return "directory-change";
    case PollTrigger::menuOpen:
        return "menu-open";
    case PollTrigger::actionFinished:
        return "action-finished";
    case PollTrigger::retry:
        return "retry";
    }
    return "launch";
}

} // namespace hearthmill
