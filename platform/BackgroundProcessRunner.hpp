#pragma once

#include <string>
#include <vector>

#include "platform/ProcessRunner.hpp"
#include "platform/RunCancellation.hpp"

namespace hearthmill::platform {

// Runs a background CLI command on a pseudo-terminal, as leader of its own
// session, draining and dropping what it prints. Stopping (time limit or
// cancellation) signals the child's whole process group.
struct BackgroundProcessRunner {
    // The runner sleeps until the child exits, prints, is cancelled or runs
    // out of time. Only without a pidfd or a cancellation wake-up does it
    // look at intervals of this long.
    static constexpr double passSeconds = 0.02;
    // Reads of the terminal per wake-up, so a chatty child cannot hold the
    // runner away from its deadline and cancellation.
    static constexpr int readsPerPass = 16;
    static constexpr std::size_t readSize = 4096;
    static constexpr double killDelay = 0.2;
    static constexpr double lastWait = 2.0;

    // Blocks; the outcome's output texts are always empty. The environment is
    // this process's with PATH = searchPath. Spawn failures carry operation cliRun.
    static ProcessRunner::Result run(const std::string& executable,
                                     const std::vector<std::string>& arguments,
                                     const std::string& searchPath, double timeout,
                                     const RunCancellation& cancellation);
};

} // namespace hearthmill::platform
