#include "platform/BackgroundProcessRunner.hpp"
#include "platform/UniqueFd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/ChildSpawn.hpp"

namespace hearthmill::platform {

namespace {

ProcessRunner::Failure failure(int e) {
    return {detail::launchDiagnostic(e, DiagnosticOperation::cliRun)};
}

// The time limit counts time awake only, as the foreground runner's does: a
// child frozen while the machine slept did not run meanwhile, and is not
// stopped at the resume for it.
double awakeSeconds() {
    return std::chrono::duration<double>(detail::Clock::now().time_since_epoch()).count();
}

timespec timespecFromSeconds(double seconds) {
    const auto d = detail::durationFromSeconds(seconds);
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    return timespec{
        static_cast<time_t>(s.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(d - s).count())};
}

void sleepSeconds(double seconds) {
    timespec ts = timespecFromSeconds(seconds);
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Waits up to `seconds` for the exit; true when the child has exited.
bool waitForExit(pid_t pid, int pidfd, double seconds) {
    const double deadline = awakeSeconds() + seconds;
    for (;;) {
        if (pidfd < 0 && detail::hasExited(pid)) {
            return true;
        }
        const double left = deadline - awakeSeconds();
        if (left <= 0) {
            return false; // an exit would have made the pidfd readable
        }
        if (pidfd < 0) {
            sleepSeconds(std::min(left, 0.01));
            continue;
        }
        const timespec ts = timespecFromSeconds(left);
        pollfd fd{pidfd, POLLIN, 0};
        if (::ppoll(&fd, 1, &ts, nullptr) > 0) {
            return true;
        }
    }
}

// The child's terminal. We hold both sides for the whole run, so the primary
// side never reads as hung up between the child's own opens and closes.
struct Terminal {
    UniqueFd primary;
    UniqueFd secondary;
    std::array<char, 128> name{};
};

// 0 with the terminal open and our side non-blocking, else the error.
int openTerminal(Terminal& terminal) {
    terminal.primary.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int primaryFd = terminal.primary.get();
    if (primaryFd < 0) {
        return errno;
    }
    if (::grantpt(primaryFd) != 0 || ::unlockpt(primaryFd) != 0) {
        return errno;
    }
    if (const int e = ::ptsname_r(primaryFd, terminal.name.data(), terminal.name.size())) {
        return e; // returns the error rather than setting errno
    }
    terminal.secondary.reset(::open(terminal.name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.secondary.get() < 0) {
        return errno;
    }
    const int flags = ::fcntl(primaryFd, F_GETFL);
    if (flags < 0 || ::fcntl(primaryFd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    return 0;
}

// Reads and drops what the terminal holds, a bounded amount per pass; false
// when it reads as hung up with nothing in it.
bool drainTerminal(int primaryFd, short revents,
                   std::array<char, BackgroundProcessRunner::readSize>& buffer) {
    int reads = 0;
    for (; reads < BackgroundProcessRunner::readsPerPass; ++reads) {
        if (::read(primaryFd, buffer.data(), buffer.size()) <= 0) {
            break; // nothing left for now
        }
    }
    // We hold the secondary side, so this is not expected; never spin on a
    // terminal that stays readable with nothing to read.
    return reads != 0 || (revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

enum class Watched { exited, deadline, cancelled };

// One poll over the child's exit, its terminal and the cancellation's
// wake-up, until one of them or the deadline: a quiet child wakes nothing.
Watched watchChild(pid_t pid, int pidfd, int primaryFd, const RunCancellation& cancellation,
                   double deadline) {
    const int wake = cancellation.wakeDescriptor();
    std::array<char, BackgroundProcessRunner::readSize> buffer{};
    bool terminalOpen = true;
    double now = awakeSeconds();
    for (;;) {
        std::array<pollfd, 3> fds{};
        nfds_t n = 0;
        const auto watch = [&](int fd) {
            fds[n] = pollfd{fd, POLLIN, 0};
            return static_cast<int>(n++);
        };
        const int exitIndex = pidfd >= 0 ? watch(pidfd) : -1;
        const int terminalIndex = terminalOpen ? watch(primaryFd) : -1;
        if (wake >= 0) {
            watch(wake);
        }
        double wait = deadline - now;
        if (pidfd < 0 || wake < 0) {
            // something can only be looked at
            wait = std::min(wait, BackgroundProcessRunner::passSeconds);
        }
        const timespec ts = timespecFromSeconds(wait);
        const int ready = ::ppoll(fds.data(), n, &ts, nullptr);
        const auto revents = [&](int index) -> short {
            return ready > 0 && index >= 0 ? fds[static_cast<std::size_t>(index)].revents
                                           : short{0};
        };
        if (exitIndex >= 0 ? revents(exitIndex) != 0 : detail::hasExited(pid)) {
            return Watched::exited;
        }
        if (const short r = revents(terminalIndex); r != 0) {
            terminalOpen = drainTerminal(primaryFd, r, buffer);
        }
        now = awakeSeconds();
        if (now >= deadline) {
            return Watched::deadline;
        }
        if (cancellation.requested()) {
            return Watched::cancelled;
        }
    }
}

// The child leads its own session and group: stop the group, so a
// grandchild it started goes too.
void stopChildGroup(pid_t pid, int pidfd) {
    const pid_t target = ::getpgid(pid) == pid ? -pid : pid;
    ::kill(target, SIGTERM);
    sleepSeconds(BackgroundProcessRunner::killDelay);
    ::kill(target, SIGKILL);
    if (waitForExit(pid, pidfd, BackgroundProcessRunner::lastWait)) {
        detail::reap(pid);
    } else {
        detail::reapLater(pid);
    }
}

} // namespace

ProcessRunner::Result BackgroundProcessRunner::run(const std::string& executable,
                                                   const std::vector<std::string>& arguments,
                                                   const std::string& searchPath, double timeout,
                                                   const RunCancellation& cancellation) {
    Terminal terminal;
    if (const int e = openTerminal(terminal)) {
        return failure(e);
    }
    const int primaryFd = terminal.primary.get();

    const auto env = detail::childEnvironment({{"PATH", searchPath}});
    const auto spawned =
        detail::spawnChild(executable, arguments, env, detail::TerminalStdio{terminal.name.data()});
    if (spawned.error != 0) {
        return failure(spawned.error);
    }
    const pid_t pid = spawned.pid;
    const UniqueFd pidfd(detail::openPidfd(pid));

    const double deadline = awakeSeconds() + timeout;
    const auto watched = watchChild(pid, pidfd.get(), primaryFd, cancellation, deadline);
    if (watched == Watched::exited) {
        ProcessRunner::Outcome outcome;
        outcome.exitCode = detail::reap(pid).value_or(-1);
        return outcome;
    }
    stopChildGroup(pid, pidfd.get());
    ProcessRunner::Outcome outcome;
    outcome.exitCode = -1;
    outcome.timedOut = watched == Watched::deadline;
    return outcome;
}

} // namespace hearthmill::platform
