#include "LogEvent.hpp"

namespace hearthmill {

std::string_view toWire(LogEventKind kind) {
    switch (kind) {
    case LogEventKind::transition:
        return "transition";
    case LogEventKind::recovery:
        return "recovery";
    case LogEventKind::repeat:
        return "repeat";
    case LogEventKind::refresh:
        return "refresh";
    }
    return "transition";
}

std::int64_t logLevel(DiagnosticOutcome outcome) {
    switch (outcome) {
    case DiagnosticOutcome::failed:
        return 50;
    case DiagnosticOutcome::denied:
        return 40;
    case DiagnosticOutcome::available:
    case DiagnosticOutcome::missing:
    case DiagnosticOutcome::notNeeded:
        return 30;
    }
    return 30;
}

nlohmann::json LogEvent::toJson() const {
    nlohmann::json j = nlohmann::json::object();
    // A double keeps the sub-millisecond fraction; the writer prints the
    // shortest text that reads back to the same value.
    j["time"] = millisecondsSince1970(time);
    j["level"] = level;
    j["component"] = component;
    j["appVersion"] = appVersion;
    if (cliVersion) {
        j["cliVersion"] = *cliVersion;
    }
    j["osVersion"] = osVersion;
    j["appEnv"] = appEnv;
    j["runId"] = runId;
    j["requestId"] = requestId;
    j["event"] = toWire(event);
    j["diagnostic"] = diagnostic.toJson();
    j["count"] = count;
    j["lostWrites"] = lostWrites;
    if (trigger) {
        j["trigger"] = toWire(*trigger);
    }
    if (durationMs) {
        j["durationMs"] = *durationMs;
    }
    if (cli) {
        j["cli"] = cli->toJson();
    }
    if (snapshot) {
        j["snapshot"] = snapshot->toJson();
    }
    return j;
}

std::optional<std::string> encodeLogLine(const nlohmann::json& line) {
    std::string compact;
    try {
        // Objects are std::map, so keys come out sorted at every depth.
        compact = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // In compact JSON a "/" can only stand inside a string, so escaping every
    // one of them is the standard "\/" escape and nothing else.
    std::string out;
    out.reserve(compact.size() + 16);
    for (char c : compact) {
        if (c == '/') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

} // namespace hearthmill
