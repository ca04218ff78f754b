#include "platform/BackgroundProcessRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include "platform/ChildSpawn.hpp"
#include "platform/Clocks.hpp"

namespace hearthmill::platform {

namespace {

// Closes its descriptor when released.
class FileHandle {
  public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

ProcessRunner::Failure failure(int e) {
    return {detail::launchDiagnostic(e, DiagnosticOperation::cliRun)};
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
    const double deadline = uptimeSeconds() + seconds;
    for (;;) {
        if (pidfd < 0 && detail::hasExited(pid)) {
            return true;
        }
        const double left = deadline - uptimeSeconds();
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

} // namespace

ProcessRunner::Result BackgroundProcessRunner::run(const std::string& executable,
                                                   const std::vector<std::string>& arguments,
                                                   const std::string& searchPath, double timeout,
                                                   const RunCancellation& cancellation) {
    const int primaryFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (primaryFd < 0) {
        return failure(errno);
    }
    const FileHandle primary(primaryFd);
    std::array<char, 128> name{};
    if (::grantpt(primaryFd) != 0 || ::unlockpt(primaryFd) != 0) {
        return failure(errno);
    }
    if (const int e = ::ptsname_r(primaryFd, name.data(), name.size())) {
        return failure(e); // returns the error rather than setting errno
    }
    // Held open by us for the whole run, so the primary side never reads as
    // hung up between the child's own opens and closes.
    const FileHandle secondary(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (secondary.get() < 0) {
        return failure(errno);
    }
    const int flags = ::fcntl(primaryFd, F_GETFL);
    if (flags < 0 || ::fcntl(primaryFd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return failure(errno);
    }

    const auto env = detail::childEnvironment({{"PATH", searchPath}});
    const auto spawned =
        detail::spawnChild(executable, arguments, env, detail::TerminalStdio{name.data()});
    if (spawned.error != 0) {
        return failure(spawned.error);
    }
    const pid_t pid = spawned.pid;
    const FileHandle pidfd(detail::openPidfd(pid));

    // One poll over the child's exit, its terminal and the cancellation's
    // wake-up, until the deadline: a quiet child wakes nothing.
    const int wake = cancellation.wakeDescriptor();
    const double deadline = uptimeSeconds() + timeout;
    std::array<char, readSize> buffer{};
    bool terminalOpen = true;
    double now = uptimeSeconds();
    for (;;) {
        std::array<pollfd, 3> fds{};
        nfds_t n = 0;
        const auto watch = [&](int fd) {
            fds[n] = pollfd{fd, POLLIN, 0};
            return static_cast<int>(n++);
        };
        const int exitIndex = pidfd.get() >= 0 ? watch(pidfd.get()) : -1;
        const int terminalIndex = terminalOpen ? watch(primaryFd) : -1;
        if (wake >= 0) {
            watch(wake);
        }
        double wait = deadline - now;
        if (pidfd.get() < 0 || wake < 0) {
            wait = std::min(wait, passSeconds); // something can only be looked at
        }
        const timespec ts = timespecFromSeconds(wait);
        const int ready = ::ppoll(fds.data(), n, &ts, nullptr);
        const auto revents = [&](int index) -> short {
            return ready > 0 && index >= 0 ? fds[static_cast<std::size_t>(index)].revents : 0;
        };
        if (exitIndex >= 0 ? revents(exitIndex) != 0 : detail::hasExited(pid)) {
            ProcessRunner::Outcome outcome;
            outcome.exitCode = detail::reap(pid).value_or(-1);
            return outcome;
        }
        if (const short r = revents(terminalIndex); r != 0) {
            int reads = 0;
            for (; reads < readsPerPass; ++reads) {
                if (::read(primaryFd, buffer.data(), buffer.size()) <= 0) {
                    break; // the bytes are dropped; nothing left for now
                }
            }
            // We hold the secondary side, so this is not expected; never
            // spin on a terminal that stays readable with nothing to read.
            if (reads == 0 && (r & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                terminalOpen = false;
            }
        }
        now = uptimeSeconds();
        if (now >= deadline || cancellation.requested()) {
            break;
        }
    }

    // The child leads its own session and group: stop the group, so a
    // grandchild it started goes too.
    const pid_t target = ::getpgid(pid) == pid ? -pid : pid;
    ::kill(target, SIGTERM);
    sleepSeconds(killDelay);
    ::kill(target, SIGKILL);
    if (waitForExit(pid, pidfd.get(), lastWait)) {
        detail::reap(pid);
    } else {
        detail::reapLater(pid);
    }
    ProcessRunner::Outcome outcome;
    outcome.exitCode = -1;
    outcome.timedOut = now >= deadline;
    return outcome;
}

} // namespace hearthmill::platform
