#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "ClientDiagnostic.hpp"

namespace hearthmill::platform {

// Runs one CLI child with pipes for its output and a time limit. Every CLI
// invocation of the app goes through here or through BackgroundProcessRunner.
struct ProcessRunner {
    // Produced whenever the child was launched.
    struct Outcome {
        // Named after the streams, not `stdout`/`stderr`, which are macros in C.
        std::string stdoutText; // decoded as UTF-8, invalid sequences replaced
        std::string stderrText;
        std::int32_t exitCode = 0; // -1 when timed out; the signal number when killed by one
        bool timedOut = false;
        // The child wrote more than outputCap to standard output: the rest was
        // drained and dropped, and `stdoutText` is left empty so the answer reads
        // as unreadable rather than as a cut-off document.
        bool stdoutCapped = false;

        bool operator==(const Outcome&) const = default;
    };

    // The child failed to launch; nothing was waited for.
    struct Failure {
        ClientDiagnostic diagnostic; // always operation menuPoll here

        bool operator==(const Failure&) const = default;
    };

    using Result = std::variant<Outcome, Failure>;

    // What is kept of each stream; far above any real payload, so a child that
    // floods its pipes for its whole time limit cannot exhaust memory.
    static constexpr std::size_t outputCap = std::size_t{64} << 20;

    // Seconds between SIGTERM and SIGKILL, and the last wait after SIGKILL.
    static constexpr double terminationGrace = 5.0;

    // Blocks until the child has ended or been stopped. The child's environment
    // is this process's, overlaid with `environment`, then PATH = searchPath and
    // HEARTHMILL_NATIVE_DIAGNOSTICS = 1, which always win. Standard input is
    // /dev/null; the child sees no other descriptor of this process.
    static Result run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::string& searchPath, double timeout,
                      const std::map<std::string, std::string>& environment);
};

} // namespace hearthmill::platform
