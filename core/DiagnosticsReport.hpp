#pragma once

#include <optional>
#include <string>

#include "core/Time.hpp"

namespace hearthmill {

// What "Copy Diagnostics" reports; the controller fills it from its state.
struct DiagnosticsInput {
    std::string appVersion;
    std::string appEnv;
    // The support facts (distribution, kernel, desktop, session, tray host);
    // the "System:" line, left out when empty.
    std::string system;
    std::optional<std::string> cliVersion;
    std::optional<Instant> lastPayloadAt;
    std::optional<std::string> lastFailureDetail;
    // The client log's support summary.
    std::string clientEvents;
    Instant now;
};

// The plain-text support report. It names the payload only by its time, never
// its contents.
std::string diagnosticsText(const DiagnosticsInput& input);

} // namespace hearthmill
