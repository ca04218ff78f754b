#pragma once

// A controller wired to the manual event loop, a scripted `runMenu`, an
// in-memory store and a log that keeps its lines, so the scheduler runs
// instantly and deterministically.

#include <sys/stat.h>
#include <utime.h>

#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppDelegate.hpp"
#include "ChildProbe.hpp"
#include "HeadlessPresenters.hpp"
#include "ManualEventLoop.hpp"
#include "UserDefaults.hpp"

namespace hearthmill::testing {

using nlohmann::json;
using platform::ProcessRunner;

inline ProcessRunner::Outcome exited(std::string out, std::int32_t code = 0, std::string err = {}) {
    ProcessRunner::Outcome o;
    o.stdoutText = std::move(out);
    o.stderrText = std::move(err);
    o.exitCode = code;
    return o;
}

inline ProcessRunner::Outcome timedOut(std::string out = {}) {
    ProcessRunner::Outcome o = exited(std::move(out), -1);
    o.timedOut = true;
    return o;
}

inline json payload(double refreshSeconds = 60, std::string cliVersion = "1.4.2") {
    return json{{"contract", 1},
                {"appEnv", "production"},
                {"cliVersion", cliVersion},
                {"icon", "running"},
                {"refreshSeconds", refreshSeconds},
                {"watchPaths", json::array()},
                {"items", json::array({json{{"type", "header"}, {"title", "Hearthmill"}}})},
                {"more", json::array()}};
}

struct LogLine {
    std::string file;
    json line;
};

class ControllerHarness {
  public:
    explicit ControllerHarness(
        ManualEventLoop::Workers workers = ManualEventLoop::Workers::deferred)
        : loop(workers) {}

    // Builds the controller (and its runner, unless one is given).
    void start(bool launch = true, std::shared_ptr<ActionRunner> runner = nullptr) {
        ClientLogOperations ops;
        ops.append = [this](const std::filesystem::path&, std::string_view file,
                            std::string_view bytes, std::int64_t) -> std::optional<PlatformError> {
            if (failLogWrites) {
                return PlatformError::posix(28);
            }
            std::string text(bytes);
            std::size_t start = 0;
            while (start < text.size()) {
                auto end = text.find('\n', start);
                if (end == std::string::npos) {
                    end = text.size();
                }
                lines.push_back({std::string(file),
                                 json::parse(text.substr(start, end - start), nullptr, false)});
                start = end + 1;
            }
            return std::nullopt;
        };
        ops.osVersion = [] { return std::string("test"); };
        ops.runId = "RUN";
        if (!runner) {
            ActionRunner::Operations runnerOps;
            runnerOps.runCommand = [this](const CliLocator::Located&, const Argv& argv, bool,
                                          const std::shared_ptr<platform::RunCancellation>&) {
                commands.push_back(argv);
                return ProcessRunner::Result(exited("", commandExit));
            };
            runnerOps.newRequestId = [this] { return "req-" + std::to_string(++ids); };
            runner = std::make_shared<ActionRunner>(loop, std::move(runnerOps));
        }
        AppDelegate::Dependencies deps;
        deps.loop = &loop;
        deps.variant = Variant{appEnv};
        deps.appVersion = "9.9.9";
        deps.clientLog =
            std::make_unique<ClientLog>("/nonexistent", "9.9.9", appEnv, 1048576, std::move(ops));
        deps.updateDefaults = &defaults;
        deps.actionRunner = runner;
        deps.locateCli = [this] {
            ++locates;
            return cli;
        };
        deps.runMenu = [this](const CliLocator::Located&, const MenuRun& run) {
            runs.push_back(run);
            if (answers.empty()) {
                return ProcessRunner::Result(exited(payload().dump()));
            }
            auto next = answers.front();
            answers.pop_front();
            return next;
        };
        deps.isRunning = [](std::int32_t) { return true; };
        deps.newId = [this] { return "id-" + std::to_string(++ids); };
        deps.loginItem.isEnabled = [this] { return loginEnabled; };
        deps.loginItem.registerItem = [this] {
            ++registrations;
            loginEnabled = registerSucceeds;
            return registerSucceeds;
        };
        deps.loginItem.toggle = [this] { loginEnabled = !loginEnabled; };
        deps.loginItem.bundlePath = bundlePath;
        deps.presenter = &presenter;
        app = AppDelegate::make(std::move(deps));
        if (launch) {
            app->applicationDidFinishLaunching();
        }
    }

    // Lets every queued poll job run and its result arrive.
    void finishPolls() { loop.runWorkers(); }

    void answer(ProcessRunner::Result result) { answers.push_back(std::move(result)); }
    void answerJson(const json& j) { answer(exited(j.dump())); }

    std::vector<json> refreshLines() const {
        std::vector<json> out;
        for (const auto& l : lines) {
            if (l.file == ClientLog::refreshFile) {
                out.push_back(l.line);
            }
        }
        return out;
    }

    ManualEventLoop loop;
    InMemoryUserDefaults defaults;
    RecordingPresenter presenter;
    std::optional<CliLocator::Located> cli = CliLocator::Located{FAKE_HEARTHMILL, "/usr/bin:/bin"};
    std::deque<ProcessRunner::Result> answers;
    std::vector<MenuRun> runs;
    std::vector<Argv> commands;
    std::vector<LogLine> lines;
    std::int32_t commandExit = 0;
    bool failLogWrites = false;
    bool loginEnabled = false;
    bool registerSucceeds = true;
    int registrations = 0;
    int locates = 0;
    int ids = 0;
    std::string bundlePath = "/home/me/build/hearthmill-menubar";
    std::string appEnv = "production";
    std::shared_ptr<AppDelegate> app;
};

// A snapshot channel in a temporary folder: the payload that names it and
// the snapshot file a running CLI would keep.
class SnapshotChannel {
  public:
    json identity = {{"apiUrl", "https://api.example"},
                     {"webUrl", "https://example"},
                     {"enrollment", json{{"machineId", "m-1"}, {"orgId", nullptr}}}};

    std::string snapshotPath() const { return dir.file("snapshot.json"); }
    std::string refreshRequestPath() const { return dir.file("refresh-request"); }
    std::string openRequestPath() const { return dir.file("open-request"); }

    json namingPayload(double refreshSeconds = 60) const {
        json p = payload(refreshSeconds);
        p["snapshotFiles"] = {{"snapshot", snapshotPath()},
                              {"refreshRequest", refreshRequestPath()},
                              {"openRequest", openRequestPath()}};
        p["snapshotIdentity"] = identity;
        return p;
    }

    // Writes a snapshot that passes every check at `now`.
    void write(Instant now, std::int64_t sequence, const std::string& title = "From snapshot",
               const std::string& bootId = "boot-1") const {
        json p = namingPayload();
        p["items"] = json::array({json{{"type", "header"}, {"title", title}}});
        json stamp = identity;
        stamp["version"] = 1;
        stamp["bootId"] = bootId;
        stamp["pid"] = 4242;
        stamp["sequence"] = sequence;
        stamp["writtenAt"] = iso8601Milliseconds(addingSeconds(now, -1));
        stamp["staleAfter"] = iso8601Milliseconds(addingSeconds(now, 3600));
        stamp["readStartedAt"] = iso8601Milliseconds(addingSeconds(now, -2));
        p["snapshot"] = stamp;
        std::ofstream(snapshotPath()) << p.dump();
    }

    TempDir dir;
};

} // namespace hearthmill::testing
