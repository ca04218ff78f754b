#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hearthmill::platform {

// Opens the user's terminal emulator running one shell command line (already
// quoted word by word). Tried in order: $TERMINAL, x-terminal-emulator, then
// common emulators found on PATH. Each gets the command through `sh -c`,
// followed by the user's shell so the window stays open, as Terminal's
// `do script` does.
struct TerminalLauncher {
    // The Apple Events code the failure guidance reads: "could not be found
    // or started".
    static constexpr int notStartedCode = -600;

    struct Candidate {
        std::string program;
        // Arguments placed before the command's own `sh -c ...` words.
        std::vector<std::string> prefix;
    };

    // The candidates for this environment, in order; programs not found on
    // PATH are left out.
    static std::vector<Candidate> candidates();

    // nullopt when one started; otherwise notStartedCode. A candidate that
    // exits with a failure within `settleSeconds` counts as not started.
    static std::optional<int> open(const std::string& commandLine, double settleSeconds = 0.4);
    static std::optional<int> open(const std::string& commandLine,
                                   const std::vector<Candidate>& candidates, double settleSeconds);
};

} // namespace hearthmill::platform
