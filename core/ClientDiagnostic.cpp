/*
 * Builds compact diagnostics from platform errors and AppleEvent codes, and converts them to and
 * from JSON. Each error is reduced to an operation, an outcome and up to two domain and code
 * pairs, the second taken from the error's underlying cause. toWire() supplies the names used by
 * both summary() and toJson(), and fromJson() looks the same names up again, so the spellings must
 * stay in step with stored or transmitted data. The refresh types at the end are only written, not
 * read.
 */
#include "core/ClientDiagnostic.hpp"

#include <array>
#include <cerrno>

namespace hearthmill {

namespace {

// The lookup from text searches this list, so an operation missing here could be written but
// fromJson() would reject it. The same holds for the outcomes below.
constexpr std::array allOperations{
    DiagnosticOperation::cliRun,       DiagnosticOperation::menuAnalytics,
    DiagnosticOperation::menuPoll,     DiagnosticOperation::claudeDesktopRegistry,
    DiagnosticOperation::terminalOpen, DiagnosticOperation::terminalFocus,
};

constexpr std::array allOutcomes{
    DiagnosticOutcome::available, DiagnosticOutcome::missing,   DiagnosticOutcome::denied,
    DiagnosticOutcome::failed,    DiagnosticOutcome::notNeeded,
};

// Returns a pointer into `j` without copying; it must not outlive that JSON value.
const std::string* stringAt(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) {
        return nullptr;
    }
    return it->get_ptr<const std::string*>();
}

} // namespace

std::string_view toWire(DiagnosticOperation op) {
    switch (op) {
    case DiagnosticOperation::cliRun:
        return "cli.run";
    case DiagnosticOperation::menuAnalytics:
        return "menu.analytics";
    case DiagnosticOperation::menuPoll:
        return "menu.poll";
    case DiagnosticOperation::claudeDesktopRegistry:
        return "claude.desktop-registry";
    case DiagnosticOperation::terminalOpen:
        return "terminal.open";
    case DiagnosticOperation::terminalFocus:
        return "terminal.focus";
    }
    return "cli.run";
}

std::string_view toWire(DiagnosticOutcome outcome) {
    switch (outcome) {
    case DiagnosticOutcome::available:
        return "available";
    case DiagnosticOutcome::missing:
        return "missing";
    case DiagnosticOutcome::denied:
        return "denied";
    case DiagnosticOutcome::failed:
        return "failed";
    case DiagnosticOutcome::notNeeded:
        return "not-needed";
    }
    return "failed";
}

std::optional<DiagnosticOperation> diagnosticOperationFromWire(std::string_view text) {
    for (auto op : allOperations) {
        if (toWire(op) == text) {
            return op;
        }
    }
    return std::nullopt;
}

std::optional<DiagnosticOutcome> diagnosticOutcomeFromWire(std::string_view text) {
    for (auto o : allOutcomes) {
        if (toWire(o) == text) {
            return o;
        }
    }
    return std::nullopt;
}

// Keeps a domain only if it equals one of the four known system names. Whatever else an error
// carries becomes "other", so free text from a domain does not reach the diagnostics that system()
// builds.
std::string safeDomain(std::string_view domain) {
    for (const char* kept :
         {posixErrorDomain, cocoaErrorDomain, osStatusErrorDomain, machErrorDomain}) {
        if (domain == kept) {
            return std::string(domain);
        }
    }
    return "other";
}

ClientDiagnostic ClientDiagnostic::system(const PlatformError& error,
                                          DiagnosticOperation operation) {
    // Looks one level down only. A POSIX error at the top is preferred for choosing the outcome;
    // otherwise a POSIX cause directly beneath it is used, which often tells more than the error
    // wrapped around it.
    const PlatformError* underlying = error.underlying.get();
    const PlatformError* posix = nullptr;
    if (error.domain == posixErrorDomain) {
        posix = &error;
    } else if (underlying && underlying->domain == posixErrorDomain) {
        posix = underlying;
    }
    const bool cocoa = error.domain == cocoaErrorDomain;
    const bool denied = (posix && (posix->code == EPERM || posix->code == EACCES)) ||
                        (cocoa && (error.code == 257 || error.code == 513));
    const bool missing =
        (posix && posix->code == ENOENT) || (cocoa && (error.code == 4 || error.code == 260));

    ClientDiagnostic d;
    d.operation = operation;
    // Denied is tested before missing. A Cocoa error 260 whose underlying POSIX code is EACCES
    // meets both conditions and is reported as denied; with ENOENT underneath it is missing.
    d.outcome = denied    ? DiagnosticOutcome::denied
                : missing ? DiagnosticOutcome::missing
                          : DiagnosticOutcome::failed;
    d.domain = safeDomain(error.domain);
    d.code = std::to_string(error.code);
    // The cause is recorded whatever its domain, even when it played no part in choosing the
    // outcome.
    if (underlying) {
        d.underlyingDomain = safeDomain(underlying->domain);
        d.underlyingCode = std::to_string(underlying->code);
    }
    return d;
}

ClientDiagnostic ClientDiagnostic::appleEvent(std::int64_t code, DiagnosticOperation operation) {
    ClientDiagnostic d;
    d.operation = operation;
    switch (code) {
    case -1743: // the user refused automation
        d.outcome = DiagnosticOutcome::denied;
        break;
    case -600:   // the process is not running
    case -10814: // the application cannot be found
        d.outcome = DiagnosticOutcome::missing;
        break;
    default:
        d.outcome = DiagnosticOutcome::failed;
        break;
    }
    // Set directly and not through safeDomain(), which would have to know this name to keep it.
    d.domain = "AppleEvents";
    d.code = std::to_string(code);
    return d;
}

bool isCliDomain(std::string_view domain) {
    return domain == "POSIX" || domain == "Node" || domain == "JavaScript" ||
           domain == "Hearthmill";
}

std::string ClientDiagnostic::summary() const {
    std::string out{toWire(operation)};
    out += ' ';
    out += toWire(outcome);
    // Absent parts are skipped without a placeholder, so a word's position does not tell which
    // field it came from. An update record that could not be encoded reads "cli.run failed
    // Hearthmill ENCODE_FAILED".
    for (const auto* part : {&domain, &code, &underlyingDomain, &underlyingCode}) {
        if (*part) {
            out += ' ';
            out += **part;
        }
    }
    return out;
}

nlohmann::json ClientDiagnostic::toJson() const {
    nlohmann::json j = nlohmann::json::object();
    j["operation"] = toWire(operation);
    j["outcome"] = toWire(outcome);
    if (domain) {
        j["domain"] = *domain;
    }
    if (code) {
        j["code"] = *code;
    }
    if (underlyingDomain) {
        j["underlyingDomain"] = *underlyingDomain;
    }
    if (underlyingCode) {
        j["underlyingCode"] = *underlyingCode;
    }
    return j;
}

// Operation and outcome are required and must be known names; an unknown one rejects the whole
// diagnostic and is not mapped to a default.
std::optional<ClientDiagnostic> ClientDiagnostic::fromJson(const nlohmann::json& j) {
    if (!j.is_object()) {
        return std::nullopt;
    }
    const auto* op = stringAt(j, "operation");
    const auto* outcome = stringAt(j, "outcome");
    if (!op || !outcome) {
        return std::nullopt;
    }
    auto operation = diagnosticOperationFromWire(*op);
    auto result = diagnosticOutcomeFromWire(*outcome);
    if (!operation || !result) {
        return std::nullopt;
    }
    // Positional initialisation: the order must match the struct's fields, with operation and
    // outcome first and the four optional texts after them.
    ClientDiagnostic d{*operation, *result, {}, {}, {}, {}};
    // The four optional fields must be strings when present.
    auto optionalText = [&](const char* key, std::optional<std::string>& out) {
        auto it = j.find(key);
        // Null counts as absent here, while any other type that is not a string rejects the
        // diagnostic.
        if (it == j.end() || it->is_null()) {
            return true;
        }
        if (!it->is_string()) {
            return false;
        }
        out = it->get<std::string>();
        return true;
    };
    // The first field of a wrong type ends the chain; `d` may be partly filled by then, but it is
    // dropped.
    if (!optionalText("domain", d.domain) || !optionalText("code", d.code) ||
        !optionalText("underlyingDomain", d.underlyingDomain) ||
        !optionalText("underlyingCode", d.underlyingCode)) {
        return std::nullopt;
    }
    return d;
}

nlohmann::json MenuApiRequest::toJson() const {
    nlohmann::json j = nlohmann::json::object();
    j["route"] = route;
    j["durationMs"] = durationMs;
    if (status) {
        j["status"] = *status;
    }
    if (requestId) {
        j["requestId"] = *requestId;
    }
    return j;
}

nlohmann::json CliRefreshReport::toJson() const {
    nlohmann::json stages = nlohmann::json::object();
    for (const auto& [name, ms] : stageMs) {
        stages[name] = ms;
    }
    // Starts as an explicit array, so a report without requests gives [] and not null; `stages`
    // likewise starts as an object and gives {}.
    nlohmann::json reqs = nlohmann::json::array();
    for (const auto& r : requests) {
        reqs.push_back(r.toJson());
    }
    return nlohmann::json{{"stageMs", std::move(stages)}, {"requests", std::move(reqs)}};
}

nlohmann::json RefreshSnapshot::toJson() const {
    nlohmann::json j = nlohmann::json::object();
    // "drawn" stands for a refresh that was not skipped. The explicit string_view gives both
    // branches a common type.
    j["outcome"] = skipped ? toWire(*skipped) : std::string_view("drawn");
    if (sequence) {
        j["sequence"] = *sequence;
    }
    if (ageMs) {
        j["ageMs"] = *ageMs;
    }
    return j;
}

} // namespace hearthmill
