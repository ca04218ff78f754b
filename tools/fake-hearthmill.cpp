// fake-hearthmill: a stand-in for the hearthmill CLI, for the tests and the demo.
// It speaks the CLI's contract with the menu bar app; everything behind it is
// made up.
//
// Commands
//   menu [--env <env>]         print a menu payload of contract 1 (appEnv <env>, else
//                              "production"): the demo menu, or the payload knob's file
//   report-agent-click ...     accept a click report (3 or 5 arguments); logged to the
//                              state folder's clicks.log
//   update --background        start the demo update: the menu shows it installing for
//                              a few seconds, then reports the new version
//   dismiss <id>               hide the demo's dismissible status row
//   snapshot-writer            keep the snapshot file of the state folder fresh, honouring
//                              the refresh-request and open-request files; ends on SIGTERM,
//                              when the state folder goes, after the serve-seconds knob, or
//                              after ten minutes without a `menu` run
//   connections check          fails (exit 3, with a failure envelope), to show a failure row
//   anything else              a demo command: takes a moment, prints progress, exits 0
//
// Knobs, each an environment variable FAKE_HEARTHMILL_<NAME> or a leading argument
// --fake-<name>=<value> (the argument wins; names in lower case with '-' for '_'):
//   PAYLOAD=<file>         `menu` prints this file's bytes instead of the demo menu
//   EXIT=<code>            exit with this code (after everything else)
//   FAIL=<outcome>:<domain>:<code>
//                          print the failure envelope on standard error (only when
//                          HEARTHMILL_NATIVE_DIAGNOSTICS is 1) and exit 1 unless EXIT is set
//   STDERR=<text>          write this text to standard error
//   SLEEP=<seconds>        sleep before answering
//   HANG=1                 after answering, never exit
//   IGNORE_TERM=1          ignore SIGTERM
//   FLOOD=<bytes>          instead of answering, write this many bytes to each of standard
//                          output ('a'..'z' repeated) and standard error ('A'..'Z'
//                          repeated), interleaved in 16 KiB pieces
//   GRANDCHILD=<seconds>   leave a grandchild that holds standard output and error open
//                          for this long (its pid goes into the probe)
//   INVALID_UTF8=1         instead of answering, print text with invalid UTF-8 in it
//   PROBE=<file>           write what this process saw as JSON: arguments, environment,
//                          open descriptors, standard input, session, controlling terminal
//   STATE=<dir>            state folder: demo version and update, clicks, dismissals and
//                          the snapshot channel's files (menu-env: the last `menu --env`
//                          name, byte for byte); without it there is no snapshot
//   VERSION=<version>      the version before the demo update (default 1.4.2)
//   INSTALL_SECONDS=<s>    how long the demo update installs (default 6)
//   UPDATE_FAIL=<text>     `update` logs this text, writes it to standard error and
//                          exits 1 without starting the install
//   UPDATE_HANG=1          `update` starts the install, then never exits
//   UPDATE_TO=<version>    the version the demo update installs (default 1.5.0)
//   AUTOSTART_WRITER=1     `menu` starts a snapshot writer for the state folder when none runs
//   SERVE_SECONDS=<s>      the snapshot writer ends after this long
//   SNAPSHOT_EVERY=<s>     seconds between regular snapshots (default 5)
//   REFRESH_SECONDS=<s>    the demo menu's refresh period (default 30)

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Time.hpp"

// Each run executes one command: main strips the leading knob arguments, applies the test
// behaviours around the command and turns the outcome into an exit code. Separate runs meet in the
// state folder, where commands leave small files; loadState reads them into a DemoState and
// demoPayload renders that as the menu's JSON. The snapshot writer is a long-lived run of the same
// program that polls file times in that folder and republishes the same menu with a stamp added.
// Knobs have to be taken first, because the functions below look them up by name while they run.
extern char** environ;

namespace {

using hearthmill::Instant;
using nlohmann::json;
namespace fs = std::filesystem;

// Filled by takeKnobs, keyed in upper case with underscores, so a name matches the tail of its
// environment variable.
std::map<std::string, std::string> knobs;

// A knob set to an empty value still counts as set, and an empty argument hides the environment
// variable of the same name. Callers that want empty to mean absent check for it themselves, as
// stateDir does.
std::optional<std::string> knob(const std::string& name) {
    if (auto it = knobs.find(name); it != knobs.end()) {
        return it->second;
    }
    if (const char* v = std::getenv(("FAKE_HEARTHMILL_" + name).c_str())) {
        return std::string(v);
    }
    return std::nullopt;
}

// Only the exact text "1" switches a flag on; "true" or "yes" leaves it off.
bool flag(const std::string& name) {
    return knob(name).value_or("") == "1";
}

// Takes the number the text starts with: "5s" gives 5, while "soon" or an empty value gives the
// fallback.
double number(const std::string& name, double fallback) {
    auto v = knob(name);
    if (!v) {
        return fallback;
    }
    char* end = nullptr;
    const double d = std::strtod(v->c_str(), &end);
    return end != v->c_str() ? d : fallback;
}

// Leading --fake-<name>=<value> arguments become knobs.
std::vector<std::string> takeKnobs(int argc, char** argv) {
    // Stops at the first argument that is not a knob, so a later --fake- argument reaches the
    // command unchanged. For example, "--fake-serve-seconds=3 menu --fake-x=1" sets SERVE_SECONDS
    // to "3" and returns "menu" and "--fake-x=1".
    std::vector<std::string> rest;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--fake-", 0) != 0) {
            break;
        }
        const auto eq = a.find('=');
        // 7 is the length of "--fake-". In "--fake-exit=3" the '=' is at index 11, so the name is
        // the 4 characters from index 7.
        std::string name = a.substr(7, eq == std::string::npos ? std::string::npos : eq - 7);
        for (char& c : name) {
            // toupper is undefined for negative values, hence the cast of a possibly signed char
            // first.
            c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // A knob without '=' becomes "1", which is what flag() looks for. When a name is repeated,
        // the last value wins.
        knobs[name] = eq == std::string::npos ? "1" : a.substr(eq + 1);
    }
    for (; i < argc; ++i) {
        rest.emplace_back(argv[i]);
    }
    return rest;
}

// Zero and negative values return at once, so a knob that defaults to 0 costs no delay.
void sleepFor(double seconds) {
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

// write may accept only part of the data, so this advances and repeats until all of it is out. A
// call interrupted by a signal is retried; another failure drops the rest without telling the
// caller.
void writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

void writeAll(int fd, const std::string& s) {
    writeAll(fd, s.data(), s.size());
}

// A file that cannot be opened gives nullopt, while an empty file gives an empty string. loadState
// relies on the difference.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written whole or not at all, so a reader never sees half a file.
void writeFileAtomically(const fs::path& path, const std::string& content) {
    // The temporary file sits beside the target because a rename is atomic only within one file
    // system. The pid in its name keeps two processes writing the same path from sharing it.
    const fs::path tmp = path.string() + ".tmp." + std::to_string(::getpid());
    {
        // The inner block closes the stream, and so flushes the content, before the rename makes
        // it visible.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // With an error code the rename does not throw; if it fails, whatever stood at the path stays
    // there.
    std::error_code ec;
    fs::rename(tmp, path, ec);
}

// The file's time or its mere existence is the message, so existing content is left alone.
// refresh-request and last-menu are read by their time, dismissed by its existence.
void touch(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::futimens(fd, nullptr);
        ::close(fd);
    }
}

// Keeps the part below a second, because refreshAsked compares these times with read starts only
// milliseconds away. A missing file gives nullopt.
std::optional<Instant> modificationTime(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return Instant{} + std::chrono::seconds(st.st_mtim.tv_sec) +
           std::chrono::duration_cast<Instant::duration>(
               std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// Wall-clock time, since it is compared with file times and with moments saved by other processes;
// a steady clock could not be.
Instant now() {
    return hearthmill::instantFromClock(std::chrono::system_clock::now());
}

std::string iso(Instant t) {
    return hearthmill::iso8601Milliseconds(t);
}

// Formats 16 bytes as hex groups of 8-4-4-4-12 digits: 36 characters and the terminator, which fit
// the buffer of 40.
std::string randomId() {
    unsigned char b[16] = {};
    // A short read counts as a failure too. The fallback seeds from the pid, so it still yields an
    // id that differs between processes with different pids.
    if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
        std::srand(static_cast<unsigned>(::getpid()));
        for (auto& c : b) {
            c = static_cast<unsigned char>(std::rand());
        }
    }
    char out[40];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

// ---- state -----------------------------------------------------------------

std::optional<fs::path> stateDir() {
    // nullopt means running without state: commands then skip their files and the demo shows its
    // defaults. Otherwise the folder is created if needed and the path made absolute, because it
    // is printed in the payload for processes with another working directory.
    auto dir = knob("STATE");
    if (!dir || dir->empty()) {
        return std::nullopt;
    }
    std::error_code ec;
    fs::create_directories(*dir, ec);
    return fs::absolute(*dir, ec);
}

std::string updateTarget() {
    return knob("UPDATE_TO").value_or("1.5.0");
}

// What one loadState call found. updateStartedAt is set only while an install is still running,
// and upToDateAt once one has finished. Without a state folder only version is filled in.
struct DemoState {
    std::string version;
    std::optional<Instant> updateStartedAt;
    std::optional<Instant> upToDateAt;
    bool dismissed = false;
};

// Reads what msText wrote: "1500" is 1.5 seconds after 1970. Text that does not start with a
// number is treated like a missing file.
std::optional<Instant> instantFromMs(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double ms = std::strtod(text->c_str(), &end);
    if (end == text->c_str()) {
        return std::nullopt;
    }
    return hearthmill::instantFromSecondsSince1970(ms / 1000.0);
}

std::string msText(Instant t) {
    return std::to_string(static_cast<long long>(hearthmill::millisecondsSince1970(t)));
}

// Reads the state, finishing an update whose install time has passed.
DemoState loadState(const std::optional<fs::path>& dir) {
    DemoState s;
    s.version = knob("VERSION").value_or("1.4.2");
    if (!dir) {
        return s;
    }
    if (auto v = readFile(*dir / "version"); v && !v->empty()) {
        s.version = *v;
    }
    s.updateStartedAt = instantFromMs(readFile(*dir / "update-started"));
    s.upToDateAt = instantFromMs(readFile(*dir / "up-to-date-at"));
    s.dismissed = fs::exists(*dir / "dismissed");
    const double installSeconds = number("INSTALL_SECONDS", 6.0);
    if (s.updateStartedAt &&
        hearthmill::secondsBetween(*s.updateStartedAt, now()) >= installSeconds) {
        s.version = updateTarget();
        s.upToDateAt = now();
        s.updateStartedAt.reset();
        writeFileAtomically(*dir / "version", s.version);
        writeFileAtomically(*dir / "up-to-date-at", msText(*s.upToDateAt));
        std::error_code ec;
        fs::remove(*dir / "update-started", ec);
        std::ofstream(*dir / "update.log", std::ios::app)
            << iso(now()) << " installed " << s.version << "\n";
        touch(*dir / "refresh-request");
    }
    return s;
}

// ---- the demo menu ---------------------------------------------------------

json action(const std::string& title) {
    // The bare row. Callers add the key that says what choosing it does, such as url, run,
    // terminal or copy.
    return json{{"type", "action"}, {"title", title}};
}

// idleSeconds is the age of the last activity and is independent of working. A null harness leaves
// the key out instead of writing null.
json agent(const std::string& id, const std::string& icon, const std::string& title, bool working,
           double idleSeconds, json harness) {
    json a = action(title);
    json agentObject = {
        {"id", id},
        {"icon", icon},
        {"status", working ? "working" : "idle"},
        {"statusLabel", working ? "Working" : "Idle"},
        {"lastActivityAt", iso(now() - std::chrono::seconds(static_cast<long>(idleSeconds)))}};
    if (!harness.is_null()) {
        agentObject["harness"] = std::move(harness);
    }
    a["agent"] = std::move(agentObject);
    a["url"] = "https://app.hearthmill.dev/sessions/" + id;
    // With the command name this makes three arguments, one of the two lengths clickReportCommand
    // accepts.
    a["reportClick"] = {"report-agent-click", id, "hearthmill"};
    return a;
}

// Agents take turns working, so the menu changes while one watches it.
std::array<bool, 4> demoAgentsWorking() {
    // Derived from the clock alone, so separate processes agree within the same 20-second slot.
    // Agent i rests when slot + i is divisible by 3: slot 0 rests agents 0 and 3, slot 1 rests
    // agent 2, slot 2 rests agent 1, so two or three are working at a time.
    const auto t =
        std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    std::array<bool, 4> working{};
    for (std::size_t i = 0; i < working.size(); ++i) {
        working[i] = ((t / 20) + static_cast<long>(i)) % 3 != 0;
    }
    return working;
}

// The first four rows take their state from the array by position, so its length and these rows
// must change together.
void addDemoAgents(json& items, const std::array<bool, 4>& working) {
    items.push_back({{"type", "section"}, {"title", "Agents"}});
    items.push_back(agent("a1f3", "claude", "Refactor the payment webhooks", working[0], 40,
                          {{"title", "Open in Claude"},
                           {"url", "https://claude.ai/"},
                           {"reportClick", {"report-agent-click", "a1f3", "harness"}}}));
    items.push_back(agent("b7c2", "codex", "Fix flaky login test", working[1], 300,
                          {{"title", "Open in Codex"}, {"url", "https://chatgpt.com/codex"}}));
    items.push_back(agent("c9d4", "cursor", "Migrate settings page", working[2], 1200, nullptr));
    items.push_back(agent("d2e8", "chatgpt", "Draft release notes", working[3], 5400,
                          {{"title", "Open in ChatGPT"}, {"url", "https://chatgpt.com/"}}));
    // The fifth agent takes no turns. It is why the header counts "of 5" although the working
    // array holds four. Its last activity is 90000 seconds, or 25 hours, old.
    json terminalAgent = agent("e5a1", "terminal", "Nightly data backfill", false, 90000, nullptr);
    terminalAgent["focus"] = {{"tty", "/dev/pts/7"}, {"appPid", 1}};
    terminalAgent["terminal"] = {"attach", "e5a1"};
    // Only the label is replaced; the status stays "idle", so this row shows a label that differs
    // from the default for its status.
    terminalAgent["agent"]["statusLabel"] = "Waiting for input";
    items.push_back(std::move(terminalAgent));
}

void addDemoStatus(json& items, const DemoState& state) {
    items.push_back({{"type", "section"}, {"title", "Status"}});
    // The row's own dismiss command comes back through demoCommand, which creates the dismissed
    // file; the next loadState sees it and the row is left out.
    if (!state.dismissed) {
        items.push_back(
            {{"type", "status"},
             {"mark", "warn"},
             {"title", "Codex needs you to sign in again"},
             {"subtitle", "Sessions keep running until you do"},
             {"dismiss", {{"title", "Dismiss"}, {"run", {"dismiss", "codex-signin"}}}}});
    }
    // The times are relative to now, so each fresh menu shows the same ages: 130 seconds here and
    // 20 for the next row.
    items.push_back({{"type", "connection"},
                     {"mark", "ok"},
                     {"name", "GitHub"},
                     {"state", "connected"},
                     {"checkedAt", iso(now() - std::chrono::seconds(130))}});
    items.push_back({{"type", "connection"},
                     {"mark", "warn"},
                     {"name", "Linear"},
                     {"state", "slow to answer"},
                     {"checkedAt", iso(now() - std::chrono::seconds(20))}});
    // Leads to the one demo command that fails, so choosing it produces a failure to display.
    json check = action("Check connections");
    check["run"] = {"connections", "check"};
    items.push_back(std::move(check));
}

// The update offer (or the install under way) and its metadata.
std::optional<json> addDemoUpdate(json& items, const DemoState& state,
                                  const std::optional<fs::path>& dir) {
    const std::string logPath =
        dir ? (*dir / "update.log").string() : "/tmp/fake-hearthmill-update.log";
    const bool updatable = state.version != updateTarget();
    std::optional<json> update;
    if (updatable) {
        items.push_back({{"type", "separator"}});
        update = json{{"startIndex", items.size()},
                      {"itemCount", 1},
                      {"state", state.updateStartedAt ? "installing" : "available"},
                      {"target", updateTarget()},
                      {"run", {"update", "--background"}},
                      {"logPath", logPath}};
        if (state.updateStartedAt) {
            (*update)["detail"] = "Downloading " + std::string(updateTarget()) + "…";
        }
        // Shown only by a reader that ignores the update metadata.
        items.push_back(
            {{"type", "status"}, {"mark", "muted"}, {"title", "An update is available"}});
    }
    return update;
}

void addDemoActions(json& items) {
    // The same arguments are offered for running in the background and in a terminal. Both reach
    // demoCommand, where sync takes eight steps instead of two.
    json sync = action("Sync all agents");
    sync["background"] = {{"argv", {"sync", "--all"}},
                          {"progress", "Syncing agents…"},
                          {"detail", "Pulling the latest session state"}};
    sync["terminal"] = {"sync", "--all"};
    items.push_back(std::move(sync));
    json start = action("Start a new agent…");
    start["terminal"] = {"agent", "start"};
    items.push_back(std::move(start));
}

json demoMoreItems(const DemoState& state, const std::optional<fs::path>& dir) {
    json more = json::array();
    json open = action("Open Hearthmill");
    open["url"] = "https://app.hearthmill.dev/";
    more.push_back(std::move(open));
    json copyVersion = action("Copy CLI version");
    copyVersion["copy"] = state.version;
    more.push_back(std::move(copyVersion));
    json diagnostics = action("Copy Diagnostics");
    diagnostics["diagnostics"] = true;
    more.push_back(std::move(diagnostics));
    json advanced = {{"type", "submenu"}, {"title", "Advanced"}, {"items", json::array()}};
    json restart = action("Restart the agent service");
    restart["run"] = {"service", "restart"};
    advanced["items"].push_back(std::move(restart));
    // Without a state folder there is nothing to open, so the row is left out and the submenu
    // holds only the restart action.
    if (dir) {
        json logs = action("Open the state folder");
        logs["file"] = dir->string();
        advanced["items"].push_back(std::move(logs));
    }
    more.push_back(std::move(advanced));
    return more;
}

// The state is loaded once and first, since loading may finish an update; the version, the offer
// and the up-to-date time then agree with each other. env only changes appEnv and the header's
// trailing text.
json demoPayload(const std::string& env) {
    const auto dir = stateDir();
    const DemoState state = loadState(dir);
    const auto working = demoAgentsWorking();
    const auto busy = std::count(working.begin(), working.end(), true);

    json items = json::array();
    items.push_back({{"type", "header"},
                     {"title", "Hearthmill"},
                     {"subtitle", std::to_string(busy) + " of 5 agents working"},
                     {"trailing", env == "production" ? "demo" : env}});
    addDemoAgents(items, working);
    items.push_back({{"type", "separator"}});
    addDemoStatus(items, state);
    // Rows may be appended after this call but not inserted before it, or the startIndex in the
    // returned metadata would point at the wrong row.
    const std::optional<json> update = addDemoUpdate(items, state, dir);
    items.push_back({{"type", "separator"}});
    addDemoActions(items);
    json more = demoMoreItems(state, dir);

    // items and more are moved from here, so they must be complete by now.
    json p = {{"contract", 1},
              {"appEnv", env},
              {"cliVersion", state.version},
              {"icon", busy > 0 ? "running" : "paused"},
              {"refreshSeconds", number("REFRESH_SECONDS", 30)},
              {"watchPaths", dir ? json::array({dir->string()}) : json::array()},
              {"items", std::move(items)},
              {"more", std::move(more)},
              {"desktopDiagnostic",
               {{"outcome", "available"},
                {"stageMs", {{"agents", 12}, {"connections", 4}, {"render", 1}}},
                {"requests",
                 {{{"route", "sessions"},
                   {"status", 200},
                   {"requestId", randomId()},
                   {"durationMs", 38}}}}}}};
    // Keys that do not apply are left out of the payload rather than set to null.
    if (update) {
        p["cliUpdate"] = *update;
    }
    if (state.upToDateAt) {
        p["cliUpToDateAt"] = iso(*state.upToDateAt);
    }
    if (dir) {
        // These names must match the ones snapshotWriter writes and refreshAsked polls, since a
        // reader finds the files through this object.
        p["snapshotFiles"] = {{"snapshot", (*dir / "snapshot.json").string()},
                              {"refreshRequest", (*dir / "refresh-request").string()},
                              {"openRequest", (*dir / "open-request").string()}};
        p["snapshotIdentity"] = {
            {"apiUrl", "https://api.hearthmill.dev"},
            {"webUrl", "https://app.hearthmill.dev"},
            {"enrollment", {{"machineId", "demo-machine"}, {"orgId", "demo-org"}}}};
    }
    return p;
}

// The answer of `menu`: the payload file's bytes, or the demo menu.
std::string menuText(const std::string& env) {
    // The file's bytes are passed on without parsing, so a test can serve a malformed payload. An
    // unreadable file ends the process with 66 instead of falling back, so a mistyped path is not
    // mistaken for the demo menu.
    if (auto file = knob("PAYLOAD")) {
        if (auto bytes = readFile(*file)) {
            return *bytes;
        }
        std::fprintf(stderr, "fake-hearthmill: cannot read %s\n", file->c_str());
        std::exit(66);
    }
    return demoPayload(env).dump();
}

// ---- snapshot writer -------------------------------------------------------

std::atomic<bool> stopRequested{false};

// Signal 0 only checks that the process exists, and EPERM means it does but belongs to someone
// else. The pid > 0 test matters because kill treats zero and negative values as process groups.
bool isAlive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// A pid file left by a writer that has ended counts as no writer. Text without a number parses as
// 0 and is rejected the same way.
std::optional<pid_t> runningWriter(const fs::path& dir) {
    auto text = readFile(dir / "writer.pid");
    if (!text) {
        return std::nullopt;
    }
    const long pid = std::strtol(text->c_str(), nullptr, 10);
    if (pid <= 0 || !isAlive(static_cast<pid_t>(pid))) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

void startWriterIfNeeded(const fs::path& dir) {
    if (runningWriter(dir)) {
        return;
    }
    // Detached, quiet and without our pipes, like a daemon the CLI leaves behind.
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // If the writer kept the caller's standard output or error, a test reading those pipes would
    // not see their end until the writer exits.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Closes the other inherited descriptors, from 3 upwards, for the same reason.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // A session of its own keeps signals meant for the caller's terminal or process group away
    // from the writer.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // Finds the program's own path regardless of argv[0] and the working directory. The strings
    // are not const because argv needs mutable characters.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string command = "snapshot-writer";
    // No --fake- arguments are passed on, so the writer takes its knobs from the environment it
    // inherits.
    char* argv[] = {self.data(), command.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &fa, &attr, argv, environ) == 0) {
        // The parent records the pid at once, so another menu run need not wait for the writer to
        // start up before it sees one. The writer later writes the same pid itself.
        writeFileAtomically(dir / "writer.pid", std::to_string(pid));
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
}

// The ordinary production menu with a snapshot object added. staleSeconds counts from the moment
// of writing: 20 gives a staleAfter 20000 ms after writtenAt.
std::string snapshotText(const fs::path& dir, const std::string& bootId, long long sequence,
                         Instant readStartedAt, double staleSeconds) {
    // With exceptions off, text that is not JSON gives a discarded value. That is not an object,
    // so the stamp then goes into an empty one.
    json p = json::parse(menuText("production"), nullptr, false);
    if (!p.is_object()) {
        p = json::object();
    }
    const Instant written = now();
    json stamp = {{"version", 1},
                  {"bootId", bootId},
                  {"pid", ::getpid()},
                  {"sequence", sequence},
                  {"writtenAt", iso(written)},
                  {"staleAfter", iso(written + std::chrono::milliseconds(
                                                   static_cast<long>(staleSeconds * 1000)))},
                  {"readStartedAt", iso(readStartedAt)}};
    // Repeats the payload's identity inside the stamp, so a test payload can choose its own. A key
    // that the stamp already has would be replaced.
    if (auto it = p.find("snapshotIdentity"); it != p.end() && it->is_object()) {
        for (const auto& [k, v] : it->items()) {
            stamp[k] = v;
        }
    } else {
        stamp["apiUrl"] = "https://api.hearthmill.dev";
        stamp["webUrl"] = "https://app.hearthmill.dev";
        stamp["enrollment"] = nullptr;
    }
    (void)dir;
    p["snapshot"] = std::move(stamp);
    return p.dump();
}

// True when the writer has served long enough: SERVE_SECONDS, else ten
// minutes after the last menu.
bool writerDone(const fs::path& dir, Instant started, double serveSeconds, Instant t) {
    // A positive SERVE_SECONDS replaces the idle rule altogether, so later menu runs do not extend
    // it.
    if (serveSeconds > 0) {
        return hearthmill::secondsBetween(started, t) >= serveSeconds;
    }
    const auto lastMenu = modificationTime(dir / "last-menu").value_or(started);
    // Taking the later of the two times keeps an old last-menu file from ending a new writer at
    // once: with a menu an hour ago and a start 5 seconds ago, 5 seconds are counted.
    return hearthmill::secondsBetween(std::max(lastMenu, started), t) > 600;
}

// True when the menu opened or a refresh was asked for since the last read.
// An opened menu marks a refresh as asked for, to gather after it.
bool refreshAsked(const fs::path& dir, std::optional<Instant>& lastOpen,
                  Instant lastReadStartedAt) {
    bool asked = false;
    // Compares for a different time, not a later one, and stores it in the caller's lastOpen so
    // that one opening counts once. If there was no file before, its first appearance counts as
    // well.
    if (auto open = modificationTime(dir / "open-request"); open && open != lastOpen) {
        lastOpen = open;
        touch(dir / "refresh-request");
        asked = true;
    }
    const auto requested = modificationTime(dir / "refresh-request");
    // Compared with the start of the last read, not its end: a request that arrives during a read
    // may have missed it and so causes another.
    return asked || (requested && *requested > lastReadStartedAt);
}

// Polls the folder about every 100 ms and writes a snapshot when one is asked for or due. Needs a
// state folder and returns 64 without one.
int snapshotWriter() {
    const auto dir = stateDir();
    if (!dir) {
        std::fprintf(stderr, "fake-hearthmill: snapshot-writer needs FAKE_HEARTHMILL_STATE\n");
        return 64;
    }
    struct sigaction sa {};
    // The handler only sets a flag, so the pass in progress finishes its snapshot and the pid file
    // is still cleaned up after the loop.
    sa.sa_handler = [](int) { stopRequested = true; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    writeFileAtomically(*dir / "writer.pid", std::to_string(::getpid()));

    const std::string bootId = randomId();
    const double every = number("SNAPSHOT_EVERY", 5.0);
    const double serveSeconds = number("SERVE_SECONDS", 0);
    // A snapshot turns stale after four regular periods, 20 seconds at the default of 5, so one
    // late write does not make it stale.
    const double staleSeconds = every * 4;
    const Instant started = now();
    // Starts from the current file time, so an open request left from before this writer is not
    // taken for a new one.
    std::optional<Instant> lastOpen = modificationTime(*dir / "open-request");
    std::optional<Instant> lastWrite;
    Instant lastReadStartedAt{};
    long long sequence = 0;

    while (!stopRequested) {
        const Instant t = now();
        // Has to come before the rest of the pass: building a menu goes through stateDir, which
        // would create the deleted folder again. The pid file went with the folder, so there is
        // nothing to clean up.
        if (!fs::exists(*dir)) {
            return 0;
        }
        if (writerDone(*dir, started, serveSeconds, t)) {
            break;
        }
        // The empty lastWrite makes the first pass write a snapshot straight away.
        const bool periodic = !lastWrite || hearthmill::secondsBetween(*lastWrite, t) >= every;
        // refreshAsked stands first because it also records the opening it saw. Behind periodic it
        // would be skipped on regular writes, and the same opening would trigger a second snapshot
        // on the next pass.
        if (refreshAsked(*dir, lastOpen, lastReadStartedAt) || periodic) {
            // Strictly after any request seen so far.
            const Instant readStartedAt = now() + std::chrono::milliseconds(1);
            // Waits past the 1 ms added above, so the recorded start already lies in the past when
            // the data is gathered.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The sequence starts at 1 and grows with each snapshot of this process. A new writer
            // starts over under another bootId, which tells the two series apart.
            writeFileAtomically(*dir / "snapshot.json", snapshotText(*dir, bootId, ++sequence,
                                                                     readStartedAt, staleSeconds));
            lastReadStartedAt = readStartedAt;
            lastWrite = now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Another writer may have put its own pid there meanwhile; its file must stay.
    if (runningWriter(*dir) == ::getpid()) {
        std::error_code ec;
        fs::remove(*dir / "writer.pid", ec);
    }
    return 0;
}

// ---- test behaviours -------------------------------------------------------

json openDescriptors() {
    // Listing the folder opens a descriptor itself, so that one is left out. The numbers are
    // sorted because readdir promises no order.
    json fds = json::array();
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) {
        return fds;
    }
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        const int fd = std::atoi(e->d_name);
        if (fd != own) {
            fds.push_back(fd);
        }
    }
    ::closedir(d);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Does nothing without the PROBE knob. The grandchild has to exist already, as its pid is part of
// the probe.
void writeProbe(const std::vector<std::string>& args, std::optional<pid_t> grandchild) {
    auto path = knob("PROBE");
    if (!path) {
        return;
    }
    const json fds = openDescriptors(); // before this probe opens anything
    json env = json::object();
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        const auto eq = entry.find('=');
        // Splits at the first '=' only: "A=b=c" gives the name A and the value "b=c".
        env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    std::error_code ec;
    // /dev/tty can be opened only by a process with a controlling terminal, so success is the
    // answer. Without one, terminalSession is reported as -1.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool hasTerminal = tty >= 0;
    // Standard input is described by where descriptor 0 points, so nothing is read from it.
    json probe = {{"argv", args},
                  {"env", env},
                  {"fds", fds},
                  {"stdin", fs::read_symlink("/proc/self/fd/0", ec).string()},
                  {"pid", ::getpid()},
                  {"pgid", ::getpgid(0)},
                  {"sid", ::getsid(0)},
                  {"controllingTerminal", hasTerminal},
                  {"terminalSession", hasTerminal ? ::tcgetsid(tty) : -1}};
    if (tty >= 0) {
        ::close(tty);
    }
    if (grandchild) {
        probe["grandchildPid"] = *grandchild;
    }
    // Replaced in one step, so a test that waits for the file to appear can read it at once.
    writeFileAtomically(*path, probe.dump());
}

// The copy inherits standard output and error and just sleeps, so a reader of those pipes sees no
// end of file after this process exits. It is not waited for. A failed fork gives nullopt, just as
// a missing knob does.
std::optional<pid_t> leaveGrandchild() {
    auto seconds = knob("GRANDCHILD");
    if (!seconds) {
        return std::nullopt;
    }
    const double s = number("GRANDCHILD", 0);
    // This is the small stand-in, not the app: fork is fine here.
    const pid_t pid = ::fork();
    if (pid == 0) {
        sleepFor(s);
        ::_exit(0);
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// Letters follow the offset in the whole stream, not in the piece, so a reader can check each byte
// by position: offset 16384 is 'e', as 16384 % 26 is 4. For 20000 bytes the pieces are 16384 and
// 3616. Alternating the two streams blocks this process if the reader drains only one pipe.
void flood(std::size_t bytes) {
    constexpr std::size_t piece = std::size_t{16} * 1024;
    std::string out(piece, ' ');
    std::string err(piece, ' ');
    for (std::size_t done = 0; done < bytes; done += piece) {
        const std::size_t n = std::min(piece, bytes - done);
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = static_cast<char>('a' + (done + i) % 26);
            err[i] = static_cast<char>('A' + (done + i) % 26);
        }
        writeAll(1, out.data(), n);
        writeAll(2, err.data(), n);
    }
}

void hangForever() {
    // pause returns after a handled signal, hence the loop.
    for (;;) {
        ::pause();
    }
}

// ---- commands --------------------------------------------------------------

void printEnvelope(const std::string& outcome, const std::string& domain, const std::string& code) {
    // Silent unless the caller asked for diagnostics; the exit code reports the failure either
    // way. The fixed prefix lets a reader pick this line out of other error text.
    const char* native = std::getenv("HEARTHMILL_NATIVE_DIAGNOSTICS");
    if (native == nullptr || std::string(native) != "1") {
        return;
    }
    json envelope = {{"version", 1},
                     {"failure", {{"outcome", outcome}, {"domain", domain}, {"code", code}}}};
    writeAll(2, "HEARTHMILL_DIAGNOSTIC " + envelope.dump() + "\n");
}

// The fallback for unrecognised commands, so an unknown name succeeds after a short run.
int demoCommand(const std::vector<std::string>& args) {
    const auto dir = stateDir();
    if (args.size() >= 2 && args[0] == "connections" && args[1] == "check") {
        sleepFor(1.0);
        writeAll(2, "Linear did not answer in time\n");
        printEnvelope("failed", "Hearthmill", "SERVICE_UNAVAILABLE");
        return 3;
    }
    if (args.size() >= 2 && args[0] == "dismiss") {
        // The id is not compared, as the demo has a single dismissible row. Without a state folder
        // nothing is remembered, yet the command still succeeds.
        if (dir) {
            touch(*dir / "dismissed");
            touch(*dir / "refresh-request");
        }
        return 0;
    }
    const bool slow = !args.empty() && args[0] == "sync";
    // Half a second per step: sync takes 4 seconds and other commands 1.
    for (int i = 1; i <= (slow ? 8 : 2); ++i) {
        writeAll(1, "step " + std::to_string(i) + "\n");
        sleepFor(0.5);
    }
    if (dir) {
        // The command may have changed what the menu shows, so a running snapshot writer is asked
        // to read again.
        touch(*dir / "refresh-request");
    }
    return 0;
}

int menuCommand(const std::vector<std::string>& args) {
    std::string env = "production";
    // args[0] is "menu". The option is recognised only directly after it and with a value;
    // otherwise the environment stays "production".
    if (args.size() >= 3 && args[1] == "--env") {
        env = args[2];
    }
    if (auto dir = stateDir()) {
        // Keeps a running snapshot writer alive, since writerDone counts its ten minutes from this
        // file's time.
        touch(*dir / "last-menu");
        std::ofstream(*dir / "menu-env", std::ios::binary) << env;
        if (flag("AUTOSTART_WRITER")) {
            startWriterIfNeeded(*dir);
        }
    }
    writeAll(1, menuText(env) + "\n");
    return 0;
}

int clickReportCommand(const std::vector<std::string>& args) {
    // The count includes the command name, which the log leaves out: "report-agent-click a1f3
    // hearthmill" is logged as "a1f3 hearthmill".
    if (args.size() != 3 && args.size() != 5) {
        printEnvelope("failed", "Hearthmill", "BAD_CLICK_REPORT");
        return 64;
    }
    if (auto dir = stateDir()) {
        std::ofstream log(*dir / "clicks.log", std::ios::app);
        for (std::size_t i = 1; i < args.size(); ++i) {
            log << (i > 1 ? " " : "") << args[i];
        }
        log << "\n";
    }
    return 0;
}

int updateCommand(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[1] != "--background") {
        printEnvelope("failed", "Hearthmill", "USAGE");
        return 64;
    }
    const auto dir = stateDir();
    if (auto failure = knob("UPDATE_FAIL")) {
        if (dir) {
            std::ofstream(*dir / "update.log", std::ios::app)
                << iso(now()) << " failed: " << *failure << "\n";
        }
        writeAll(2, *failure + "\n");
        return 1;
    }
    if (dir) {
        writeFileAtomically(*dir / "update-started", msText(now()));
        std::ofstream(*dir / "update.log", std::ios::app)
            << iso(now()) << " installing " << updateTarget() << "\n";
        touch(*dir / "refresh-request");
    }
    if (flag("UPDATE_HANG")) {
        hangForever();
    }
    return 0;
}

int runCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: fake-hearthmill <command>\n");
        printEnvelope("failed", "Hearthmill", "USAGE");
        return 64;
    }
    const std::string& command = args[0];
    if (command == "menu") {
        return menuCommand(args);
    }
    if (command == "report-agent-click") {
        return clickReportCommand(args);
    }
    if (command == "update") {
        return updateCommand(args);
    }
    if (command == "snapshot-writer") {
        return snapshotWriter();
    }
    return demoCommand(args);
}

} // namespace

// A throw here aborts the stand-in, which the test driving it reports.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    const std::vector<std::string> args = takeKnobs(argc, argv);
    // Set before the fork below, so the grandchild inherits the ignored signal as well.
    if (flag("IGNORE_TERM")) {
        ::signal(SIGTERM, SIG_IGN);
    }
    const auto grandchild = leaveGrandchild();
    // Written before the sleep, so a test can examine this process while it is still waiting to
    // answer.
    writeProbe(args, grandchild);
    sleepFor(number("SLEEP", 0));

    if (auto text = knob("STDERR")) {
        writeAll(2, *text);
    }
    int code = 0;
    if (auto bytes = knob("FLOOD")) {
        flood(static_cast<std::size_t>(number("FLOOD", 0)));
    } else if (flag("INVALID_UTF8")) {
        // 0xFF and 0xFE cannot occur in UTF-8, and the text ends two bytes into a three-byte
        // character, so a decoder meets both a bad byte and a cut-off sequence.
        writeAll(1, std::string("caf\xC3\xA9 \xFF\xFE ok \xE2\x80"));
        writeAll(2, std::string("err \xC0\xAF"));
    } else {
        code = runCommand(args);
    }
    if (auto fail = knob("FAIL")) {
        std::vector<std::string> parts;
        std::stringstream s(*fail);
        for (std::string part; std::getline(s, part, ':');) {
            parts.push_back(part);
        }
        // Missing parts become empty and extra ones are dropped, so the three indexes below exist:
        // "failed:net" gives an empty code.
        parts.resize(3);
        printEnvelope(parts[0], parts[1], parts[2]);
        code = 1;
    }
    // Comes last so that it overrides both the command's own code and the 1 set by FAIL.
    if (knob("EXIT")) {
        code = static_cast<int>(number("EXIT", 0));
    }
    // Reached only after the answer is out, so the caller has the full output but sees no exit.
    if (flag("HANG")) {
        hangForever();
    }
    return code;
}
