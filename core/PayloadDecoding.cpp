/*
 * Decodes the JSON menu payload into a MenuPayload, a contract mismatch or an error text.
 * decodeMenuPayload parses the text and hands the root to decodeMenuDocument, which checks the
 * required members, then both row lists, then the contract number, and only then fills the
 * payload. A fault in a required member or a row list ends the decode with a description. The
 * optional side objects are read last, and a fault there costs no more than the field it belongs
 * to.
 */
#include "core/PayloadDecoding.hpp"

#include <algorithm>
#include <cmath>

#include "core/ItemConversion.hpp"
#include "core/Patterns.hpp"

namespace hearthmill {

namespace {

// Counts entries looked at, not entries accepted: when the first 16 are all unreadable, a good
// seventeenth is still not reached.
constexpr std::size_t maxReportEntries = 16;

// Remembers the first fault of a pass. Later faults leave the text alone, so the message names the
// earliest faulty member in the order of the calls.
struct Strict {
    std::string error;

    // Gives null for a missing key and lets the caller carry on, so error must be tested before
    // the returned pointer is used.
    const JsonValue* required(const JsonValue& object, const char* key) {
        const JsonValue* v = member(object, key);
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

// Route and duration decide whether there is a request at all; status and request id are extras
// that are dropped when unfit. For example, route "menu" with durationMs 12.5 and status 700 gives
// a request of 13 ms without a status.
std::optional<MenuApiRequest> readRequest(const JsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const JsonValue* route = member(value, "route");
    const JsonValue* duration = member(value, "durationMs");
    if (!route || !route->isString() || !patterns::isRoute(route->text()) || !duration ||
        !duration->isNumber()) {
        return std::nullopt;
    }
    auto ms = milliseconds(duration->number());
    if (!ms) {
        return std::nullopt;
    }
    MenuApiRequest request{std::string(route->text()), std::nullopt, std::nullopt, *ms};
    if (const JsonValue* status = member(value, "status")) {
        if (auto code = readInteger(*status); code && *code >= 100 && *code <= 599) {
            request.status = *code;
        }
    }
    if (const JsonValue* id = member(value, "requestId");
        id && id->isString() && patterns::isRequestId(id->text())) {
        request.requestId = std::string(id->text());
    }
    return request;
}

// The registry outcome, when its domain and code are ones the CLI uses.
std::optional<ClientDiagnostic> readRegistryDiagnostic(const JsonValue& value) {
    auto textAt = [&](const char* key) -> const std::string_view* {
        const JsonValue* v = member(value, key);
        return v ? lenientText(*v) : nullptr;
    };
    const std::string_view* outcomeText = textAt("outcome");
    const std::string_view* domain = textAt("domain");
    const std::string_view* code = textAt("code");
    if (!outcomeText) {
        return std::nullopt;
    }
    const auto outcome = diagnosticOutcomeFromWire(*outcomeText);
    // A domain or code that is absent does no harm, but one that was read and is not recognised
    // discards the whole diagnostic, not just that field.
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

// One value that is not a number makes the whole object unreadable: {"fetch": 12, "parse": "3"}
// yields no stages, not one. An empty object passes, because all_of is true for an empty range.
bool isObjectOfNumbers(const JsonValue* value) {
    if (!value || !value->isObject()) {
        return false;
    }
    const auto members = value->members();
    return std::all_of(members.begin(), members.end(),
                       [](const JsonMember& m) { return m.value.isNumber(); });
}

// The first entries only, and of those the well-named stages with a
// duration in range.
void readStages(const JsonValue& stages, CliRefreshReport& report) {
    std::size_t examined = 0;
    for (const auto& entry : stages.members()) {
        // The comparison uses the count before the increment, so entries 1 to 16 are examined and
        // the seventeenth ends the loop. Badly named entries use up a place too.
        if (examined++ == maxReportEntries) {
            break;
        }
        if (!patterns::isStageName(entry.key)) {
            continue;
        }
        // number() is called without a type check because readRefreshReport comes here only after
        // isObjectOfNumbers has accepted every member.
        if (auto ms = milliseconds(entry.value.number())) {
            report.stageMs.emplace(entry.key, *ms);
        }
    }
}

// Keeps the readable requests in their order. An unreadable element is skipped without a trace but
// still takes one of the places.
void readRequests(const JsonValue& requests, CliRefreshReport& report) {
    const auto elements = requests.elements();
    const std::size_t n = std::min(elements.size(), maxReportEntries);
    for (std::size_t i = 0; i < n; ++i) {
        if (auto r = readRequest(elements[i])) {
            report.requests.push_back(std::move(*r));
        }
    }
}

// A report when the stages or the requests are readable as a whole.
std::optional<CliRefreshReport> readRefreshReport(const JsonValue& value) {
    const JsonValue* stages = member(value, "stageMs");
    const bool stagesRead = isObjectOfNumbers(stages);
    const JsonValue* requests = member(value, "requests");
    const bool requestsRead = requests && requests->isArray();
    // This asks whether a section has the right shape, not whether it holds anything: {"requests":
    // []} gives an empty report, while {} gives none.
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

DesktopRead readDesktopDiagnostic(const JsonValue& value) {
    if (!value.isObject()) {
        return {};
    }
    // Both halves are read from the same object independently, so an unknown outcome does not cost
    // the refresh report, nor the reverse.
    return DesktopRead{readRegistryDiagnostic(value), readRefreshReport(value)};
}

// The members every payload has, each of its type; the first fault is left
// in s.error.
struct RequiredMembers {
    std::int64_t contract = 0;
    const JsonValue* appEnv = nullptr;
    const JsonValue* cliVersion = nullptr;
    const JsonValue* icon = nullptr;
    const JsonValue* refreshSeconds = nullptr;
    // This member, items and more are only known to be present; their types are judged later, by
    // readStringArray and readMenuItems in decodeMenuDocument. All the pointers here lead into the
    // document and must not outlive it.
    const JsonValue* watchPaths = nullptr;
    const JsonValue* items = nullptr;
    const JsonValue* more = nullptr;
};

std::optional<RequiredMembers> readRequiredMembers(const JsonValue& document, Strict& s) {
    RequiredMembers m;
    const JsonValue* contract = s.required(document, "contract");
    m.appEnv = s.required(document, "appEnv");
    m.cliVersion = s.required(document, "cliVersion");
    m.icon = s.required(document, "icon");
    m.refreshSeconds = s.required(document, "refreshSeconds");
    m.watchPaths = s.required(document, "watchPaths");
    m.items = s.required(document, "items");
    m.more = s.required(document, "more");
    // All eight lookups run before this test, and any of them may have given null, so nothing may
    // be dereferenced above it. With "icon" and "items" both missing, the error names "icon",
    // which is looked up first.
    if (!s.error.empty()) {
        return std::nullopt;
    }
    std::optional<std::int64_t> contractNumber = readInteger(*contract);
    if (!contractNumber) {
        s.typeError("contract", "an integer");
    } else if (!m.appEnv->isString()) {
        s.typeError("appEnv", "a string");
    } else if (!m.cliVersion->isString()) {
        s.typeError("cliVersion", "a string");
    } else if (!m.icon->isString()) {
        s.typeError("icon", "a string");
    } else if (!m.refreshSeconds->isNumber()) {
        s.typeError("refreshSeconds", "a number");
    }
    if (!s.error.empty()) {
        return std::nullopt;
    }
    m.contract = *contractNumber;
    return m;
}

// The optional members; a fault in one costs only that member.
void readLenientMembers(const JsonValue& document, MenuPayload& p) {
    if (const JsonValue* d = member(document, "desktopDiagnostic")) {
        auto desktop = readDesktopDiagnostic(*d);
        p.desktopDiagnostic = std::move(desktop.diagnostic);
        p.refreshReport = std::move(desktop.report);
    }
    if (const JsonValue* t = member(document, "cliUpToDateAt")) {
        p.cliUpToDateAt = readRawTimestamp(*t);
    }
    if (const JsonValue* f = member(document, "snapshotFiles")) {
        p.snapshotFiles = readSnapshotFiles(*f);
    }
    // The identity copies the environment and version from p, so both must be set before this
    // function is called.
    if (const JsonValue* i = member(document, "snapshotIdentity")) {
        p.snapshotIdentity = readSnapshotIdentity(*i, p.appEnv, p.cliVersion);
    }
}

} // namespace

MenuDecodeResult decodeMenuPayload(std::string_view data, Instant now, std::size_t keep) {
    const auto document = JsonDocument::parse(data);
    if (!document) {
        // One description for any text that is not JSON, as it always was.
        return MenuDecodeResult::Invalid{"the document is not valid JSON"};
    }
    return decodeMenuDocument(document->root(), now, keep);
}

MenuDecodeResult decodeMenuDocument(const JsonValue& document, Instant now, std::size_t keep) {
    if (!document.isObject()) {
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
    // Stays empty when the document has no "cliUpdate"; the rows are read either way.
    std::optional<CliUpdateMetadata> update;
    if (const JsonValue* u = member(document, "cliUpdate")) {
        update = readCliUpdateMetadata(*u);
    }
    RawReadError itemError;
    std::size_t itemsLeftOut = 0;
    const std::string_view cliVersion = m->cliVersion->text();
    auto items = readMenuItems(*m->items, update, std::string(cliVersion), now, keep, itemsLeftOut,
                               itemError);
    if (!items) {
        return MenuDecodeResult::Invalid{"\"items\": " + itemError.description};
    }
    std::size_t moreLeftOut = 0;
    // The update metadata and CLI version went to "items" only; "more" is read without them.
    // Reusing itemError is fine because a fault in "items" has already returned.
    auto more = readMenuItems(*m->more, std::nullopt, {}, now, keep, moreLeftOut, itemError);
    if (!more) {
        return MenuDecodeResult::Invalid{"\"more\": " + itemError.description};
    }

    // Only a document read in full may claim another contract.
    if (m->contract != menuContract) {
        // A contract 2 document therefore gives ContractMismatch with 2 when its rows can be read,
        // but Invalid when they cannot.
        return MenuDecodeResult::ContractMismatch{m->contract};
    }

    MenuPayload p;
    p.appEnv = m->appEnv->text();
    p.cliVersion = cliVersion;
    p.icon = menuIconFromWire(m->icon->text());
    p.refreshSeconds = m->refreshSeconds->number();
    p.watchPaths = std::move(*paths);
    p.items = std::move(*items);
    p.itemsLeftOut = itemsLeftOut;
    p.more = std::move(*more);
    p.moreLeftOut = moreLeftOut;
    readLenientMembers(document, p);
    return MenuDecodeResult::Payload{std::move(p)};
}

std::optional<Instant> readRawTimestamp(const JsonValue& value) {
    const std::string_view* text = lenientText(value);
    return text ? parseRfc3339WithFraction(*text) : std::nullopt;
}

std::optional<std::int64_t> milliseconds(double value) {
    // The finite test is needed because NaN compares false with both bounds and would slip through
    // to the cast. The bounds apply before rounding: -0.4 is refused, not rounded to 0, and
    // 86400000.4 is refused, not rounded down to a full day. What passes always fits the integer.
    if (!std::isfinite(value) || value < 0 || value > 86'400'000.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::round(value));
}

// All three names or nothing: one missing or mistyped member loses the set, so a caller never
// holds a partial one. Empty strings are accepted.
std::optional<SnapshotFiles> readSnapshotFiles(const JsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const JsonValue* snapshot = member(value, "snapshot");
    const JsonValue* refresh = member(value, "refreshRequest");
    const JsonValue* open = member(value, "openRequest");
    if (!snapshot || !refresh || !open || !snapshot->isString() || !refresh->isString() ||
        !open->isString()) {
        return std::nullopt;
    }
    return SnapshotFiles{std::string(snapshot->text()), std::string(refresh->text()),
                         std::string(open->text())};
}

std::optional<SnapshotEnrollment> readSnapshotEnrollment(const JsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const JsonValue* machine = member(value, "machineId");
    if (!machine || !machine->isString()) {
        return std::nullopt;
    }
    SnapshotEnrollment e{std::string(machine->text()), std::nullopt};
    // The organisation may be left out, but a value found here that is not a string fails the
    // whole enrollment instead of passing for one without an organisation.
    if (const JsonValue* org = member(value, "orgId")) {
        if (!org->isString()) {
            return std::nullopt;
        }
        e.orgId = std::string(org->text());
    }
    return e;
}

std::optional<SnapshotIdentity> readSnapshotIdentity(const JsonValue& value,
                                                     const std::string& appEnv,
                                                     const std::string& cliVersion) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const JsonValue* api = member(value, "apiUrl");
    const JsonValue* web = member(value, "webUrl");
    // A missing key and a null value mean different things: without the key the identity is
    // unreadable, while null says there is no enrollment.
    const JsonValue* enrollmentKey = value.find("enrollment");
    if (!api || !web || !api->isString() || !web->isString() || !enrollmentKey) {
        return std::nullopt;
    }
    SnapshotIdentity identity{appEnv, cliVersion, std::string(api->text()),
                              std::string(web->text()), std::nullopt};
    if (!enrollmentKey->isNull()) {
        identity.enrollment = readSnapshotEnrollment(*enrollmentKey);
        // An enrollment that is there but unreadable fails the identity; otherwise it would look
        // the same as the null case.
        if (!identity.enrollment) {
            return std::nullopt;
        }
    }
    return identity;
}

} // namespace hearthmill
