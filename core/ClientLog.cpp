/*
 * Turns diagnostic outcomes into JSON lines and hands them to an injected append function, one
 * file for state changes and one for refreshes. State changes pass through a per-operation streak,
 * which decides whether a line is due now, later as a count, or not at all; refreshes go straight
 * to writing. Both paths meet in one write step, which also keeps the recent lines and the failure
 * state of each file. That failure state feeds back into the streak logic, so a failing
 * transitions file changes what the next call writes.
 */
#include "core/ClientLog.hpp"

#include <cerrno>

#include "core/Patterns.hpp"
#include "core/Variant.hpp"

namespace hearthmill {

namespace {

// The switch has no default, so a compiler can warn when a new outcome is not sorted here; the
// last return covers values outside the enumerators and counts them as unhealthy.
bool isHealthy(DiagnosticOutcome outcome) {
    switch (outcome) {
    case DiagnosticOutcome::available:
    case DiagnosticOutcome::notNeeded:
        return true;
    case DiagnosticOutcome::missing:
    case DiagnosticOutcome::denied:
    case DiagnosticOutcome::failed:
        return false;
    }
    return false;
}

// Text that does not look like a version is replaced as a whole, so arbitrary text never reaches a
// log line through the version fields.
std::string versionOrUnrecognized(const std::string& version) {
    return patterns::isVersionText(version) ? version : std::string("unrecognized");
}

} // namespace

ClientLog::ClientLog(std::filesystem::path directory, std::string appVersion,
                     std::string_view appEnv, std::int64_t maxBytes, ClientLogOperations operations)
    : directory_(std::move(directory)), appVersion_(std::move(appVersion)),
      appEnv_(recordedAppEnv(appEnv)), maxBytes_(maxBytes), operations_(std::move(operations)) {}

bool ClientLog::transitionsFailing() const {
    return failures_.find(transitionsFile) != failures_.end();
}

void ClientLog::record(const ClientDiagnostic& d, std::string_view id, Instant now) {
    auto found = streaks_.find(d.operation);
    const bool healthy = isHealthy(d.outcome);

    // Equality covers domain and code too, so the same outcome with another error code counts as a
    // new state and is written at once.
    if (found != streaks_.end() && found->second.diagnostic == d && !transitionsFailing()) {
        if (healthy) {
            return;
        }
        Streak& streak = found->second;
        streak.pending += 1;
        // With a failure first written at 0 s and polled each 60 s, the polls at 60 to 240 s raise
        // pending to 4; the one at 300 s makes it 5 and writes a single repeat line with count 5.
        if (secondsBetween(streak.lastWritten, now) >= repeatIntervalSeconds) {
            write(transitionsFile, makeEvent(d, id, LogEventKind::repeat, streak.pending, now));
            streak.pending = 0;
            streak.lastWritten = now;
        }
        return;
    }

    // A new state, or the same one while the transitions file is failing: the
    // latter writes again, which retries the file on every poll.
    if (found != streaks_.end() && found->second.pending > 0) {
        // The old state's unwritten repeats go out before the new state's line, which keeps the
        // file in order. The streak entry is still valid here because writing does not touch the
        // streaks.
        write(transitionsFile, makeEvent(found->second.diagnostic, id, LogEventKind::repeat,
                                         found->second.pending, now));
    }
    // A healthy first state is stored without a line, so a run in which nothing fails stays
    // silent, while a later failure still has a state to differ from.
    const bool quietFirstLook = healthy && found == streaks_.end() && !transitionsFailing();
    if (!quietFirstLook) {
        // Only available counts as a recovery; notNeeded is healthy but is written as a plain
        // transition.
        const auto kind = d.outcome == DiagnosticOutcome::available ? LogEventKind::recovery
                                                                    : LogEventKind::transition;
        write(transitionsFile, makeEvent(d, id, kind, 1, now));
    }
    streaks_.insert_or_assign(d.operation, Streak{d, 0, now});
}

void ClientLog::recordRefresh(const ClientDiagnostic& d, std::string_view id, PollTrigger trigger,
                              std::int64_t durationMs, const std::optional<CliRefreshReport>& cli,
                              const std::optional<RefreshSnapshot>& snapshot, Instant at) {
    LogEvent event = makeEvent(d, id, LogEventKind::refresh, 1, at);
    event.trigger = trigger;
    event.durationMs = durationMs;
    event.cli = cli;
    event.snapshot = snapshot;
    write(refreshFile, event);
}

void ClientLog::flush(Instant at) {
    for (auto& [operation, streak] : streaks_) {
        if (streak.pending > 0) {
            // No single request belongs to a count written here, so the run id stands in the
            // request id's place.
            write(transitionsFile, makeEvent(streak.diagnostic, operations_.runId,
                                             LogEventKind::repeat, streak.pending, at));
            streak.pending = 0;
        }
    }
}

std::optional<ClientDiagnostic> ClientLog::writeFailure() const {
    if (auto it = failures_.find(transitionsFile); it != failures_.end()) {
        return it->second;
    }
    if (auto it = failures_.find(refreshFile); it != failures_.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::string ClientLog::supportSummary() const {
    std::string out;
    const auto failure = writeFailure();
    if (recent_.empty() && !failure) {
        out = "No client error transitions recorded this run.";
    } else {
        for (const auto& line : recent_) {
            if (!out.empty()) {
                out += '\n';
            }
            out += line;
        }
        if (failure) {
            if (!out.empty()) {
                out += '\n';
            }
            out += "Local diagnostic logging unavailable: " + failure->summary() +
                   ". Lost writes: " + std::to_string(lostWrites_) + ".";
        }
    }
    if (!recentRefreshes_.empty()) {
        out += "\nRecent menu refreshes:";
        for (const auto& line : recentRefreshes_) {
            out += '\n';
            out += line;
        }
    }
    return out;
}

LogEvent ClientLog::makeEvent(const ClientDiagnostic& diagnostic, std::string_view requestId,
                              LogEventKind kind, std::int64_t count, Instant at) const {
    LogEvent e;
    e.time = at;
    e.level = logLevel(diagnostic.outcome);
    e.appVersion = versionOrUnrecognized(appVersion_);
    if (cliVersion_) {
        e.cliVersion = versionOrUnrecognized(*cliVersion_);
    }
    e.osVersion = osVersion();
    e.appEnv = appEnv_;
    e.runId = operations_.runId;
    e.requestId = std::string(requestId);
    e.event = kind;
    e.diagnostic = diagnostic;
    e.count = count;
    // The count is taken before this line is written, so a line reports the losses that came
    // before it and not its own.
    e.lostWrites = lostWrites_;
    return e;
}

void ClientLog::remember(std::string_view file, const ClientDiagnostic& failure) {
    lostWrites_ += 1;
    failures_.insert_or_assign(std::string(file), failure);
}

void ClientLog::write(std::string_view file, const LogEvent& event) {
    const auto operation = event.diagnostic.operation;
    auto line = encodeLogLine(event);
    if (!line) {
        // Only a text that is not UTF-8 cannot be encoded.
        remember(file, ClientDiagnostic::system(PlatformError::posix(EILSEQ), operation));
        return;
    }
    std::string bytes = *line;
    bytes += '\n';
    // Without an append function each write is recorded as failed with ENOSYS, so the loss shows
    // up in the support summary.
    std::optional<PlatformError> error =
        operations_.append ? operations_.append(directory_, file, bytes, maxBytes_)
                           : std::optional<PlatformError>(PlatformError::posix(ENOSYS));
    if (error) {
        remember(file, ClientDiagnostic::system(*error, operation));
    } else {
        // One successful append clears the file's failure, but the lost write count stays, as it
        // covers the whole run.
        if (auto it = failures_.find(file); it != failures_.end()) {
            failures_.erase(it);
        }
    }
    // The line is kept even when the append failed, so the support summary can still show what the
    // disk did not get. A line that could not be encoded has returned earlier and is not kept.
    auto& lines = file == transitionsFile ? recent_ : recentRefreshes_;
    const std::size_t limit = file == transitionsFile ? recentLimit : recentRefreshesLimit;
    lines.push_back(std::move(*line));
    while (lines.size() > limit) {
        lines.pop_front();
    }
}

std::string ClientLog::osVersion() const {
    return operations_.osVersion ? operations_.osVersion() : std::string();
}

} // namespace hearthmill
