#pragma once

// What a finished command from the menu, or a click report, means: the
// diagnostic it leaves and the failure text the run's row shows.

#include <optional>
#include <string>

#include "core/ClientDiagnostic.hpp"
#include "core/CommandResult.hpp"

namespace hearthmill {

struct RunVerdict {
    ClientDiagnostic diagnostic;
    // The failure row's text; none when the run succeeded.
    std::optional<std::string> failureMessage;

    bool operator==(const RunVerdict&) const = default;
};

// `cancelled`: Cancel or shutdown asked the run to stop. A background run's
// output is a terminal's, so no failure envelope is looked for in it.
RunVerdict judgeRun(const CommandResult& result, bool cancelled, bool background);

// None when the report went through.
std::optional<ClientDiagnostic> judgeClickReport(const CommandResult& result);

} // namespace hearthmill
