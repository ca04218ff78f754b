/*
 * Runs a child on a pseudo-terminal and returns its exit code, without keeping what it prints.
 * run() opens both terminal sides, spawns the child on the secondary, then alternates between a
 * short wait for its exit and a bounded read that throws the output away. The loop ends on exit,
 * at the deadline or on a cancellation request. In the last two cases the child gets SIGTERM, then
 * SIGKILL, and is reaped here or handed to reapLater().
 */
#include "BackgroundProcessRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "ChildSpawn.hpp"
#include "Clocks.hpp"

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

// nanosleep stores the unslept rest back in ts, so a sleep cut short by a signal resumes for the
// remainder instead of starting over.
void sleepSeconds(double seconds) {
    const auto d = detail::durationFromSeconds(seconds);
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    timespec ts{
        static_cast<time_t>(s.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(d - s).count())};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Waits up to `seconds` for the exit; true when the child has exited.
bool waitForExit(pid_t pid, int pidfd, double seconds) {
    // Fixed once, so a ppoll interrupted by a signal goes round the loop with only the time left,
    // not the full wait again.
    const auto deadline = detail::Clock::now() + detail::durationFromSeconds(seconds);
    for (;;) {
        if (pidfd < 0 && detail::hasExited(pid)) {
            return true;
        }
        const auto now = detail::Clock::now();
        if (now >= deadline) {
            return false; // an exit would have made the pidfd readable
        }
        auto wait = deadline - now;
        if (pidfd < 0) {
            // Without a pidfd nothing wakes this sleep, so it runs in slices of at most 10 ms: 25
            // ms left gives 10, 10 and 5, with hasExited() asked between them. The cap also keeps
            // a tv_sec of 0 correct.
            wait = std::min<detail::Clock::duration>(wait, std::chrono::milliseconds(10));
            const auto ms = std::chrono::duration_cast<std::chrono::nanoseconds>(wait);
            const timespec ts{0, static_cast<long>(ms.count())};
            ::nanosleep(&ts, nullptr);
            continue;
        }
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(wait);
        // tv_nsec must stay below one second, hence the split: 1.5 s becomes 1 and 500000000.
        const timespec ts{
            static_cast<time_t>(s.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(wait - s).count())};
        pollfd fd{pidfd, POLLIN, 0};
        const int r = ::ppoll(&fd, 1, &ts, nullptr);
        if (r > 0) {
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
    // Non-blocking, so the reads below end once the terminal is empty; otherwise a silent child
    // would hold up the deadline and cancellation checks.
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

    const double deadline = uptimeSeconds() + timeout;
    std::array<char, readSize> buffer{};
    double now = 0;
    for (;;) {
        // Exit is tested before the deadline, so a child that ends during the last pass still
        // reports its own code. A cancellation is noticed only after this wait.
        if (waitForExit(pid, pidfd.get(), passSeconds)) {
            ProcessRunner::Outcome outcome;
            outcome.exitCode = detail::reap(pid).value_or(-1);
            return outcome;
        }
        // Emptying the terminal keeps a talkative child from blocking on a full buffer; the cap on
        // reads keeps an endless writer from starving the checks below.
        for (int i = 0; i < readsPerPass; ++i) {
            if (::read(primaryFd, buffer.data(), buffer.size()) <= 0) {
                break; // the bytes are dropped; nothing left for now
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
    // A reaped pid may be reused, so reaping waits until after the SIGKILL.
    sleepSeconds(killDelay);
    ::kill(target, SIGKILL);
    if (waitForExit(pid, pidfd.get(), lastWait)) {
        detail::reap(pid);
    } else {
        detail::reapLater(pid);
    }
    ProcessRunner::Outcome outcome;
    outcome.exitCode = -1;
    // Stays false when a cancellation ended the loop before the deadline; exitCode is -1 either
    // way.
    outcome.timedOut = now >= deadline;
    return outcome;
}

} // namespace hearthmill::platform
