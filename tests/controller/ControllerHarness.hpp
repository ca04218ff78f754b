/*
 * Stands between a test and an AppDelegate: the controller's dependencies are callbacks that read
 * and write plain fields of one harness object, so a test steers the controller by setting fields
 * and checks it by reading them back. start() builds the dependencies and the controller, answer()
 * and answerJson() queue what later polls return, and finishPolls() runs the waiting jobs.
 * SnapshotChannel offers a second route for menu data by placing a snapshot in the same in-memory
 * files. The callbacks hold raw pointers to the harness and its FakeFiles, so neither may move or
 * be destroyed while the controller can still call them.
 */
#pragma once

// A controller wired to the manual event loop, a scripted menu run, files
// and processes in memory, an in-memory store and a log that keeps its lines,
// so the scheduler runs instantly and deterministically.

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/AppDelegate.hpp"
#include "controller/HeadlessPresenters.hpp"
#include "core/UserDefaults.hpp"
#include "platform/ProcessRunner.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/ManualEventLoop.hpp"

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

// The exit code is -1 and `out` is kept, so a test can script a run that printed part of its
// payload before time ran out.
inline ProcessRunner::Outcome timedOut(std::string out = {}) {
    ProcessRunner::Outcome o = exited(std::move(out), -1);
    o.timedOut = true;
    return o;
}

inline json payload(double refreshSeconds = 60, std::string cliVersion = "1.4.2") {
    // A braced list of pairs that start with a string becomes a JSON object, so lists are spelled
    // with json::array to keep them arrays even when empty.
    return json{{"contract", 1},
                {"appEnv", "production"},
                {"cliVersion", cliVersion},
                {"icon", "running"},
                {"refreshSeconds", refreshSeconds},
                {"watchPaths", json::array()},
                {"items", json::array({json{{"type", "header"}, {"title", "Hearthmill"}}})},
                {"more", json::array()}};
}

// The files and processes the controller sees: every path is an executable
// CLI of stamp "v1" unless told otherwise, every process runs.
struct FakeFiles {
    std::map<std::string, std::string> contents;
    // Kept apart from `contents`: SnapshotChannel::write() sets no time here, so a path has no
    // modified time until a test gives it one.
    std::map<std::string, Instant> modified;
    std::map<std::string, std::string> stamps;
    // Paths listed here are not executable and have no stamp, but readSnapshot and modifiedTime
    // still answer for them.
    std::set<std::string> gone;
    std::set<std::int32_t> stopped;
    std::vector<std::pair<SnapshotFiles, Instant>> openRequests;

    ControllerPlatform operations() {
        ControllerPlatform p;
        // The sets and maps are consulted at each call, so a change made after start() is seen by
        // the controller's next question.
        p.isExecutable = [this](const std::string& path) { return !gone.contains(path); };
        p.cliFileStamp = [this](const std::optional<std::string>& path) {
            // This check comes before the lookup, so a path in `gone` has no stamp even when
            // `stamps` still holds one for it.
            if (!path || gone.contains(*path)) {
                return std::optional<std::string>();
            }
            const auto it = stamps.find(*path);
            return std::optional<std::string>(it != stamps.end() ? it->second : "v1");
        };
        p.readSnapshot = [this](const std::string& path) {
            const auto it = contents.find(path);
            return it != contents.end() ? std::optional(it->second) : std::nullopt;
        };
        p.modifiedTime = [this](const std::string& path) {
            const auto it = modified.find(path);
            return it != modified.end() ? std::optional(it->second) : std::nullopt;
        };
        p.isRunning = [this](std::int32_t pid) { return !stopped.contains(pid); };
        // The request is recorded with the time it was given and reported as written; this fake
        // has no way to script a failure.
        p.writeOpenRequest = [this](const SnapshotFiles& files, Instant now) {
            openRequests.emplace_back(files, now);
            return true;
        };
        return p;
    }
};

struct LogLine {
    std::string file;
    // Holds a discarded JSON value when the logged text did not parse.
    json line;
};

class ControllerHarness {
  public:
    explicit ControllerHarness(
        ManualEventLoop::Workers workers = ManualEventLoop::Workers::deferred)
        : loop(workers) {}

    // Builds the controller (and its runner, unless one is given).
    void start(bool launch = true, std::shared_ptr<ActionRunner> runner = nullptr) {
        AppDelegate::Dependencies deps;
        deps.loop = &loop;
        // appEnv is read here and again for the log, so a test that wants another environment sets
        // it before start().
        deps.variant = Variant{appEnv};
        deps.appVersion = "9.9.9";
        // The directory need not exist, because the append callback ignores it and stores the
        // lines in memory.
        deps.clientLog =
            std::make_unique<ClientLog>("/nonexistent", "9.9.9", appEnv, 1048576, logOperations());
        deps.updateDefaults = &defaults;
        deps.actionRunner = runner ? std::move(runner) : recordingRunner();
        deps.platform = platform(deps.variant);
        // The counter is shared with the runner's request ids, so numbers are unique across both:
        // "id-1" may be followed by "req-2".
        deps.newId = [this] { return "id-" + std::to_string(++ids); };
        deps.loginItem = loginItem();
        deps.presenter = &presenter;
        app = AppDelegate::make(std::move(deps));
        // With `launch` false the controller exists but has not been told that launching finished,
        // so a test can arrange more and make that call itself.
        if (launch) {
            app->applicationDidFinishLaunching();
        }
    }

    // Log lines land in `lines`, or fail as a full disk would.
    ClientLogOperations logOperations() {
        ClientLogOperations ops;
        ops.append = [this](const std::filesystem::path&, std::string_view file,
                            std::string_view bytes, std::int64_t) -> std::optional<PlatformError> {
            // A failing write leaves `lines` untouched. The flag is read at each append, so a test
            // can fail some writes and let later ones through.
            if (failLogWrites) {
                return PlatformError::posix(28);
            }
            std::string text(bytes);
            std::size_t start = 0;
            // One append may carry several lines. "a\nb\n" gives "a" and "b", and the closing line
            // feed adds no empty line; text without a closing line feed is still taken up to its
            // end.
            while (start < text.size()) {
                auto end = text.find('\n', start);
                if (end == std::string::npos) {
                    end = text.size();
                }
                // The last argument turns off exceptions, so a malformed line becomes a discarded
                // value in `lines` instead of throwing inside the logger.
                lines.push_back({std::string(file),
                                 json::parse(text.substr(start, end - start), nullptr, false)});
                start = end + 1;
            }
            return std::nullopt;
        };
        ops.osVersion = [] { return std::string("test"); };
        ops.runId = "RUN";
        return ops;
    }

    // A runner whose commands are recorded and exit with `commandExit`.
    std::shared_ptr<ActionRunner> recordingRunner() {
        ActionRunner::Operations runnerOps;
        runnerOps.prepareCommand = [this](const Argv& argv, bool) {
            CliRun job;
            // The command is recorded when the job runs, not when it is prepared, so `commands`
            // lists what was really run. `argv` is captured by copy because the job outlives this
            // call.
            job.run = [this, argv](const CliLocator::Located&) {
                commands.push_back(argv);
                return ProcessRunner::Result(exited("", commandExit));
            };
            return job;
        };
        runnerOps.newRequestId = [this] { return "req-" + std::to_string(++ids); };
        return std::make_shared<ActionRunner>(loop, std::move(runnerOps));
    }

    // The fake files and CLI; menu runs answer from the script unless
    // runRealCli.
    ControllerPlatform platform(const Variant& variant) {
        ControllerPlatform p = files.operations();
        p.locateCli = [this] {
            ++locates;
            return cli;
        };
        p.prepareMenu =
            [this, real = realControllerPlatform(variant, AppDelegate::pollTimeout).prepareMenu](
                const MenuRun& run) {
                // The real run's stop either way; its run only for runRealCli.
                CliRun job = real(run);
                // The capture copies the real run before the assignment replaces it. runRealCli is
                // read when the job runs, and a real run bypasses scripted(), so it adds nothing
                // to `runs` and uses up no answer.
                job.run = [this, run, realRun = job.run](const CliLocator::Located& located) {
                    return runRealCli ? realRun(located) : scripted(run);
                };
                return job;
            };
        p.releaseFreedMemory = [this] { ++releases; };
        return p;
    }

    LoginItemOperations loginItem() {
        LoginItemOperations item;
        item.isEnabled = [this] { return loginEnabled; };
        item.registerItem = [this] {
            ++registrations;
            // A registration that fails also leaves the item disabled, whatever it was before.
            loginEnabled = registerSucceeds;
            return registerSucceeds;
        };
        item.toggle = [this] {
            // toggle reports nothing back, so a failure shows only in isEnabled staying as it was.
            if (toggleSucceeds) {
                loginEnabled = !loginEnabled;
            }
        };
        // Read while start() builds the dependencies, not through a callback, so set it before
        // start().
        item.bundlePath = bundlePath;
        return item;
    }

    // Lets every queued poll job run and its result arrive.
    void finishPolls() { loop.runWorkers(); }

    // The next scripted answer, a good payload once they run out.
    ProcessRunner::Result scripted(const MenuRun& run) {
        runs.push_back(run);
        // Called before an answer is chosen, so the hook can still queue the answer that this very
        // poll will take if the queue was empty.
        if (whilePolling) {
            whilePolling();
        }
        if (answers.empty()) {
            return ProcessRunner::Result(exited(payload().dump()));
        }
        auto next = answers.front();
        answers.pop_front();
        return next;
    }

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
    FakeFiles files;
    InMemoryUserDefaults defaults;
    RecordingPresenter presenter;
    std::optional<CliLocator::Located> cli = CliLocator::Located{FAKE_HEARTHMILL, "/usr/bin:/bin"};
    std::deque<ProcessRunner::Result> answers;
    std::vector<MenuRun> runs;
    std::vector<Argv> commands;
    std::vector<LogLine> lines;
    // Called while a scripted poll runs (a slow CLI, say).
    std::function<void()> whilePolling;
    // Polls run `cli` as a real process instead of answering from `answers`.
    bool runRealCli = false;
    std::int32_t commandExit = 0;
    bool failLogWrites = false;
    bool loginEnabled = false;
    bool registerSucceeds = true;
    bool toggleSucceeds = true;
    int registrations = 0;
    int locates = 0;
    int releases = 0;
    int ids = 0;
    std::string bundlePath = "/home/me/build/hearthmill-menubar";
    std::string appEnv = "production";
    // Declared last so that it is destroyed first, while the loop, files, defaults and presenter
    // it was given still exist.
    std::shared_ptr<AppDelegate> app;
};

// A snapshot channel: the payload that names it and the snapshot file a
// running CLI would keep, in the controller's files.
class SnapshotChannel {
  public:
    explicit SnapshotChannel(FakeFiles& files) : files_(files) {}

    // Goes into both the payload and the stamp. Changing it between two calls makes the channel
    // name one identity while the stored snapshot carries another.
    json identity = {{"apiUrl", "https://api.example"},
                     {"webUrl", "https://example"},
                     {"enrollment", json{{"machineId", "m-1"}, {"orgId", nullptr}}}};

    std::string snapshotPath() const { return "/run/hearthmill/snapshot.json"; }
    std::string refreshRequestPath() const { return "/run/hearthmill/refresh-request"; }
    std::string openRequestPath() const { return "/run/hearthmill/open-request"; }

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
        // The stamp starts as a copy of the identity, so the two agree. Its times are in order:
        // with `now` at 100 s, reading started at 98, writing ended at 99 and the snapshot goes
        // stale at 3700.
        json stamp = identity;
        stamp["version"] = 1;
        stamp["bootId"] = bootId;
        // Counts as a running process until a test adds it to FakeFiles::stopped.
        stamp["pid"] = 4242;
        stamp["sequence"] = sequence;
        stamp["writtenAt"] = iso8601Milliseconds(addingSeconds(now, -1));
        stamp["staleAfter"] = iso8601Milliseconds(addingSeconds(now, 3600));
        stamp["readStartedAt"] = iso8601Milliseconds(addingSeconds(now, -2));
        p["snapshot"] = stamp;
        files_.contents[snapshotPath()] = p.dump();
    }

  private:
    FakeFiles& files_;
};

} // namespace hearthmill::testing
