#include "platform/ProcessRunner.hpp"
#include "platform/UniqueFd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "core/Utf8.hpp"
#include "platform/ChildSpawn.hpp"

namespace hearthmill::platform {

namespace {

using detail::Clock;

// The final drain after the exit reads only what is already buffered, and
// stops after this long in case a descendant that inherited the pipe keeps
// writing.
constexpr auto finalDrainLimit = std::chrono::milliseconds(50);
// Without a pidfd the exit is noticed by polling this often.
constexpr auto exitPollInterval = std::chrono::milliseconds(10);

// One stream's bytes, at most outputCap of them. Standard output keeps its
// head (the payload is all or nothing); standard error keeps its tail, where
// the CLI puts its failure envelope. Everything is read and appended on the
// runner's own thread (one poll loop), so no lock is needed.
struct StreamBuffer {
    enum class Keep { head, tail };

    explicit StreamBuffer(Keep kept) : keep(kept) {}

    Keep keep;
    std::string bytes;
    bool capped = false;
    // Tail only: once full, the buffer is a ring and the oldest byte is here.
    std::size_t oldest = 0;

    void append(const char* data, std::size_t n) {
        const std::size_t cap = ProcessRunner::outputCap;
        const std::size_t room = cap - bytes.size();
        if (n <= room) {
            if (bytes.size() + n > bytes.capacity() && bytes.capacity() * 2 > cap) {
                bytes.reserve(cap); // no doubling past the cap
            }
            bytes.append(data, n);
            return;
        }
        switch (keep) {
        case Keep::head:
            if (!capped) {
                bytes.append(data, room);
                capped = true;
            }
            return; // the rest is drained and dropped
        case Keep::tail:
            capped = true;
            bytes.append(data, room);
            data += room;
            n -= room;
            if (n >= cap) {
                data += n - cap;
                n = cap;
            }
            // Overwrite the oldest bytes, wrapping around the end.
            while (n > 0) {
                const std::size_t piece = std::min(n, cap - oldest);
                bytes.replace(oldest, piece, data, piece);
                oldest = (oldest + piece) % cap;
                data += piece;
                n -= piece;
            }
            return;
        }
    }

    // The kept bytes in the order they were written.
    std::string take() {
        std::rotate(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(oldest),
                    bytes.end());
        oldest = 0;
        return std::move(bytes);
    }
};

// A pipe's read end with the buffer it fills.
struct Stream {
    explicit Stream(StreamBuffer::Keep keep) : buffer(keep) {}

    UniqueFd fd;
    StreamBuffer buffer;

    // One read; closes the pipe at end of file or on an error.
    // Returns false when nothing was available.
    bool readOnce(std::array<char, 65536>& chunk) {
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
            if (n > 0) {
                buffer.append(chunk.data(), static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                return false;
            }
            fd.reset();
            return false;
        }
    }
};

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd = UniqueFd(fds[0]);
    writeEnd = UniqueFd(fds[1]);
    // Only our end is non-blocking; the child's end stays as a child expects.
    const int flags = ::fcntl(readEnd.get(), F_GETFL);
    return flags >= 0 && ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

timespec timespecFrom(Clock::duration d) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
    return timespec{static_cast<time_t>(s.count()), static_cast<long>(ns.count())};
}

class Run {
  public:
    Run(pid_t pid, UniqueFd out, UniqueFd err)
        : pid_(pid), pidfd_(detail::openPidfd(pid)), out_(StreamBuffer::Keep::head),
          err_(StreamBuffer::Keep::tail) {
        out_.fd = std::move(out);
        err_.fd = std::move(err);
    }

    enum class Pumped { exited, deadline, stopped };

    // Drains both pipes until the child exits, `deadline` passes or `stop` is
    // requested. No busy waiting: one ppoll over the pipes, the pidfd and the
    // stop's descriptor.
    Pumped pumpUntil(Clock::time_point deadline, const RunStop* stop) {
        for (;;) {
            if (stop != nullptr && stop->requested()) {
                return Pumped::stopped;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                return Pumped::deadline;
            }
            PollSet poll = pollSet(deadline - now, stop);
            const timespec ts = timespecFrom(poll.wait);
            const int r = ::ppoll(poll.fds.data(), poll.count, &ts, nullptr);
            if (r < 0) {
                if (errno != EINTR) {
                    sleepBriefly(); // not expected; never spin
                }
                continue;
            }
            // Output first, so bytes written just before the exit are kept.
            if (poll.ready(poll.outIndex)) {
                out_.readOnce(chunk_);
            }
            if (poll.ready(poll.errIndex)) {
                err_.readOnce(chunk_);
            }
            if (pidfd_ ? poll.ready(poll.exitIndex) : detail::hasExited(pid_)) {
                return Pumped::exited;
            }
        }
    }

    // Asks the child to end, then makes it: true once it has exited. A stop
    // requested meanwhile shortens the graces.
    bool terminate(const RunStop* stop, bool& stopped) {
        for (const int sig : {SIGTERM, SIGKILL}) {
            signal(sig);
            if (exitsWithin(stopped ? ProcessRunner::stopGrace : ProcessRunner::terminationGrace,
                            stop, stopped)) {
                return true;
            }
        }
        return false;
    }

    // After a signal: true when the child exits within `seconds`. A stop
    // requested meanwhile cuts the wait to `stopGrace`.
    bool exitsWithin(double seconds, const RunStop* stop, bool& stopped) {
        const auto deadline = Clock::now() + detail::durationFromSeconds(seconds);
        auto pumped = pumpUntil(deadline, stopped ? nullptr : stop);
        if (pumped == Pumped::stopped) {
            stopped = true;
            const auto shorter =
                Clock::now() + detail::durationFromSeconds(ProcessRunner::stopGrace);
            pumped = pumpUntil(std::min(deadline, shorter), nullptr);
        }
        return pumped == Pumped::exited;
    }

    // What the pipes still hold after the exit. A descendant may keep them
    // open (and even keep writing): read only what is there, briefly.
    void finalDrain() {
        const auto stop = Clock::now() + finalDrainLimit;
        for (Stream* s : {&out_, &err_}) {
            while (s->fd && Clock::now() < stop && s->readOnce(chunk_)) {
            }
            s->fd.reset();
        }
    }

    void signal(int sig) const { ::kill(pid_, sig); }

    pid_t pid() const { return pid_; }
    StreamBuffer& out() { return out_.buffer; }
    StreamBuffer& err() { return err_.buffer; }

  private:
    // One ppoll's descriptors: the open pipes, the pidfd and the stop's
    // descriptor, each index -1 when not watched.
    struct PollSet {
        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        int outIndex = -1;
        int errIndex = -1;
        int exitIndex = -1;
        Clock::duration wait{};

        int watch(int fd) {
            fds[count] = pollfd{fd, POLLIN, 0};
            return static_cast<int>(count++);
        }
        bool ready(int index) const {
            return index >= 0 && fds[static_cast<std::size_t>(index)].revents != 0;
        }
    };

    // Without a descriptor to wake it, the wait is cut to look again.
    PollSet pollSet(Clock::duration wait, const RunStop* stop) const {
        PollSet poll;
        poll.wait = wait;
        if (out_.fd) {
            poll.outIndex = poll.watch(out_.fd.get());
        }
        if (err_.fd) {
            poll.errIndex = poll.watch(err_.fd.get());
        }
        if (pidfd_) {
            poll.exitIndex = poll.watch(pidfd_.get());
        } else {
            poll.wait = std::min<Clock::duration>(poll.wait, exitPollInterval);
        }
        if (stop != nullptr && stop->descriptor() >= 0) {
            poll.watch(stop->descriptor()); // checked at the top
        } else if (stop != nullptr) {
            poll.wait = std::min<Clock::duration>(poll.wait, exitPollInterval);
        }
        return poll;
    }

    static void sleepBriefly() {
        const timespec ts{0, 1'000'000};
        ::nanosleep(&ts, nullptr);
    }

    pid_t pid_;
    UniqueFd pidfd_;
    Stream out_;
    Stream err_;
    // Not zeroed: a run touches only the pages its output fills, where
    // clearing it faulted in all sixteen.
    std::array<char, 65536> chunk_;
};

} // namespace

ProcessRunner::Result ProcessRunner::run(const std::string& executable,
                                         const std::vector<std::string>& arguments,
                                         const std::string& searchPath, double timeout,
                                         const std::map<std::string, std::string>& environment,
                                         const RunStop* stop) {
    const auto failure = [](int e) {
        return Failure{detail::launchDiagnostic(e, DiagnosticOperation::menuPoll)};
    };

    std::vector<std::pair<std::string, std::string>> overrides(environment.begin(),
                                                               environment.end());
    overrides.emplace_back("PATH", searchPath);
    overrides.emplace_back("HEARTHMILL_NATIVE_DIAGNOSTICS", "1");
    const auto env = detail::childEnvironment(overrides);

    UniqueFd outRead;
    UniqueFd outWrite;
    UniqueFd errRead;
    UniqueFd errWrite;
    if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) {
        return failure(errno);
    }

    const auto start = Clock::now();
    const auto spawned = detail::spawnChild(executable, arguments, env,
                                            detail::PipeStdio{outWrite.get(), errWrite.get()});
    if (spawned.error != 0) {
        return failure(spawned.error);
    }
    // Only the child may hold the write ends, or the pipes never see EOF.
    outWrite.reset();
    errWrite.reset();

    auto run = std::make_unique<Run>(spawned.pid, std::move(outRead), std::move(errRead));
    const auto first = run->pumpUntil(start + detail::durationFromSeconds(timeout), stop);
    const bool timedOut = first == Run::Pumped::deadline;
    bool stopped = first == Run::Pumped::stopped;
    const bool exited = first == Run::Pumped::exited || run->terminate(stop, stopped);
    run->finalDrain();

    std::optional<std::int32_t> status;
    if (exited) {
        status = detail::reap(run->pid());
    } else {
        detail::reapLater(run->pid());
    }

    Outcome outcome;
    outcome.stdoutCapped = run->out().capped;
    if (!outcome.stdoutCapped) {
        outcome.stdoutText = repairUtf8InPlace(run->out().take());
    }
    outcome.stderrText = repairUtf8InPlace(run->err().take());
    outcome.timedOut = timedOut;
    // A child someone else reaped (SIGCHLD ignored) has no status to report.
    outcome.exitCode = timedOut || stopped ? -1 : status.value_or(-1);
    return outcome;
}

void keepChildExitStatuses() {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        ::sigaction(SIGCHLD, &defaults, nullptr);
    }
}

} // namespace hearthmill::platform
