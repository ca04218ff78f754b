#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/ClientDiagnostic.hpp"

namespace hearthmill {

// What one CLI child gave back once it was launched.
struct CommandOutcome {
    // Named after the streams, not `stdout`/`stderr`, which are macros in C.
    std::string stdoutText; // decoded as UTF-8, invalid sequences replaced
    std::string stderrText;
    std::int32_t exitCode = 0; // -1 when timed out; the signal number when killed by one
    bool timedOut = false;
    // The child wrote more than the runner keeps of standard output: the rest
    // was drained and dropped, and `stdoutText` is left empty so the answer
    // reads as unreadable rather than as a cut-off document.
    bool stdoutCapped = false;

    bool operator==(const CommandOutcome&) const = default;
};

// The child failed to launch; nothing was waited for.
struct LaunchFailure {
    ClientDiagnostic diagnostic;

    bool operator==(const LaunchFailure&) const = default;
};

using CommandResult = std::variant<CommandOutcome, LaunchFailure>;

} // namespace hearthmill
