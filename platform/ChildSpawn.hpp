#pragma once

// Pieces the two process runners share: the child's environment, the spawn
// itself (posix_spawn only: fork() would copy the whole app), waiting for
// the exit through a pidfd, and reaping.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/ClientDiagnostic.hpp"

namespace hearthmill::platform::detail {

using Clock = std::chrono::steady_clock;

// NAME=value entries: this process's environment, then each override in
// order, a later entry replacing an earlier one of the same name.
std::vector<std::string>
childEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides);

// Standard output and error to two pipe write ends; standard input from
// `stdinFd` when it is set, else /dev/null.
struct PipeStdio {
    int stdoutFd = -1;
    int stderrFd = -1;
    int stdinFd = -1;
};

// All three on the terminal at `path`; the child leads a new session, so
// opening the terminal makes it the child's controlling terminal.
struct TerminalStdio {
    std::string path;
};

using ChildStdio = std::variant<PipeStdio, TerminalStdio>;

// The child's pid, or the errno of the failed launch.
struct Spawned {
    pid_t pid = -1;
    int error = 0;
};

// No descriptor of this process but the three standard ones reaches the
// child, and the signal mask and dispositions start clean (a worker thread
// may block SIGTERM).
Spawned spawnChild(const std::string& executable, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const ChildStdio& stdio);

// The executable for a program name: itself when it holds a slash, else the
// first executable match on this process's PATH.
std::optional<std::string> findProgram(const std::string& program);

// A launch or setup error (a POSIX errno) as a diagnostic record.
ClientDiagnostic launchDiagnostic(int errnoValue, DiagnosticOperation operation);

// A descriptor that becomes readable when the child exits, or -1 when the
// kernel has none (then waiting falls back to short polls).
int openPidfd(pid_t pid);

// Whether the child has exited (not reaped).
bool hasExited(pid_t pid);

// The exit status as the runners report it: the exit code, or the signal
// number for a child killed by a signal.
std::int32_t terminationStatus(int waitStatus);

// Reaps an exited child and returns its termination status; nullopt when
// someone else reaped it.
std::optional<std::int32_t> reap(pid_t pid);

// A child that did not die even after SIGKILL (stuck in the kernel) is reaped
// by a detached thread, so no zombie outlives it.
void reapLater(pid_t pid);

// Seconds as a clock duration, clamped so a huge or NaN limit cannot overflow.
Clock::duration durationFromSeconds(double seconds);

} // namespace hearthmill::platform::detail
