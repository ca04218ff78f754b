/*
 * Builds a child's environment and launch settings, starts it with posix_spawn, and collects its
 * exit. findProgram and childEnvironment prepare inputs for spawnChild, which returns either a pid
 * or an errno value instead of throwing. A started child stays a zombie after exit until reap or
 * reapLater collects it; hasExited only looks, so it can be asked before reaping. No state is kept
 * here between calls, so the pid is all that links the steps.
 */
#include "platform/ChildSpawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "core/PlatformError.hpp"

extern char** environ;

namespace hearthmill::platform::detail {

namespace {

// "PATH=/bin" gives "PATH"; an entry without '=' gives the whole entry, since substr accepts npos
// as a length. The view points into the caller's string.
std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// Destroys the action list only if its init succeeded. Copying is disabled because two owners
// would destroy the same list twice.
class FileActions {
  public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class Attributes {
  public:
    Attributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
    ~Attributes() {
        if (ok_) {
            posix_spawnattr_destroy(&attr_);
        }
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

int addStdio(posix_spawn_file_actions_t* fa, const PipeStdio& pipes) {
    // The child performs these actions in order, so stdoutFd must not be 0, nor stderrFd 0 or 1:
    // an earlier step would already have replaced it.
    if (int e = pipes.stdinFd >= 0
                    ? posix_spawn_file_actions_adddup2(fa, pipes.stdinFd, 0)
                    : posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0)) {
        return e;
    }
    if (int e = posix_spawn_file_actions_adddup2(fa, pipes.stdoutFd, 1)) {
        return e;
    }
    return posix_spawn_file_actions_adddup2(fa, pipes.stderrFd, 2);
}

int addStdio(posix_spawn_file_actions_t* fa, const TerminalStdio& terminal) {
    // Opened after setsid() and without O_NOCTTY: the terminal becomes the
    // session's controlling terminal.
    if (int e = posix_spawn_file_actions_addopen(fa, 0, terminal.path.c_str(), O_RDWR, 0)) {
        return e;
    }
    if (int e = posix_spawn_file_actions_adddup2(fa, 0, 1)) {
        return e;
    }
    return posix_spawn_file_actions_adddup2(fa, 0, 2);
}

} // namespace

std::optional<std::string> findProgram(const std::string& program) {
    if (program.empty()) {
        return std::nullopt;
    }
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0 ? std::optional(program) : std::nullopt;
    }
    const char* pathEnv = std::getenv("PATH");
    const std::string path = pathEnv != nullptr ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // With "/a:/b" (size 5), start goes 0, 3, 6 and the loop ends. Since end becomes path.size()
    // at the last entry, start always passes the size.
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string dir = path.substr(start, end - start);
        // An empty entry, as in "/a::/b", is skipped rather than taken as the current directory. A
        // PATH that is set but empty therefore finds nothing; the default list serves only an
        // unset one.
        if (!dir.empty()) {
            std::string candidate = dir;
            candidate.append("/").append(program);
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string>
childEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        entries.emplace_back(*e);
    }
    for (const auto& entry : overrides) {
        const std::string& name = entry.first; // clang 14 cannot capture a structured binding
        // Whole names are compared, so overriding PATH leaves PATH_EXTRA alone. Every earlier
        // entry of that name goes, including duplicates inherited from the environment.
        std::erase_if(entries, [&](const std::string& e) { return nameOf(e) == name; });
        entries.push_back(name + "=" + entry.second);
    }
    return entries;
}

Spawned spawnChild(const std::string& executable, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const ChildStdio& stdio) {
    FileActions actions;
    Attributes attributes;
    if (!actions.ok() || !attributes.ok()) {
        return {-1, ENOMEM};
    }
    const bool newSession = std::holds_alternative<TerminalStdio>(stdio);
    if (int e = std::visit([&](const auto& s) { return addStdio(actions.get(), s); }, stdio)) {
        return {-1, e};
    }
#if defined(__GLIBC__)
    // Must follow the stdio actions: the pipe ends have to be open when they are copied onto 0 to
    // 2, and are closed here afterwards.
    if (int e = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)) {
        return {-1, e};
    }
#endif
    // Without these two flags, posix_spawn ignores the mask and the default set given below.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    if (newSession) {
        flags |= POSIX_SPAWN_SETSID;
    }
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (int e = posix_spawnattr_setflags(attributes.get(), flags)) {
        return {-1, e};
    }
    posix_spawnattr_setsigmask(attributes.get(), &empty);
    // exec resets caught signals by itself but keeps ignored ones ignored, so they are put back to
    // default here.
    posix_spawnattr_setsigdefault(attributes.get(), &all);

    std::vector<char*> argv;
    // Room for the executable as argv[0] and the closing null: three arguments take five slots.
    // The pointers borrow from the caller's strings, which must stay unchanged until posix_spawn
    // returns.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const auto& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn (not posix_spawnp): the executable is a path, never searched.
    if (int e = posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(), argv.data(),
                            envp.data())) {
        return {-1, e};
    }
    return {pid, 0};
}

ClientDiagnostic launchDiagnostic(int errnoValue, DiagnosticOperation operation) {
    return ClientDiagnostic::system(PlatformError::posix(errnoValue), operation);
}

// The caller owns the returned descriptor and must close it. Call this before the child is reaped,
// while the pid still belongs to it.
int openPidfd(pid_t pid) {
#if defined(SYS_pidfd_open)
    // Not <sys/pidfd.h>: glibc 2.36's header lacks extern "C" for C++.
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        // Not inherited by later children: pidfd_open sets O_CLOEXEC itself.
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

bool hasExited(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the exit status for reap. With WNOHANG, a child still running gives success
    // and leaves si_pid at 0, hence the comparison below.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        // ECHILD means there is no such child left to wait for, which counts as exited; other
        // errors count as still running.
        return errno == ECHILD;
    }
    return info.si_pid == pid;
}

// Exit code 9 and death by SIGKILL both give 9, so the result alone cannot tell them apart.
std::int32_t terminationStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return WTERMSIG(waitStatus);
    }
    return -1;
}

std::optional<std::int32_t> reap(pid_t pid) {
    int status = 0;
    for (;;) {
        // Without WNOHANG this blocks until the child ends, so a caller that must not stall checks
        // hasExited first.
        const pid_t r = waitpid(pid, &status, 0);
        if (r == pid) {
            return terminationStatus(status);
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return std::nullopt;
    }
}

void reapLater(pid_t pid) {
    std::thread([pid] { reap(pid); }).detach();
}

Clock::duration durationFromSeconds(double seconds) {
    // NaN needs its own test: it compares false with everything, so it would pass both the zero
    // check and std::min and reach the cast.
    if (std::isnan(seconds) || seconds <= 0) {
        return Clock::duration::zero();
    }
    // About 30 years: effectively no limit, far from overflow.
    const double capped = std::min(seconds, 1e9);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(capped));
}

} // namespace hearthmill::platform::detail
