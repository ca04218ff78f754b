/*
 * Opens a terminal window that runs a command line, by trying a ranked list of emulators until one
 * holds. Candidates pair a program with the words that must come before the command, since
 * emulators disagree on how they take one. The list is built from $TERMINAL, then the current
 * desktop's emulators, then general fallbacks, and open() walks it in that order. A candidate that
 * is not found, fails to spawn or fails soon after its start gives way to the next. Nothing is
 * kept between calls; open() blocks its caller while it watches a started emulator.
 */
#include "platform/TerminalLauncher.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/ChildSpawn.hpp"

namespace hearthmill::platform {

// Matches the exact base name, so a path or a suffixed name falls through to -e, the xterm form.
std::vector<std::string> TerminalLauncher::conventionFor(std::string_view baseName) {
    if (baseName == "gnome-terminal") {
        return {"--"};
    }
    if (baseName == "wezterm") {
        return {"start", "--"};
    }
    if (baseName == "xfce4-terminal" || baseName == "mate-terminal") {
        // Its -e takes one string and splits it again; -x passes the words.
        return {"-x"};
    }
    if (baseName == "kitty" || baseName == "foot") {
        // No option at all: these take the command as their first plain words.
        return {};
    }
    return {"-e"};
}

// The link target decides the convention, but the name as given is what gets launched. If `term`
// is a link to /usr/bin/kitty, the result is program `term` with kitty's empty prefix, where the
// name `term` alone would have given -e.
TerminalLauncher::Candidate TerminalLauncher::fromTerminalVariable(const std::string& program) {
    std::string target = program;
    if (const auto found = detail::findProgram(program)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(found->c_str(), nullptr),
                                                         &std::free);
        // realpath returns null on failure; the path found is then used unresolved.
        target = real ? std::string(real.get()) : *found;
    }
    const auto slash = target.rfind('/');
    const std::string_view baseName = slash == std::string::npos
                                          ? std::string_view(target)
                                          : std::string_view(target).substr(slash + 1);
    // One program name, never split into words: the variable cannot add
    // arguments of its own.
    return {program, conventionFor(baseName)};
}

std::vector<std::string> TerminalLauncher::desktopTerminals(std::string_view currentDesktop) {
    struct Own {
        std::string_view desktop;
        std::vector<std::string> terminals;
    };
    static const Own owns[] = {
        {"GNOME", {"gnome-terminal"}},
        {"Unity", {"gnome-terminal"}},
        {"X-Cinnamon", {"gnome-terminal"}},
        {"Budgie", {"gnome-terminal"}},
        {"KDE", {"konsole"}},
        {"XFCE", {"xfce4-terminal"}},
        {"LXQt", {"qterminal"}},
        {"MATE", {"mate-terminal"}},
        {"sway", {"foot"}},
        {"Hyprland", {"foot", "kitty"}},
    };
    // Names in order of preference, separated by colons.
    std::size_t start = 0;
    // With "ubuntu:GNOME" the first pass takes "ubuntu" (0 to 6), which matches nothing, and the
    // second starts at 7 and finds GNOME. An empty string makes one pass with an empty name and
    // returns no terminals.
    while (start <= currentDesktop.size()) {
        auto end = currentDesktop.find(':', start);
        if (end == std::string_view::npos) {
            end = currentDesktop.size();
        }
        const auto name = currentDesktop.substr(start, end - start);
        // The comparison is case-sensitive, and the first known name wins: terminals of later
        // names are not merged in.
        for (const auto& own : owns) {
            if (name == own.desktop) {
                return own.terminals;
            }
        }
        start = end + 1;
    }
    return {};
}

std::vector<TerminalLauncher::Candidate>
TerminalLauncher::candidates(const std::optional<std::string>& terminalVariable,
                             std::string_view currentDesktop) {
    std::vector<Candidate> list;
    if (terminalVariable && !terminalVariable->empty()) {
        list.push_back(fromTerminalVariable(*terminalVariable));
    }
    // The desktop's own emulator before Debian's alternative, which among
    // several installed ones names whichever has the highest priority.
    for (const auto& name : desktopTerminals(currentDesktop)) {
        list.push_back({name, conventionFor(name)});
    }
    // Debian's alternative follows xterm's -e, whatever emulator it names.
    list.push_back({"x-terminal-emulator", {"-e"}});
    for (const char* name : {"gnome-terminal", "konsole", "xfce4-terminal", "qterminal", "kitty",
                             "alacritty", "foot", "wezterm", "xterm"}) {
        // An emulator already listed keeps its earlier, higher place. Only the program text is
        // compared, so a $TERMINAL given as a full path does not hide the plain name here.
        const bool listed = std::any_of(list.begin(), list.end(),
                                        [&](const Candidate& c) { return c.program == name; });
        if (!listed) {
            list.push_back({name, conventionFor(name)});
        }
    }
    return list;
}

std::vector<TerminalLauncher::Candidate> TerminalLauncher::candidates() {
    const char* terminal = std::getenv("TERMINAL");
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return candidates(terminal != nullptr ? std::optional<std::string>(terminal) : std::nullopt,
                      desktop != nullptr ? std::string_view(desktop) : std::string_view());
}

std::optional<int> TerminalLauncher::open(const std::string& commandLine, double settleSeconds) {
    return open(commandLine, candidates(), settleSeconds);
}

// An empty result means success; notStartedCode means that no candidate held.
std::optional<int> TerminalLauncher::open(const std::string& commandLine,
                                          const std::vector<Candidate>& candidates,
                                          double settleSeconds) {
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) {
        return notStartedCode;
    }
    // After the command, the user's shell keeps the window open for reading.
    const std::string script = commandLine + "; exec \"${SHELL:-/bin/sh}\"";
    const auto environment = detail::childEnvironment({});
    std::optional<int> result = notStartedCode;
    for (const auto& candidate : candidates) {
        const auto executable = detail::findProgram(candidate.program);
        if (!executable) {
            continue;
        }
        // For wezterm the words become start, --, /bin/sh, -c, script. The script stays a single
        // argument, so only /bin/sh interprets its quoting.
        std::vector<std::string> arguments = candidate.prefix;
        arguments.insert(arguments.end(), {"/bin/sh", "-c", script});
        const auto spawned = detail::spawnChild(*executable, arguments, environment,
                                                detail::PipeStdio{devNull, devNull});
        if (spawned.error != 0) {
            continue;
        }
        // An emulator that cannot reach a display exits at once with a failure.
        const auto deadline =
            std::chrono::steady_clock::now() + detail::durationFromSeconds(settleSeconds);
        bool failed = false;
        bool exited = false;
        // Still running at the deadline counts as opened, and so does an early exit with status 0,
        // as from a launcher that hands its window to a server process. A settle time of zero or
        // less skips the watch, so any successful spawn counts.
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(spawned.pid, &status, WNOHANG);
            if (done == spawned.pid) {
                exited = true;
                // Death by a signal is a failure too, not just a non-zero exit code.
                failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Only a child not yet collected is handed over; after a successful waitpid its id may
        // already belong to another process.
        if (!exited) {
            detail::reapLater(spawned.pid);
        }
        if (!failed) {
            result = std::nullopt;
            break;
        }
    }
    ::close(devNull);
    return result;
}

} // namespace hearthmill::platform
