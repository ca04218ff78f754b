#include "platform/TerminalLauncher.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/ChildSpawn.hpp"

namespace hearthmill::platform {

std::vector<std::string> TerminalLauncher::conventionFor(std::string_view baseName) {
    if (baseName == "gnome-terminal") {
        return {"--"};
    }
    if (baseName == "wezterm") {
        return {"start", "--"};
    }
    if (baseName == "xfce4-terminal") {
        // Its -e takes one string and splits it again; -x passes the words.
        return {"-x"};
    }
    if (baseName == "kitty" || baseName == "foot") {
        return {};
    }
    return {"-e"};
}

TerminalLauncher::Candidate TerminalLauncher::fromTerminalVariable(const std::string& program) {
    std::string target = program;
    if (const auto found = detail::findProgram(program)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(found->c_str(), nullptr),
                                                         &std::free);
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

std::vector<TerminalLauncher::Candidate>
TerminalLauncher::candidates(const std::optional<std::string>& terminalVariable) {
    std::vector<Candidate> list;
    if (terminalVariable && !terminalVariable->empty()) {
        list.push_back(fromTerminalVariable(*terminalVariable));
    }
    // Debian's alternative follows xterm's -e, whatever emulator it names.
    list.push_back({"x-terminal-emulator", {"-e"}});
    for (const char* name : {"gnome-terminal", "konsole", "xfce4-terminal", "kitty", "alacritty",
                             "foot", "wezterm", "xterm"}) {
        list.push_back({name, conventionFor(name)});
    }
    return list;
}

std::vector<TerminalLauncher::Candidate> TerminalLauncher::candidates() {
    const char* terminal = std::getenv("TERMINAL");
    return candidates(terminal != nullptr ? std::optional<std::string>(terminal) : std::nullopt);
}

std::optional<int> TerminalLauncher::open(const std::string& commandLine, double settleSeconds) {
    return open(commandLine, candidates(), settleSeconds);
}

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
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(spawned.pid, &status, WNOHANG);
            if (done == spawned.pid) {
                exited = true;
                failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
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
