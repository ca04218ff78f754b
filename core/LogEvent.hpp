#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/ClientDiagnostic.hpp"
#include "core/SnapshotSkip.hpp"
#include "core/Time.hpp"

namespace hearthmill {

enum class LogEventKind { transition, recovery, repeat, refresh };

std::string_view toWire(LogEventKind kind);

// 50 failed, 40 denied, 30 otherwise.
std::int64_t logLevel(DiagnosticOutcome outcome);

// One line of the client log. Fields are held in the order of the line's
// meaning; the written order is always the sorted one.
struct LogEvent {
    Instant time;
    std::int64_t level = 30;
    std::string component = "menubar";
    std::string appVersion;
    std::optional<std::string> cliVersion;
    std::string osVersion;
    std::string appEnv;
    std::string runId;
    std::string requestId;
    LogEventKind event = LogEventKind::transition;
    ClientDiagnostic diagnostic;
    std::int64_t count = 1;
    std::int64_t lostWrites = 0;
    // Refresh lines only.
    std::optional<PollTrigger> trigger;
    std::optional<std::int64_t> durationMs;
    std::optional<CliRefreshReport> cli;
    std::optional<RefreshSnapshot> snapshot;

    // The same object as a JSON value (sorted keys, unescaped "/").
    nlohmann::json toJson() const;
};

// The line without its line feed: compact JSON, keys sorted at every depth,
// the JSON library's string escaping plus "\/" for every "/". Written by hand
// because building the library's tree costs more than the append itself.
// nullopt when a text is not valid UTF-8.
std::optional<std::string> encodeLogLine(const LogEvent& event);

} // namespace hearthmill
