// The whole tray app on a real X server (Xvfb with the trayer XEmbed tray),
// a bare Qt 6 tray icon docked beside it in the same desktop and the same
// run as its baseline:
//   refresh   CPU per refresh and resident size, menu closed, at 5 / 50 /
//             500 / 5,000 items whose statuses change every second (drawn
//             from the stand-in's snapshot writer); beside it the in-process
//             decode of the same bytes
//   idle      50 agents, menu closed: CPU and resident size, then after one
//             open and close of each app's menu
//   pulse     the menu open with five agents working against the same menu
//             with none working
//   crowd     10,000 agents whose statuses change every 100 ms, menu open,
//             against 100 agents; memory over the run; how long SIGTERM
//             takes to end the app
// Run by hand (scripts/bench), not by CI. Each window lasts --seconds
// (default 20); the whole run takes about ten windows.
//
//   bench_desktop [--seconds S] [--only refresh|idle|pulse|crowd] [--app PATH]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/PayloadDecoding.hpp"

// Starts a private X server and tray, spawns the apps to be measured there with environments built
// from scratch, and reads their cost from /proc. main keeps one bare tray process alive for the
// whole run and hands its pid to the sections that compare against it. Each section builds an
// AppRun, lets it settle, takes a CpuMark, samples memory while payload files are replaced or the
// menu stays open, and ends with finish(). Every AppRun copies the environment of Desktop, so
// Desktop::start() must have succeeded first. Refreshes are not observed directly but counted from
// the app's own log files.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Spawned processes inherit nothing, so this becomes their whole PATH. It names the same
// directories that tool() looks in.
const std::string searchPath = "/usr/bin:/bin:/usr/local/bin";

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Gives the first executable match, or nullopt when no directory has one. Desktop::start()
// dereferences the result unchecked, so main asks for each tool before it starts the desktop.
std::optional<std::string> tool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

using Env = std::map<std::string, std::string>;

// Starts program by its path, with no PATH search, and with exactly the variables in env. Returns
// -1 on failure, a value that stop(), alive() and rssKb() all accept.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const Env& env,
            bool quiet = true) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken only once words has its final size: growing the vector afterwards
    // could move the strings and leave argv dangling. The environment below is built in the same
    // two steps.
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> pairs;
    for (const auto& [k, v] : env) {
        pairs.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& p : pairs) {
        envp.push_back(p.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 go to /dev/null so that a child's own output does not mix with the
    // printed figures.
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Milliseconds from SIGTERM to the process's end (killed after 5 s).
double stop(pid_t pid) {
    // A failed spawn leaves -1 here, and kill() would take -1 as every process it may signal and 0
    // as the caller's own group.
    if (pid <= 0) {
        return 0;
    }
    const auto start = Clock::now();
    ::kill(pid, SIGTERM);
    for (;;) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has
        // ended. Polling every 500 microseconds sets the resolution of the reported time.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            break;
        }
        if (Clock::now() - start > std::chrono::seconds(5)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident size in kB as the kernel reports it. The result is 0 when the process is gone or its
// status has no such line, so a dead app shows up as zeros and not as an error.
long rssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The prefix is six characters long; atol then skips the padding and stops at the
            // unit.
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// Clock ticks (10 ms) of the whole process, ended threads included.
double tickSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the command name in parentheses, which may itself hold spaces or a
    // closing parenthesis. Counting fields is only reliable after the last one.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    // Parsing resumes at field 3, two characters past the parenthesis. Eleven reads discard fields
    // 3 to 13, which leaves the stream at fields 14 and 15, the user and system ticks.
    for (int i = 3; i <= 13; ++i) {
        rest >> field;
    }
    long utime = 0;
    long stime = 0;
    rest >> utime >> stime;
    // At 100 ticks a second, 150 user and 50 system ticks give 2.0 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Time on a CPU of the live threads, from the scheduler's nanosecond counters.
double schedSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    // With an error code passed in, a process that has gone yields an empty listing and a total of
    // 0 instead of an exception.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        // Only the first number in the file, the time spent running, is read. A thread that ends
        // between the listing and the open is skipped.
        if (in >> ns) {
            total += ns / 1e9;
        }
    }
    return total;
}

// A process's CPU time as a point to measure from: nanosecond counters for
// precision, clock ticks so that a thread ending in the window is not lost.
struct CpuMark {
    double sched = 0;
    double ticks = 0;
};

CpuMark cpuMark(pid_t pid) {
    return {schedSeconds(pid), tickSeconds(pid)};
}

double cpuSince(pid_t pid, const CpuMark& from) {
    const CpuMark now = cpuMark(pid);
    // An ended thread takes its whole past out of the sched sum, so this difference can even be
    // negative. If sched goes from 1.00 to 0.90 while ticks go from 1.00 to 1.30, the differences
    // are -0.10 and 0.30; they lie 0.40 apart, so 0.30 is returned. With 0.50 against 0.51, the
    // finer 0.50 stands.
    const double sched = now.sched - from.sched;
    const double ticks = now.ticks - from.ticks;
    // Ticks are 10 ms apart: past two of them of difference, a thread ended.
    return ticks - sched > 0.02 ? ticks : sched;
}

// Works only for children of this process. waitpid returns 0 just while the child has not ended;
// its pid or -1 both count as not alive.
bool alive(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}

// Runs a shell command and returns all of its standard output. The exit status is dropped and a
// failed popen gives an empty string, so callers judge success by the text alone.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
            out.append(buffer, n);
        }
        ::pclose(p);
    }
    return out;
}

struct Samples {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    // Nearest-rank quantile for q from 0 to 1, and 0 when there are no samples. Of four values, q
    // = 0.5 gives 0.5 * 3 + 0.5 = 2, the upper of the middle two; q = 1 gives 3.5, cut to index 3.
    double at(double q) const {
        if (values.empty()) {
            return 0;
        }
        // Sorts a copy, because ends() depends on values staying in the order they were taken.
        std::vector<double> s = values;
        std::sort(s.begin(), s.end());
        return s[static_cast<std::size_t>(q * static_cast<double>(s.size() - 1) + 0.5)];
    }
    double median() const { return at(0.5); }
    double min() const { return at(0); }
    double max() const { return at(1); }
    // The median of the first and of the last third: flat when they agree.
    std::pair<double, double> ends() const {
        // 80 samples give thirds of 26, and two samples give one each. At least one sample must
        // have been added, since third is never below 1.
        const std::size_t third = std::max<std::size_t>(1, values.size() / 3);
        Samples first;
        Samples last;
        first.values.assign(values.begin(), values.begin() + static_cast<long>(third));
        last.values.assign(values.end() - static_cast<long>(third), values.end());
        return {first.median(), last.median()};
    }
};

// ---- payloads --------------------------------------------------------------

// `items` agents; `working` of them work; every status label carries the
// turn, so each turn changes every row.
json payloadFor(int items, int working, int turn, const fs::path& state, bool changing) {
    json list = json::array();
    for (int i = 0; i < items; ++i) {
        // With changing set, the block of working agents moves by one each turn while its size
        // stays the same. For five items and one working, agent 0 works at turn 0 and agent 4 at
        // turn 1, as (4 + 1) % 5 is 0. Otherwise turn is ignored and repeated calls give the same
        // payload.
        const bool busy = ((i + (changing ? turn : 0)) % std::max(items, 1)) < working;
        const std::string id = "agent-" + std::to_string(i);
        // The JSON library turns a braced list into an object only if each element is a pair that
        // starts with a string. The outer braces therefore become an object, while {"show", id}
        // holds two plain strings and becomes an array.
        list.push_back(
            {{"type", "action"},
             {"title", "Agent task number " + std::to_string(i)},
             {"run", {"show", id}},
             {"agent",
              {{"id", id},
               {"icon", "claude"},
               {"status", busy ? "working" : "idle"},
               {"statusLabel", busy ? std::string("Working")
                                    : "Idle " + std::to_string(changing ? turn : 0) + "s"},
               {"harness", {{"title", "Open in Claude"}, {"run", {"open", id}}}}}}});
    }
    // The state directory is both the watched path and the place of the three snapshot files.
    // json::array is spelled out so that the one-element lists are certain to become arrays.
    return {{"contract", 1},
            {"appEnv", "production"},
            {"cliVersion", "1.4.2"},
            {"icon", "running"},
            {"refreshSeconds", 60},
            {"watchPaths", json::array({state.string()})},
            {"items", std::move(list)},
            {"more", json::array({{{"type", "action"},
                                   {"title", "Open Hearthmill"},
                                   {"url", "https://example.invalid/"}}})},
            {"snapshotFiles",
             {{"snapshot", (state / "snapshot.json").string()},
              {"refreshRequest", (state / "refresh-request").string()},
              {"openRequest", (state / "open-request").string()}}},
            {"snapshotIdentity",
             {{"apiUrl", "https://api.example.invalid"},
              {"webUrl", "https://example.invalid"},
              {"enrollment", nullptr}}}};
}

// Replaces the file in one step, so a reader finds either the whole old text or the whole new one.
// The temporary file sits beside the target because a rename cannot cross file systems.
void writeAtomically(const fs::path& path, const std::string& text) {
    const fs::path tmp = path.string() + ".tmp";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is renamed. A named stream could still hold unwritten text at that point.
    std::ofstream(tmp) << text;
    fs::rename(tmp, path);
}

// In-process decode of one payload, milliseconds (a median of a few).
double decodeMs(const std::string& text) {
    Samples s;
    const auto now = hearthmill::instantFromClock(std::chrono::system_clock::now());
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        // The result lives until the end of the iteration, so freeing it is not part of the
        // measured time.
        auto result = hearthmill::decodeMenuPayload(text, now);
        s.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // A payload the decoder refuses yields -1, so the table does not show the time of a failed
        // decode as if it were a real one.
        if (!result.is<hearthmill::MenuDecodeResult::Payload>()) {
            return -1;
        }
    }
    return s.median();
}

// ---- the desktop -----------------------------------------------------------

struct Desktop {
    std::string display;
    pid_t xvfb = -1;
    pid_t trayer = -1;
    Env env;

    bool start() {
        // The search begins between 150 and 189 depending on the process id, so two benches
        // started together tend to try different numbers. Process 1234 begins at 150 + 34 = 184. A
        // number is taken only if neither its lock file nor its socket exists.
        for (int n = 150 + ::getpid() % 40; n < 250; ++n) {
            if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
                !fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
                display = ":" + std::to_string(n);
                break;
            }
        }
        // Must be set before the first spawn: the server, the tray, the bare tray and each AppRun
        // all start from this environment.
        env = {{"DISPLAY", display}, {"PATH", searchPath}};
        xvfb = spawn(*tool("Xvfb"), {display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                     env);
        // The server is ready for clients once its socket exists, so this waits up to about ten
        // seconds for it. substr(1) drops the colon, which turns ":184" into the file name X184.
        // The tray is a client and has to come afterwards.
        for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + display.substr(1)); ++i) {
            sleepFor(0.1);
        }
        trayer = spawn(*tool("trayer"),
                       {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                        "24", "--SetDockType", "true"},
                       env);
        // True is returned only when the tray's window can be found, so the icons started later
        // have somewhere to dock. After a false return both processes may still be running, and
        // the caller has to call stopAll().
        for (int i = 0; i < 100; ++i) {
            if (!xdotool("search --class trayer").empty()) {
                return true;
            }
            sleepFor(0.1);
        }
        return false;
    }

    // The arguments pass through the shell as written, so callers give plain words that need no
    // quoting. Errors are discarded, and a search that finds nothing comes back empty.
    std::string xdotool(const std::string& args) const {
        return capture("DISPLAY=" + display + " xdotool " + args + " 2>/dev/null");
    }

    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };

    // Geometry of each visible window with this class name, taken from the KEY=value lines that
    // xdotool prints, one extra process per window.
    std::vector<Rect> windows(const std::string& className) const {
        std::vector<Rect> out;
        std::istringstream ids(xdotool("search --onlyvisible --classname " + className));
        for (std::string id; ids >> id;) {
            std::istringstream geometry(xdotool("getwindowgeometry --shell " + id));
            Rect r;
            for (std::string line; std::getline(geometry, line);) {
                const auto eq = line.find('=');
                if (eq == std::string::npos) {
                    continue;
                }
                const int v = std::atoi(line.c_str() + eq + 1);
                const std::string key = line.substr(0, eq);
                if (key == "X") {
                    r.x = v;
                } else if (key == "Y") {
                    r.y = v;
                } else if (key == "WIDTH") {
                    r.width = v;
                } else if (key == "HEIGHT") {
                    r.height = v;
                }
            }
            // A window that vanished after the search is still added, with all zeros. Both icon()
            // and menuShown() reject that size.
            out.push_back(r);
        }
        return out;
    }

    std::optional<Rect> icon(const std::string& className) const {
        for (const Rect& r : windows(className)) {
            // Icon and menu windows share a class name and are told apart by size alone. The
            // ranges cannot overlap: an icon is at most 64 pixels wide and a menu at least 80.
            if (r.width >= 8 && r.width <= 64 && r.height >= 8 && r.height <= 64) {
                return r;
            }
        }
        return std::nullopt;
    }

    bool menuShown(const std::string& className) const {
        for (const Rect& r : windows(className)) {
            if (r.width >= 80 && r.height >= 16) {
                return true;
            }
        }
        return false;
    }

    // Clicks the app's tray icon and waits for its menu.
    bool openMenu(const std::string& className, int button) const {
        // Each attempt looks the icon up again, in case it has moved, and waits up to ten seconds
        // for it. It then clicks and allows two seconds for the menu. A missing icon ends the
        // search at once; a click without effect is tried up to three times.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::optional<Rect> r;
            for (int i = 0; i < 50 && !(r = icon(className)); ++i) {
                sleepFor(0.2);
            }
            if (!r) {
                return false;
            }
            // Released away from the icon, as since the figures began: the
            // pointer then rests on no row and lights nothing while measured.
            xdotool("mousemove " + std::to_string(r->x + r->width / 2) + " " +
                    std::to_string(r->y + r->height / 2) + " mousedown " + std::to_string(button));
            sleepFor(0.2);
            // This point is near the bottom left of the 1280x1024 screen, while the tray sits at
            // the top right.
            xdotool("mousemove 5 1000");
            sleepFor(0.2);
            xdotool("mouseup " + std::to_string(button));
            for (int i = 0; i < 20; ++i) {
                sleepFor(0.1);
                if (menuShown(className)) {
                    return true;
                }
            }
        }
        return false;
    }

    // The key is sent without naming a window, so it reaches whichever menu is open. The pause
    // lets that menu disappear before anything else is measured.
    void closeMenu() const {
        xdotool("key Escape");
        sleepFor(0.5);
    }

    // The tray is a client of the server and goes first. Either pid may still be -1 after a failed
    // start, which stop() ignores.
    void stopAll() {
        stop(trayer);
        stop(xvfb);
    }
};

// ---- one app run -----------------------------------------------------------

struct AppRun {
    fs::path dir;
    pid_t pid = -1;
    fs::path payload;
    fs::path state;

    // Sets up a private directory tree, writes the first payload and only then spawns the app, so
    // that there is something to read from the beginning. first is a function because the payload
    // must contain the state path, which is decided in here. The struct has no destructor for the
    // clean-up, so each run must be ended with finish().
    AppRun(const Desktop& desktop, const std::string& app, const std::string& name,
           double snapshotEvery, const std::function<json(const fs::path&)>& first) {
        // The process id and the run's name keep simultaneous benches and successive runs apart.
        // Leftovers under the same name are removed before use.
        dir = fs::temp_directory_path() /
              ("hm-desktop-bench-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir);
        state = dir / "cli";
        for (const char* sub : {"config", "state", "runtime", "cli"}) {
            fs::create_directories(dir / sub);
        }
        // The XDG specification demands that the runtime directory be accessible to its owner
        // only.
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        payload = dir / "payload.json";
        writeAtomically(payload, first(state).dump());
        Env env = desktop.env;
        // Home and the XDG directories all point into the run's own tree, which keeps the user's
        // real settings out of the measurement. drawn() later searches the state directory named
        // here.
        env["HOME"] = dir.string();
        env["XDG_CONFIG_HOME"] = (dir / "config").string();
        env["XDG_STATE_HOME"] = (dir / "state").string();
        env["XDG_RUNTIME_DIR"] = (dir / "runtime").string();
        env["HEARTHMILL_CLI_PATH"] = FAKE_HEARTHMILL;
        env["HEARTHMILL_MENUBAR_ENV"] = "production";
        env["FAKE_HEARTHMILL_PAYLOAD"] = payload.string();
        env["FAKE_HEARTHMILL_STATE"] = state.string();
        env["FAKE_HEARTHMILL_AUTOSTART_WRITER"] = "1";
        env["FAKE_HEARTHMILL_SNAPSHOT_EVERY"] = std::to_string(snapshotEvery);
        pid = spawn(app, {}, env);
    }

    void write(const json& p) const { writeAtomically(payload, p.dump()); }

    // Distinct snapshots the app has drawn, as its log counts them.
    long drawn() const {
        // Counts from the start of the run, so callers subtract an earlier count. Every log file
        // is read again on each call; callers therefore take the counts outside the stretch
        // between their two CPU readings.
        long n = 0;
        std::error_code ec;
        for (const auto& f : fs::recursive_directory_iterator(dir / "state", ec)) {
            if (!f.is_regular_file()) {
                continue;
            }
            std::ifstream in(f.path());
            for (std::string line; std::getline(in, line);) {
                // A plain text match, which relies on the log having no space around the colon.
                if (line.find("\"outcome\":\"drawn\"") != std::string::npos) {
                    ++n;
                }
            }
        }
        return n;
    }

    double finish() {
        // The app is stopped and timed first, so the time covers the app alone.
        const double ms = stop(pid);
        // The snapshot writer is not a child of the bench, so it can only be signalled and given a
        // moment to end, not waited for. Without the file the pid stays 0 and no signal is sent,
        // as 0 would address the bench's own process group.
        std::ifstream in(state / "writer.pid");
        long writer = 0;
        in >> writer;
        if (writer > 0) {
            ::kill(static_cast<pid_t>(writer), SIGTERM);
        }
        sleepFor(0.3);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return ms;
    }
};

struct Options {
    double seconds = 20;
    // Empty means that every section runs; otherwise it must equal the section's name.
    std::string only;
    std::string app = HEARTHMILL_MENUBAR;
};

void refreshFigures(const Desktop& desktop, const Options& o, pid_t bare) {
    std::printf("\n== refresh: items change every second, menu closed, %.0f s each ==\n",
                o.seconds);
    std::printf("%7s %12s %9s %12s %16s %14s  %s\n", "items", "ms/refresh", "refreshes",
                "decode ms", "RSS MiB med", "min-max", "first/last third");
    for (int items : {5, 50, 500, 5000}) {
        // A tenth of the items work, but at least one: 5 items give 1 and 5,000 give 500.
        const int working = std::max(1, items / 10);
        AppRun run(
            desktop, o.app, "refresh" + std::to_string(items), 1.0,
            [&](const fs::path& state) { return payloadFor(items, working, 0, state, true); });
        // Done before the measured window, on a payload made the same way as those written later.
        const double decode = decodeMs(payloadFor(items, working, 1, run.state, true).dump());
        // Gives the app time to start and draw, so that start-up work does not count as refresh
        // cost.
        sleepFor(4);
        const long drawnBefore = run.drawn();
        const CpuMark cpuBefore = cpuMark(run.pid);
        const CpuMark bareBefore = cpuMark(bare);
        Samples rss;
        const auto start = Clock::now();
        int turn = 1;
        auto nextWrite = start;
        while (Clock::now() - start < std::chrono::duration<double>(o.seconds)) {
            if (Clock::now() >= nextWrite) {
                run.write(payloadFor(items, working, turn++, run.state, true));
                // The schedule advances from the planned time and not from the current one, so
                // late writes do not add up to a drift. The loop wakes about every quarter second,
                // which is how late a single write may normally be.
                nextWrite += std::chrono::seconds(1);
            }
            rss.add(static_cast<double>(rssKb(run.pid)) / 1024.0);
            sleepFor(0.25);
        }
        // Both CPU readings come before drawn() scans the logs, so the windows close together.
        const double used = cpuSince(run.pid, cpuBefore);
        const double bareUsed = cpuSince(bare, bareBefore);
        const long refreshes = run.drawn() - drawnBefore;
        const auto [first, last] = rss.ends();
        // Total CPU in the window divided by the refreshes drawn: 400 ms over 20 refreshes prints
        // 20.00. Without a refresh it prints 0.00 and avoids the division.
        std::printf("%7d %12.2f %9ld %12.2f %16.1f %7.1f-%-6.1f  %.1f/%.1f%s\n", items,
                    refreshes > 0 ? used * 1000 / static_cast<double>(refreshes) : 0.0, refreshes,
                    decode, rss.median(), rss.min(), rss.max(), first, last,
                    alive(run.pid) ? "" : "  (the app ended)");
        std::printf("        (app CPU %.0f ms in the window; bare tray %.0f ms, RSS %.1f MiB)\n",
                    used * 1000, bareUsed * 1000, static_cast<double>(rssKb(bare)) / 1024.0);
        run.finish();
    }
}

void idleFigures(const Desktop& desktop, const Options& o, pid_t bare) {
    std::printf("\n== idle: 50 agents, menu closed, %.0f s ==\n", o.seconds);
    AppRun run(desktop, o.app, "idle", 5.0,
               [&](const fs::path& state) { return payloadFor(50, 5, 0, state, false); });
    sleepFor(6);
    const CpuMark cpuBefore = cpuMark(run.pid);
    const CpuMark bareBefore = cpuMark(bare);
    Samples rss;
    Samples bareRss;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::duration<double>(o.seconds)) {
        rss.add(static_cast<double>(rssKb(run.pid)) / 1024.0);
        bareRss.add(static_cast<double>(rssKb(bare)) / 1024.0);
        sleepFor(0.5);
    }
    const double used = cpuSince(run.pid, cpuBefore);
    const double bareUsed = cpuSince(bare, bareBefore);
    // The last figure scales the window to a minute: 30 ms in 20 s becomes 90 ms.
    std::printf("CPU: app %.0f ms, bare Qt tray %.0f ms (a minute: app %.1f ms)\n", used * 1000,
                bareUsed * 1000, used * 1000 * 60 / o.seconds);
    std::printf("RSS: app %.1f MiB, bare Qt tray %.1f MiB, app - bare %.1f MiB (goal <= 3)\n",
                rss.median(), bareRss.median(), rss.median() - bareRss.median());
    // The figures above must be taken before this first open, since they stand for an app whose
    // menu has not been shown. The app's menu opens with the left button and the bare tray's
    // context menu with the right one.
    const bool opened = desktop.openMenu("hearthmill-menubar", 1);
    sleepFor(1);
    desktop.closeMenu();
    const bool bareOpened = desktop.openMenu("bench_bare_tray", 3);
    sleepFor(1);
    desktop.closeMenu();
    // Both menus are closed and given time to settle before either process is read, so the two
    // sizes describe the same state.
    sleepFor(2);
    const double app = static_cast<double>(rssKb(run.pid)) / 1024.0;
    const double b = static_cast<double>(rssKb(bare)) / 1024.0;
    std::printf("RSS after one open: app %.1f MiB%s, bare Qt tray %.1f MiB%s, app - bare %.1f "
                "MiB\n",
                app, opened ? "" : " (menu did not open)", b,
                bareOpened ? "" : " (menu did not open)", app - b);
    run.finish();
}

// The app's share of a core with its menu open, and the bare tray's in the
// same window.
double openMenuCpu(const Desktop& desktop, const Options& o, int working, bool& opened, pid_t bare,
                   double& bareShare) {
    // The payload does not change, and the 60 s snapshot interval is longer than the default
    // window. This keeps redraws from dominating the cost of the open menu.
    AppRun run(desktop, o.app, "pulse" + std::to_string(working), 60.0,
               [&](const fs::path& state) { return payloadFor(50, working, 0, state, false); });
    sleepFor(4);
    opened = desktop.openMenu("hearthmill-menubar", 1);
    sleepFor(2);
    const CpuMark before = cpuMark(run.pid);
    const CpuMark bareBefore = cpuMark(bare);
    const auto start = Clock::now();
    sleepFor(o.seconds);
    const double used = cpuSince(run.pid, before);
    // The share is taken from the time that really passed, because a sleep may last longer than
    // asked.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    bareShare = cpuSince(bare, bareBefore) / wall;
    // The menu has to be open at both ends of the window; if it closed in between, the figure is
    // printed with a note.
    opened = opened && desktop.menuShown("hearthmill-menubar");
    desktop.closeMenu();
    run.finish();
    return used / wall;
}

void pulseFigures(const Desktop& desktop, const Options& o, pid_t bare) {
    std::printf("\n== pulse: 50 agents, menu open, %.0f s each ==\n", o.seconds);
    bool pulsingOpen = false;
    bool stillOpen = false;
    double barePulsing = 0;
    double bareStill = 0;
    // Both runs show 50 agents and differ only in how many work, so the gap between the two shares
    // is the cost of the working rows.
    const double pulsing = openMenuCpu(desktop, o, 5, pulsingOpen, bare, barePulsing);
    const double still = openMenuCpu(desktop, o, 0, stillOpen, bare, bareStill);
    std::printf("five agents pulsing: %.2f %% of a core%s; none pulsing: %.2f %%%s (goal <= "
                "0.5 %%)\n",
                pulsing * 100, pulsingOpen ? "" : " (menu not open)", still * 100,
                stillOpen ? "" : " (menu not open)");
    std::printf("        (bare tray in the same windows: %.2f %% and %.2f %%)\n", barePulsing * 100,
                bareStill * 100);
}

struct Crowd {
    // A fraction of one core, which can exceed 1 when several threads are busy.
    double cpuShare = 0;
    Samples rss;
    double termMs = 0;
    bool opened = false;
    bool survived = false;
    long refreshes = 0;
};

Crowd crowdRun(const Desktop& desktop, const Options& o, int agents) {
    Crowd c;
    AppRun run(desktop, o.app, "crowd" + std::to_string(agents), 0.1, [&](const fs::path& state) {
        return payloadFor(agents, agents / 10, 0, state, true);
    });
    sleepFor(5);
    c.opened = desktop.openMenu("hearthmill-menubar", 1);
    sleepFor(1);
    const long drawnBefore = run.drawn();
    const CpuMark before = cpuMark(run.pid);
    const auto start = Clock::now();
    int turn = 1;
    auto next = start;
    auto nextSample = start;
    // Payloads are made ahead: the writer must keep up with 100 ms.
    std::vector<std::string> texts;
    // Ten consecutive turns are enough: neighbouring payloads differ, and at one every 100 ms the
    // cycle repeats after a second.
    for (int i = 0; i < 10; ++i) {
        texts.push_back(payloadFor(agents, agents / 10, i + 1, run.state, true).dump());
    }
    while (Clock::now() - start < std::chrono::duration<double>(o.seconds)) {
        if (Clock::now() >= next) {
            // turn starts at 1, so the order is texts[1] to texts[9], then texts[0], and round
            // again.
            writeAtomically(run.payload, texts[static_cast<std::size_t>(turn++) % texts.size()]);
            next += std::chrono::milliseconds(100);
        }
        if (Clock::now() >= nextSample) {
            c.rss.add(static_cast<double>(rssKb(run.pid)) / 1024.0);
            nextSample += std::chrono::milliseconds(500);
        }
        // A short sleep lets one loop serve both schedules, the 100 ms writes and the 500 ms
        // memory samples, without spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    c.cpuShare =
        (cpuSince(run.pid, before)) / std::chrono::duration<double>(Clock::now() - start).count();
    c.refreshes = run.drawn() - drawnBefore;
    // Must be asked before finish(), which ends the process itself.
    c.survived = alive(run.pid);
    c.termMs = run.finish();
    return c;
}

void crowdFigures(const Desktop& desktop, const Options& o) {
    std::printf("\n== crowd: statuses change every 100 ms, menu open, %.0f s each ==\n", o.seconds);
    for (int agents : {100, 10000}) {
        const Crowd c = crowdRun(desktop, o, agents);
        const auto [first, last] = c.rss.ends();
        std::printf("%6d agents: %.1f %% of a core, %ld refreshes drawn; RSS median %.1f MiB "
                    "(%.1f-%.1f, first/last third %.1f/%.1f); SIGTERM answered in %.0f ms%s%s\n",
                    agents, c.cpuShare * 100, c.refreshes, c.rss.median(), c.rss.min(), c.rss.max(),
                    first, last, c.termMs, c.opened ? "" : " (menu not open)",
                    c.survived ? "" : " (the app had ended)");
    }
}

} // namespace

int main(int argc, char** argv) {
    // Each figure as soon as it is measured, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option counts only if a value follows it. A trailing "--seconds" therefore falls
        // through to the usage text and status 2, as an unknown word does.
        if (a == "--seconds" && i + 1 < argc) {
            o.seconds = std::atof(argv[++i]);
        } else if (a == "--only" && i + 1 < argc) {
            o.only = argv[++i];
        } else if (a == "--app" && i + 1 < argc) {
            o.app = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bench_desktop [--seconds S] [--only refresh|idle|pulse|crowd] "
                         "[--app PATH]\n");
            return 2;
        }
    }
    // A missing tool ends the run with status 0, as a skip and not a failure. A desktop that has
    // its tools but does not come up returns 1 below.
    for (const char* name : {"Xvfb", "trayer", "xdotool"}) {
        if (!tool(name)) {
            std::printf("skipped: needs %s (scripts/setup installs it)\n", name);
            return 0;
        }
    }
    Desktop desktop;
    if (!desktop.start()) {
        std::printf("skipped: the virtual desktop did not start\n");
        desktop.stopAll();
        return 1;
    }
    std::printf("desktop %s (Xvfb + trayer); app %s; windows of %.0f s\n", desktop.display.c_str(),
                o.app.c_str(), o.seconds);
    Env bareEnv = desktop.env;
    bareEnv["HOME"] = fs::temp_directory_path().string();
    // One bare tray serves all sections. In a full run its menu has already been opened once, by
    // the idle section, when the pulse section measures it.
    const pid_t bare = spawn(BARE_TRAY, {}, bareEnv);
    sleepFor(2);
    const auto wanted = [&](const char* name) { return o.only.empty() || o.only == name; };
    if (wanted("refresh")) {
        refreshFigures(desktop, o, bare);
    }
    if (wanted("idle")) {
        idleFigures(desktop, o, bare);
    }
    if (wanted("pulse")) {
        pulseFigures(desktop, o, bare);
    }
    if (wanted("crowd")) {
        crowdFigures(desktop, o);
    }
    // Clients are stopped before the tray and the server they are connected to.
    stop(bare);
    desktop.stopAll();
    return 0;
}
