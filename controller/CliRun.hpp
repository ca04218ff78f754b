#pragma once

// One CLI run as the controller sees it: made ready on the main thread, run
// on a worker, and stoppable from any thread. The assembly builds it over the
// platform's process runners; tests over scripted answers.

#include <functional>

#include "core/CliLocator.hpp"
#include "core/CommandResult.hpp"

namespace hearthmill {

struct CliRun {
    // Blocks until the child has ended or been stopped.
    std::function<CommandResult(const CliLocator::Located&)> run;
    // Ends the run early; once asked, it stays asked.
    std::function<void()> stop;
    std::function<bool()> stopRequested;
};

} // namespace hearthmill
