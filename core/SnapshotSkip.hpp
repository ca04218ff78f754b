#pragma once

#include <optional>
#include <string_view>

namespace hearthmill {

// Why a snapshot file was not drawn.
enum class SnapshotSkip {
    missing,
    unreadable,
    otherIdentity,
    stale,
    stopped,
    refreshPending,
    cliChanged
};

std::string_view toWire(SnapshotSkip skip);
std::optional<SnapshotSkip> snapshotSkipFromWire(std::string_view text);

// What started a refresh.
enum class PollTrigger { launch, timer, directoryChange, menuOpen, actionFinished, retry };

std::string_view toWire(PollTrigger trigger);

} // namespace hearthmill
