#include "PayloadDecoding.hpp"

#include <algorithm>
#include <cmath>

#include "ItemConversion.hpp"
#include "Patterns.hpp"

namespace hearthmill {

using nlohmann::json;

namespace {

constexpr std::size_t maxReportEntries = 16;

// Builds the document like the library's own parser, but stops at the first
// object or array nested deeper than the limit, so hostile nesting never
// reaches a recursive reader and costs no extra pass over the bytes.
class DepthLimitedDom {
  public:
    DepthLimitedDom(json& result, int limit) : dom_(result, false), limit_(limit) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) {
        return dom_.number_float(v, s);
    }
    bool string(json::string_t& v) { return dom_.string(v); }
    bool binary(json::binary_t& v) { return dom_.binary(v); }
    bool key(json::string_t& v) { return dom_.key(v); }
    bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& e) {
        return dom_.parse_error(position, token, e);
    }

    bool tooDeep() const { return tooDeep_; }

  private:
    bool deeper() {
        if (++depth_ > limit_) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    int limit_;
    int depth_ = 0;
    bool tooDeep_ = false;
};

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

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

std::optional<std::int64_t> digitsAsMilliseconds(std::string_view digits) {
    // "0" followed by the fraction, times 1000, rounded down: the first three
    // digits, read exactly rather than through floating point.
    std::int64_t ms = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        ms = ms * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    }
    return ms;
}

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

DesktopRead readDesktopDiagnostic(const json& value) {
    DesktopRead out;
    if (!value.is_object()) {
        return out;
    }
    auto lenientText = [&](const char* key) -> const std::string* {
        const json* v = member(value, key);
        return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* outcomeText = lenientText("outcome");
    const std::string* domain = lenientText("domain");
    const std::string* code = lenientText("code");
    if (outcomeText) {
        if (auto outcome = diagnosticOutcomeFromWire(*outcomeText)) {
            const bool believed =
                (!domain || isCliDomain(*domain)) && (!code || patterns::isCliCode(*code));
            if (believed) {
                out.diagnostic =
                    ClientDiagnostic{DiagnosticOperation::claudeDesktopRegistry,
                                     *outcome,
                                     domain ? std::optional<std::string>(*domain) : std::nullopt,
                                     code ? std::optional<std::string>(*code) : std::nullopt,
                                     std::nullopt,
                                     std::nullopt};
            }
        }
    }

    const json* stages = member(value, "stageMs");
    bool stagesRead = stages && stages->is_object();
    if (stagesRead) {
        for (const auto& entry : stages->items()) {
            if (!entry.value().is_number()) {
                stagesRead = false;
                break;
            }
        }
    }
    const json* requests = member(value, "requests");
    const bool requestsRead = requests && requests->is_array();
    if (!stagesRead && !requestsRead) {
        return out;
    }
    CliRefreshReport report;
    if (stagesRead) {
        std::size_t examined = 0;
        for (const auto& entry : stages->items()) {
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
    if (requestsRead) {
        const std::size_t n = std::min(requests->size(), maxReportEntries);
        for (std::size_t i = 0; i < n; ++i) {
            if (auto r = readRequest((*requests)[i])) {
                report.requests.push_back(std::move(*r));
            }
        }
    }
    out.report = std::move(report);
    return out;
}

} // namespace

std::optional<json> parseJsonDocument(std::string_view data, std::string* description) {
    json document;
    DepthLimitedDom sax(document, maxDocumentDepth);
    const bool ok =
        json::sax_parse(data.begin(), data.end(), &sax, json::input_format_t::json, true, false);
    if (!ok || sax.tooDeep()) {
        if (description) {
            *description = sax.tooDeep() ? "the document is nested more than " +
                                               std::to_string(maxDocumentDepth) + " levels deep"
                                         : "the document is not valid JSON";
        }
        return std::nullopt;
    }
    return document;
}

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
    const json* contract = s.required(document, "contract");
    const json* appEnv = s.required(document, "appEnv");
    const json* cliVersion = s.required(document, "cliVersion");
    const json* icon = s.required(document, "icon");
    const json* refreshSeconds = s.required(document, "refreshSeconds");
    const json* watchPaths = s.required(document, "watchPaths");
    const json* items = s.required(document, "items");
    const json* more = s.required(document, "more");
    if (!s.error.empty()) {
        return MenuDecodeResult::Invalid{s.error};
    }
    std::optional<std::int64_t> contractNumber = readInteger(*contract);
    if (!contractNumber) {
        s.typeError("contract", "an integer");
    } else if (!appEnv->is_string()) {
        s.typeError("appEnv", "a string");
    } else if (!cliVersion->is_string()) {
        s.typeError("cliVersion", "a string");
    } else if (!icon->is_string()) {
        s.typeError("icon", "a string");
    } else if (!refreshSeconds->is_number()) {
        s.typeError("refreshSeconds", "a number");
    }
    if (!s.error.empty()) {
        return MenuDecodeResult::Invalid{s.error};
    }
    auto paths = readStringArray(*watchPaths);
    if (!paths) {
        return MenuDecodeResult::Invalid{"key \"watchPaths\" is not an array of strings"};
    }
    RawReadError itemError;
    auto rawItems = readRawItems(*items, 1, itemError);
    if (!rawItems) {
        return MenuDecodeResult::Invalid{"\"items\": " + itemError.description};
    }
    auto rawMore = readRawItems(*more, 1, itemError);
    if (!rawMore) {
        return MenuDecodeResult::Invalid{"\"more\": " + itemError.description};
    }

    // Only a document read in full may claim another contract.
    if (*contractNumber != menuContract) {
        return MenuDecodeResult::ContractMismatch{*contractNumber};
    }

    MenuPayload p;
    p.appEnv = appEnv->get<std::string>();
    p.cliVersion = cliVersion->get<std::string>();
    p.icon = menuIconFromWire(icon->get_ref<const std::string&>());
    p.refreshSeconds = refreshSeconds->get<double>();
    p.watchPaths = std::move(*paths);

    std::optional<CliUpdateMetadata> update;
    if (const json* u = member(document, "cliUpdate")) {
        update = readCliUpdateMetadata(*u);
    }
    p.items = decodedItems(*rawItems, update, p.cliVersion, now);
    p.more = menuItems(*rawMore, now);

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
        p.snapshotIdentity = readSnapshotIdentity(*i, p.appEnv, p.cliVersion);
    }
    return MenuDecodeResult::Payload{std::move(p)};
}

std::optional<Instant> parseMenuTime(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return parseMenuTime(std::string_view(*text));
}

std::optional<Instant> parseMenuTime(std::string_view text) {
    // The first full stop followed by digits is the fraction; the rest must
    // be a whole-second RFC 3339 time.
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '.' && patterns::isDigit(text[i + 1])) {
            dot = i;
            break;
        }
    }
    if (dot == std::string_view::npos) {
        return parseRfc3339WithoutFraction(text);
    }
    std::size_t end = dot + 1;
    while (end < text.size() && patterns::isDigit(text[end])) {
        ++end;
    }
    // The remainder of a valid time is 20 to 25 characters; anything longer
    // cannot be one, and a stack buffer keeps this off the heap.
    char rest[32];
    const std::size_t restSize = dot + (text.size() - end);
    if (restSize > sizeof rest) {
        return std::nullopt;
    }
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(dot), rest);
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), rest + dot);
    auto whole = parseRfc3339WithoutFraction(std::string_view(rest, restSize));
    if (!whole) {
        return std::nullopt;
    }
    const auto ms = digitsAsMilliseconds(text.substr(dot + 1, end - dot - 1));
    return *whole + std::chrono::milliseconds(*ms);
}

std::optional<Instant> readRawTimestamp(const json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const auto& text = value.get_ref<const std::string&>();
    // The CLI always writes the fraction right after the seconds.
    if (text.size() < 21 || text[19] != '.' || !patterns::isDigit(text[20])) {
        return std::nullopt;
    }
    return parseMenuTime(std::string_view(text));
}

std::optional<std::int64_t> milliseconds(double value) {
    if (!std::isfinite(value) || value < 0 || value > 86'400'000.0) {
        return std::nullopt;
    }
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
    auto enrollmentKey = value.find("enrollment");
    if (!api || !web || !api->is_string() || !web->is_string() || enrollmentKey == value.end()) {
        return std::nullopt;
    }
    SnapshotIdentity identity{appEnv, cliVersion, api->get<std::string>(), web->get<std::string>(),
                              std::nullopt};
    if (!enrollmentKey->is_null()) {
        identity.enrollment = readSnapshotEnrollment(*enrollmentKey);
        if (!identity.enrollment) {
            return std::nullopt;
        }
    }
    return identity;
}

} // namespace hearthmill
