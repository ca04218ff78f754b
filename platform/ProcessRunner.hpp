#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/CommandResult.hpp"
#include "platform/RunStop.hpp"

namespace hearthmill::platform {

// Runs one CLI child with pipes for its output and a time limit. Every CLI
// invocation of the app goes through here or through BackgroundProcessRunner.
struct ProcessRunner {
    // Produced whenever the child was launched.
    using Outcome = CommandOutcome;
    // The child failed to launch (operation menuPoll here); nothing was waited for.
    using Failure = LaunchFailure;
    using Result = CommandResult;

    // What is kept of each stream: the first bytes of standard output, the
    // last of standard error (its failure envelope comes at the end). Far
    // above any real payload, so a child that floods its pipes for its whole
    // time limit cannot exhaust memory.
    static constexpr std::size_t outputCap = std::size_t{64} << 20;

    // Seconds between SIGTERM and SIGKILL, and the last wait after SIGKILL.
    static constexpr double terminationGrace = 5.0;

    // After `stop` was requested: seconds between SIGTERM and SIGKILL, and the
    // last wait after SIGKILL. Short, because the app waits for it at quit.
    static constexpr double stopGrace = 0.2;

    // Blocks until the child has ended or been stopped. The child's environment
    // is this process's, overlaid with `environment`, then PATH = searchPath and
    // HEARTHMILL_NATIVE_DIAGNOSTICS = 1, which always win. Standard input is
    // /dev/null; the child sees no other descriptor of this process.
    // A requested `stop` ends the child early (SIGTERM, SIGKILL after
    // stopGrace) and reaps it; such a run reports exit code -1, not timed out.
    static Result run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::string& searchPath, double timeout,
                      const std::map<std::string, std::string>& environment,
                      const RunStop* stop = nullptr);
};

// Call at start, before any child runs. An ignored SIGCHLD survives exec: the
// kernel would then reap every child before its status is read, and every
// CLI run would read as failed. A parent that ignored it is not ours to obey.
void keepChildExitStatuses();

} // namespace hearthmill::platform
