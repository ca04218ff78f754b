/*
 * Decodes menu JSON into a MenuPayload, or into a reason for refusing it. decodeMenuPayload parses
 * the text and hands over to decodeMenuDocument, which first checks the required members, then the
 * path and item lists, then the contract number, and only after that builds the payload. A fault
 * in a required part ends the decoding with a description; a fault in an optional side object
 * leaves its field empty. The order matters, since the later steps use pointers and fields that
 * the earlier ones have checked or filled.
 */
#include "core/PayloadDecoding.hpp"

#include <algorithm>
#include <cmath>

#include "core/ItemConversion.hpp"
#include "core/JsonReading.hpp"
#include "core/Patterns.hpp"

namespace hearthmill {

using nlohmann::json;

namespace {

constexpr std::size_t maxReportEntries = 16;

// Collects one message over several checks: once error is set, later faults leave it alone, so the
// text names the first fault in the order the checks run.
struct Strict {
    std::string error;

    const json* required(const json& object, const char* key) {
        const json* v = member(object, key);
        if (!v && error.empty()) {
            error = std::string("required key \"") + key + "\" is missing";
        }
        return v;
    }
    bool typeError(const char* key, const char* expected) {
        if (error.empty()) {
            error = std::string("key \"") + key + "\" is not " + expected;
        }
        return false;
    }
};

struct DesktopRead {
    std::optional<ClientDiagnostic> diagnostic;
    std::optional<CliRefreshReport> report;
};

std::optional<MenuApiRequest> readRequest(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const json* route = member(value, "route");
    const json* duration = member(value, "durationMs");
    if (!route || !route->is_string() || !patterns::isRoute(route->get_ref<const std::string&>()) ||
        !duration || !duration->is_number()) {
        return std::nullopt;
    }
    // A duration out of range refuses the whole request, unlike a bad status or id below, which is
    // merely left off.
    auto ms = milliseconds(duration->get<double>());
    if (!ms) {
        return std::nullopt;
    }
    MenuApiRequest request{route->get<std::string>(), std::nullopt, std::nullopt, *ms};
    if (const json* status = member(value, "status")) {
        if (auto code = readInteger(*status); code && *code >= 100 && *code <= 599) {
            request.status = *code;
        }
    }
    if (const json* id = member(value, "requestId");
        id && id->is_string() && patterns::isRequestId(id->get_ref<const std::string&>())) {
        request.requestId = id->get<std::string>();
    }
    return request;
}

// The registry outcome, when its domain and code are ones the CLI uses.
std::optional<ClientDiagnostic> readRegistryDiagnostic(const json& value) {
    // A member that yields no text is treated as absent, so it does not by itself make the
    // diagnostic unbelieved.
    auto textAt = [&](const char* key) -> const std::string* {
        const json* v = member(value, key);
        return v ? lenientText(*v) : nullptr;
    };
    const std::string* outcomeText = textAt("outcome");
    const std::string* domain = textAt("domain");
    const std::string* code = textAt("code");
    if (!outcomeText) {
        return std::nullopt;
    }
    const auto outcome = diagnosticOutcomeFromWire(*outcomeText);
    // Absent texts pass, but one present text that fails its check discards the whole diagnostic,
    // outcome included: a known domain with the code "a b" gives nothing.
    const bool believed =
        (!domain || isCliDomain(*domain)) && (!code || patterns::isCliCode(*code));
    if (!outcome || !believed) {
        return std::nullopt;
    }
    return ClientDiagnostic{DiagnosticOperation::claudeDesktopRegistry,
                            *outcome,
                            domain ? std::optional<std::string>(*domain) : std::nullopt,
                            code ? std::optional<std::string>(*code) : std::nullopt,
                            std::nullopt,
                            std::nullopt};
}

// One value of another type makes the whole object unreadable, which is what lets readStages call
// get<double>() without a check of its own. An empty object passes, as all_of is true for no
// elements.
bool isObjectOfNumbers(const json* value) {
    return value && value->is_object() &&
           std::all_of(value->begin(), value->end(), [](const json& v) { return v.is_number(); });
}

// The first entries only, and of those the well-named stages with a
// duration in range.
void readStages(const json& stages, CliRefreshReport& report) {
    std::size_t examined = 0;
    for (const auto& entry : stages.items()) {
        // The count goes up before the name is checked, so badly named entries use up places too
        // and the loop stops at the seventeenth entry. nlohmann::json keeps object keys sorted, so
        // the first sixteen are the first by key, not by position in the text.
        if (examined++ == maxReportEntries) {
            break;
        }
        if (!patterns::isStageName(entry.key())) {
            continue;
        }
        if (auto ms = milliseconds(entry.value().get<double>())) {
            report.stageMs.emplace(entry.key(), *ms);
        }
    }
}

void readRequests(const json& requests, CliRefreshReport& report) {
    // Unreadable requests are not replaced by later ones: of 20 requests with 3 bad ones among the
    // first 16, 13 are kept.
    const std::size_t n = std::min(requests.size(), maxReportEntries);
    for (std::size_t i = 0; i < n; ++i) {
        if (auto r = readRequest(requests[i])) {
            report.requests.push_back(std::move(*r));
        }
    }
}

// A report when the stages or the requests are readable as a whole.
std::optional<CliRefreshReport> readRefreshReport(const json& value) {
    const json* stages = member(value, "stageMs");
    const bool stagesRead = isObjectOfNumbers(stages);
    const json* requests = member(value, "requests");
    const bool requestsRead = requests && requests->is_array();
    // An empty half counts as readable: "requests": [] alone gives a report with no entries, not
    // nothing.
    if (!stagesRead && !requestsRead) {
        return std::nullopt;
    }
    CliRefreshReport report;
    if (stagesRead) {
        readStages(*stages, report);
    }
    if (requestsRead) {
        readRequests(*requests, report);
    }
    return report;
}

DesktopRead readDesktopDiagnostic(const json& value) {
    if (!value.is_object()) {
        return {};
    }
    return DesktopRead{readRegistryDiagnostic(value), readRefreshReport(value)};
}

// The members every payload has, each of its type; the first fault is left
// in s.error.
struct RequiredMembers {
    std::int64_t contract = 0;
    // These point into the document passed to readRequiredMembers, which must outlive this struct.
    const json* appEnv = nullptr;
    const json* cliVersion = nullptr;
    const json* icon = nullptr;
    const json* refreshSeconds = nullptr;
    const json* watchPaths = nullptr;
    const json* items = nullptr;
    const json* more = nullptr;
};

// Looks up all the keys before testing any type, so a missing key is reported ahead of a mistyped
// one: with "more" absent and "icon" a number, the message is about "more". The types of
// watchPaths, items and more are left to decodeMenuDocument.
std::optional<RequiredMembers> readRequiredMembers(const json& document, Strict& s) {
    RequiredMembers m;
    const json* contract = s.required(document, "contract");
    m.appEnv = s.required(document, "appEnv");
    m.cliVersion = s.required(document, "cliVersion");
    m.icon = s.required(document, "icon");
    m.refreshSeconds = s.required(document, "refreshSeconds");
    m.watchPaths = s.required(document, "watchPaths");
    m.items = s.required(document, "items");
    m.more = s.required(document, "more");
    if (!s.error.empty()) {
        return std::nullopt;
    }
    // The pointers can be followed from here on, because an empty error means that each lookup
    // succeeded.
    std::optional<std::int64_t> contractNumber = readInteger(*contract);
    if (!contractNumber) {
        s.typeError("contract", "an integer");
    } else if (!m.appEnv->is_string()) {
        s.typeError("appEnv", "a string");
    } else if (!m.cliVersion->is_string()) {
        s.typeError("cliVersion", "a string");
    } else if (!m.icon->is_string()) {
        s.typeError("icon", "a string");
    } else if (!m.refreshSeconds->is_number()) {
        s.typeError("refreshSeconds", "a number");
    }
    if (!s.error.empty()) {
        return std::nullopt;
    }
    m.contract = *contractNumber;
    return m;
}

// The optional members; a fault in one costs only that member.
void readLenientMembers(const json& document, MenuPayload& p) {
    if (const json* d = member(document, "desktopDiagnostic")) {
        auto desktop = readDesktopDiagnostic(*d);
        p.desktopDiagnostic = std::move(desktop.diagnostic);
        p.refreshReport = std::move(desktop.report);
    }
    if (const json* t = member(document, "cliUpToDateAt")) {
        p.cliUpToDateAt = readRawTimestamp(*t);
    }
    if (const json* f = member(document, "snapshotFiles")) {
        p.snapshotFiles = readSnapshotFiles(*f);
    }
    if (const json* i = member(document, "snapshotIdentity")) {
        // Takes appEnv and cliVersion from the payload being filled, so the caller must have set
        // both; otherwise the identity would carry empty texts.
        p.snapshotIdentity = readSnapshotIdentity(*i, p.appEnv, p.cliVersion);
    }
}

} // namespace

MenuDecodeResult decodeMenuPayload(std::string_view data, Instant now) {
    std::string description;
    auto document = parseJsonDocument(data, &description);
    if (!document) {
        return MenuDecodeResult::Invalid{description};
    }
    return decodeMenuDocument(*document, now);
}

MenuDecodeResult decodeMenuDocument(const json& document, Instant now) {
    if (!document.is_object()) {
        return MenuDecodeResult::Invalid{"the document is not an object"};
    }
    Strict s;
    const auto m = readRequiredMembers(document, s);
    if (!m) {
        return MenuDecodeResult::Invalid{s.error};
    }
    auto paths = readStringArray(*m->watchPaths);
    if (!paths) {
        return MenuDecodeResult::Invalid{"key \"watchPaths\" is not an array of strings"};
    }
    RawReadError itemError;
    auto rawItems = readRawItems(*m->items, 1, itemError);
    if (!rawItems) {
        return MenuDecodeResult::Invalid{"\"items\": " + itemError.description};
    }
    auto rawMore = readRawItems(*m->more, 1, itemError);
    if (!rawMore) {
        return MenuDecodeResult::Invalid{"\"more\": " + itemError.description};
    }

    // Only a document read in full may claim another contract.
    if (m->contract != menuContract) {
        // A document with contract 2 and unreadable items has already left as Invalid; with its
        // required parts readable it leaves here with found = 2.
        return MenuDecodeResult::ContractMismatch{m->contract};
    }

    MenuPayload p;
    p.appEnv = m->appEnv->get<std::string>();
    p.cliVersion = m->cliVersion->get<std::string>();
    p.icon = menuIconFromWire(m->icon->get_ref<const std::string&>());
    p.refreshSeconds = m->refreshSeconds->get<double>();
    p.watchPaths = std::move(*paths);

    std::optional<CliUpdateMetadata> update;
    if (const json* u = member(document, "cliUpdate")) {
        update = readCliUpdateMetadata(*u);
    }
    // Needs p.cliVersion, set above. The update metadata goes to this list alone; "more" is
    // converted without it.
    p.items = decodedItems(*rawItems, update, p.cliVersion, now);
    p.more = menuItems(*rawMore, now);
    readLenientMembers(document, p);
    return MenuDecodeResult::Payload{std::move(p)};
}

std::optional<Instant> readRawTimestamp(const json& value) {
    const std::string* text = lenientText(value);
    return text ? parseRfc3339WithFraction(*text) : std::nullopt;
}

std::optional<std::int64_t> milliseconds(double value) {
    // isfinite must be tested on its own, since NaN compares false with both bounds and would pass
    // them. The bound applies before rounding: 86,400,000 is accepted and 86,400,000.4 is refused.
    if (!std::isfinite(value) || value < 0 || value > 86'400'000.0) {
        return std::nullopt;
    }
    // 12.5 becomes 13 and 0.4 becomes 0; the range check above keeps the cast within int64_t.
    return static_cast<std::int64_t>(std::round(value));
}

std::optional<SnapshotFiles> readSnapshotFiles(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const json* snapshot = member(value, "snapshot");
    const json* refresh = member(value, "refreshRequest");
    const json* open = member(value, "openRequest");
    if (!snapshot || !refresh || !open || !snapshot->is_string() || !refresh->is_string() ||
        !open->is_string()) {
        return std::nullopt;
    }
    return SnapshotFiles{snapshot->get<std::string>(), refresh->get<std::string>(),
                         open->get<std::string>()};
}

std::optional<SnapshotEnrollment> readSnapshotEnrollment(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const json* machine = member(value, "machineId");
    if (!machine || !machine->is_string()) {
        return std::nullopt;
    }
    SnapshotEnrollment e{machine->get<std::string>(), std::nullopt};
    if (const json* org = member(value, "orgId")) {
        // A missing orgId is accepted, but one of another type refuses the whole enrollment rather
        // than passing as one without an orgId.
        if (!org->is_string()) {
            return std::nullopt;
        }
        e.orgId = org->get<std::string>();
    }
    return e;
}

std::optional<SnapshotIdentity> readSnapshotIdentity(const json& value, const std::string& appEnv,
                                                     const std::string& cliVersion) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const json* api = member(value, "apiUrl");
    const json* web = member(value, "webUrl");
    // Looked up with find, so that a missing key can be told from a null one: the first refuses
    // the identity, the second is a valid identity with no enrollment.
    auto enrollmentKey = value.find("enrollment");
    if (!api || !web || !api->is_string() || !web->is_string() || enrollmentKey == value.end()) {
        return std::nullopt;
    }
    SnapshotIdentity identity{appEnv, cliVersion, api->get<std::string>(), web->get<std::string>(),
                              std::nullopt};
    if (!enrollmentKey->is_null()) {
        identity.enrollment = readSnapshotEnrollment(*enrollmentKey);
        // An enrollment that is present but unreadable must not look like null, so it refuses the
        // identity; through decodeMenuSnapshot that refuses the whole snapshot, while in a menu
        // payload only snapshotIdentity stays empty.
        if (!identity.enrollment) {
            return std::nullopt;
        }
    }
    return identity;
}

} // namespace hearthmill
