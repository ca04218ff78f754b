/*
 * Builds the support report as a list of lines and joins them at the end. Optional facts are left
 * out when absent, except for the payload, where its absence is itself reported. The payload
 * appears only as a time and an age.
 */
#include "core/DiagnosticsReport.hpp"

#include <vector>

#include "core/AgeText.hpp"
#include "core/Patterns.hpp"
#include "core/PayloadDecoding.hpp"
#include "core/Variant.hpp"

namespace hearthmill {

std::string diagnosticsText(const DiagnosticsInput& input) {
    std::vector<std::string> lines;
    lines.push_back("Hearthmill menu bar app " + input.appVersion + " (" +
                    recordedAppEnv(input.appEnv) + ") / menu contract " +
                    std::to_string(menuContract));
    if (!input.system.empty()) {
        lines.push_back("System: " + input.system);
    }
    lines.push_back("Copied " + iso8601Seconds(input.now));
    if (input.lastFailureDetail && !input.lastFailureDetail->empty()) {
        lines.push_back("Last poll failure: " + *input.lastFailureDetail);
    }
    if (input.cliVersion) {
        // The CLI's version comes from outside the app, so text that fails the version pattern is
        // withheld, while the line itself still shows that a version was given.
        lines.push_back("Hearthmill CLI " + (patterns::isVersionText(*input.cliVersion)
                                                 ? *input.cliVersion
                                                 : std::string("unrecognized")));
    }
    if (input.lastPayloadAt) {
        lines.push_back("Last payload, received " + iso8601Seconds(*input.lastPayloadAt) + " (" +
                        durationText(secondsBetween(*input.lastPayloadAt, input.now)) + " ago).");
        lines.push_back("Payload contents omitted from support diagnostics.");
    } else {
        lines.push_back("No payload received from `hearthmill menu` yet.");
    }
    if (!input.clientEvents.empty()) {
        lines.push_back(input.clientEvents);
    }
    std::string out;
    for (const auto& line : lines) {
        // The first line is never empty, so an empty result reliably means that no separator is
        // due yet.
        if (!out.empty()) {
            out += '\n';
        }
        out += line;
    }
    return out;
}

} // namespace hearthmill
