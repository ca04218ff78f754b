/*
 * Finds the failure that the CLI reported about itself among whatever else it wrote to stderr. The
 * text is cut to its tail, the lines are read from last to first, and each line with the prefix is
 * parsed and checked strictly. The first one to pass is returned, which makes the latest valid
 * report win over earlier ones.
 */
#include "core/CliFailureDiagnostic.hpp"

#include <string>

#include "core/JsonReading.hpp"
#include "core/Patterns.hpp"

namespace hearthmill {

namespace {

using nlohmann::json;

// The last `count` characters (code points) of a UTF-8 text.
std::string_view lastCharacters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    std::size_t i = text.size();
    while (i > 0) {
        --i;
        const auto byte = static_cast<unsigned char>(text[i]);
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the cut falls on
        // the first byte of a character. For "aé" and a count of 1, the last byte is passed over
        // and the result starts at the lead byte of "é".
        if ((byte & 0xC0U) != 0x80U) {
            if (++seen == count) {
                return text.substr(i);
            }
        }
    }
    return text;
}

std::optional<ClientDiagnostic> readEnvelope(std::string_view body, DiagnosticOperation operation) {
    auto envelope = parseJsonDocument(body);
    if (!envelope || !envelope->is_object()) {
        return std::nullopt;
    }
    const json* version = member(*envelope, "version");
    const json* failure = member(*envelope, "failure");
    if (!version || !failure || !failure->is_object()) {
        return std::nullopt;
    }
    auto versionNumber = readInteger(*version);
    // Another version may give the same keys a different meaning, so it is rejected rather than
    // read in part.
    if (!versionNumber || *versionNumber != 1) {
        return std::nullopt;
    }
    const json* outcomeName = member(*failure, "outcome");
    const json* domain = member(*failure, "domain");
    const json* code = member(*failure, "code");
    if (!outcomeName || !domain || !code || !outcomeName->is_string() || !domain->is_string() ||
        !code->is_string()) {
        return std::nullopt;
    }
    auto outcome = diagnosticOutcomeFromWire(outcomeName->get_ref<const std::string&>());
    if (!outcome) {
        return std::nullopt;
    }
    // An envelope that claims a good outcome is no failure report and is turned down like a
    // malformed one.
    switch (*outcome) {
    case DiagnosticOutcome::missing:
    case DiagnosticOutcome::denied:
    case DiagnosticOutcome::failed:
        break;
    case DiagnosticOutcome::available:
    case DiagnosticOutcome::notNeeded:
        return std::nullopt;
    }
    const auto& domainText = domain->get_ref<const std::string&>();
    const auto& codeText = code->get_ref<const std::string&>();
    // The strings come from a child's stderr, so only a recognised domain and a code of the
    // expected shape get into the diagnostic.
    if (!isCliDomain(domainText) || !patterns::isCliCode(codeText)) {
        return std::nullopt;
    }
    return ClientDiagnostic{operation, *outcome, domainText, codeText, std::nullopt, std::nullopt};
}

} // namespace

std::optional<ClientDiagnostic> cliFailureDiagnostic(std::string_view stderrText,
                                                     DiagnosticOperation operation) {
    std::string_view tail = lastCharacters(stderrText, failureEnvelopeWindow);
    // Walk the lines from the end; a rejected envelope does not end the search.
    std::size_t end = tail.size();
    while (end > 0) {
        std::size_t start = tail.rfind('\n', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view line = tail.substr(start, end - start);
        // The cut may leave a partial first line; without its full prefix it is skipped here.
        if (line.starts_with(failureEnvelopePrefix)) {
            if (auto d = readEnvelope(line.substr(failureEnvelopePrefix.size()), operation)) {
                return d;
            }
        }
        // Steps over the newline before this line. For "A\nB\n" the lines seen are "", "B" and
        // "A", and reaching start 0 ends the loop.
        end = start == 0 ? 0 : start - 1;
    }
    return std::nullopt;
}

} // namespace hearthmill
