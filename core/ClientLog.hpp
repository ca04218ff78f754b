#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/ClientDiagnostic.hpp"
#include "core/LogEvent.hpp"
#include "core/PlatformError.hpp"
#include "core/SnapshotSkip.hpp"
#include "core/Time.hpp"

namespace hearthmill {

// Appends `bytes` to `fileName` in `directory` under the folder's lock,
// rotating first when the file would pass `maxBytes`; the error when it cannot.
using LogAppend = std::function<std::optional<PlatformError>(
    const std::filesystem::path& directory, std::string_view fileName, std::string_view bytes,
    std::int64_t maxBytes)>;

// What the log needs from the platform.
struct ClientLogOperations {
    LogAppend append;
    // The operating system's human-readable version, read for every line.
    std::function<std::string()> osVersion;
    // A fresh random UUID in upper-case canonical form, naming this run.
    std::string runId;
};

// The app's own JSONL log: one file of state changes per operation, with
// repeats suppressed, and one line per refresh. Main thread only.
class ClientLog {
  public:
    static constexpr std::string_view transitionsFile = "menubar.jsonl";
    static constexpr std::string_view refreshFile = "menubar-refresh.jsonl";
    static constexpr std::int64_t defaultMaxBytes = 1048576;
    static constexpr std::size_t recentLimit = 20;
    static constexpr std::size_t recentRefreshesLimit = 10;
    // A persisting failure is written again at most this often, as a count.
    static constexpr double repeatIntervalSeconds = 300;

    struct Streak {
        ClientDiagnostic diagnostic;
        std::int64_t pending = 0;
        Instant lastWritten;
        bool operator==(const Streak&) const = default;
    };

    // Creates nothing on disk.
    ClientLog(std::filesystem::path directory, std::string appVersion, std::string_view appEnv,
              std::int64_t maxBytes, ClientLogOperations operations);
    ClientLog(const ClientLog&) = delete;
    ClientLog& operator=(const ClientLog&) = delete;

    // Offers the latest state of one operation: zero, one or two lines.
    void record(const ClientDiagnostic& diagnostic, std::string_view id, Instant at);
    // One line per finished refresh, never suppressed.
    void recordRefresh(const ClientDiagnostic& diagnostic, std::string_view id, PollTrigger trigger,
                       std::int64_t durationMs, const std::optional<CliRefreshReport>& cli,
                       const std::optional<RefreshSnapshot>& snapshot, Instant at);
    // Writes every pending repeat count (at termination).
    void flush(Instant at);

    const std::optional<std::string>& cliVersion() const { return cliVersion_; }
    void setCliVersion(std::optional<std::string> version) { cliVersion_ = std::move(version); }

    std::int64_t lostWrites() const { return lostWrites_; }
    // The transitions file's remembered failure, else the refresh file's.
    std::optional<ClientDiagnostic> writeFailure() const;
    std::string supportSummary() const;

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& appVersion() const { return appVersion_; }
    const std::string& appEnv() const { return appEnv_; }
    std::int64_t maxBytes() const { return maxBytes_; }
    const std::string& runId() const { return operations_.runId; }
    // The text every line carries as "osVersion".
    std::string osVersion() const;
    const std::deque<std::string>& recent() const { return recent_; }
    const std::deque<std::string>& recentRefreshes() const { return recentRefreshes_; }
    const std::map<std::string, ClientDiagnostic, std::less<>>& failures() const {
        return failures_;
    }
    const std::map<DiagnosticOperation, Streak>& streaks() const { return streaks_; }

  private:
    LogEvent makeEvent(const ClientDiagnostic& diagnostic, std::string_view requestId,
                       LogEventKind kind, std::int64_t count, Instant at) const;
    void write(std::string_view file, const LogEvent& event);
    void remember(std::string_view file, const ClientDiagnostic& failure);
    bool transitionsFailing() const;

    std::filesystem::path directory_;
    std::string appVersion_;
    std::string appEnv_;
    std::int64_t maxBytes_;
    ClientLogOperations operations_;
    std::optional<std::string> cliVersion_;
    std::int64_t lostWrites_ = 0;
    std::map<DiagnosticOperation, Streak> streaks_;
    std::deque<std::string> recent_;
    std::deque<std::string> recentRefreshes_;
    std::map<std::string, ClientDiagnostic, std::less<>> failures_;
};

} // namespace hearthmill
