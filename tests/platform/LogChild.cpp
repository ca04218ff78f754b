// A separate process for the client-log tests: holds the log folder's lock,
// appends lines in a loop, or writes through the log after dropping root.

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ClientLog.hpp"
#include "platform/ClientLogFiles.hpp"

using namespace hearthmill;

namespace {

// Holds an exclusive lock on write.lock until standard input ends, so the parent frees it by
// closing its end of the pipe. The descriptor is never closed by hand; process exit closes it and
// drops the lock.
int hold(const std::string& dir) {
    const int fd = ::open((dir + "/write.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        return 2;
    }
    std::printf("locked\n");
    // Standard output to a pipe is fully buffered. Without the flush, a parent waiting for this
    // line would get nothing while the loop below blocks.
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

// Appends `count` lines and lists in `results` the ones reported written.
int append(const std::string& dir, const std::string& file, const std::string& tag, int count,
           const std::string& results) {
    FILE* out = std::fopen(results.c_str(), "w");
    if (!out) {
        return 2;
    }
    const std::string padding(200, 'x');
    for (int i = 0; i < count; ++i) {
        // Tag and number make each line unique within a run, so a reader of the log can match it
        // with its entry in the results.
        const std::string line = tag + " " + std::to_string(i) + " " + padding + "\n";
        // A result that tests false means the line was written. Failed lines are left out of the
        // results, and the loop goes on.
        if (!platform::appendLogBytes(dir, file, line, std::int64_t{1} << 40)) {
            std::fprintf(out, "%s %d\n", tag.c_str(), i);
        }
    }
    std::fclose(out);
    return 0;
}

// Root ignores permission bits, so become nobody before meeting them.
int unprivilegedLog(const std::string& dir) {
    if (::geteuid() == 0) {
        const gid_t nobodyGroup = 65534;
        // The user id goes last, because setgroups and setgid need the root rights that setuid
        // gives up. Replacing the supplementary groups matters too, since root's could still grant
        // access.
        if (::setgroups(1, &nobodyGroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return 3;
        }
    }
    ClientLog log(dir, "1.0.0", "production", ClientLog::defaultMaxBytes,
                  platform::realClientLogOperations());
    const Instant now = instantFromClock(std::chrono::system_clock::now());
    log.record({DiagnosticOperation::menuPoll, DiagnosticOutcome::failed, "exit", "3", {}, {}},
               "req", now);
    log.recordRefresh(
        {DiagnosticOperation::menuPoll, DiagnosticOutcome::failed, "exit", "3", {}, {}}, "req",
        PollTrigger::timer, 5, std::nullopt, std::nullopt, now);
    const auto failure = log.writeFailure();
    // The order of the output is fixed: the count of lost writes, the failure summary or none,
    // then the support summary.
    std::printf("%lld\n%s\n%s\n", static_cast<long long>(log.lostWrites()),
                failure ? failure->summary().c_str() : "none", log.supportSummary().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && argc == 3) {
        return hold(argv[2]);
    }
    // Seven counts the program name, the mode and its five operands.
    if (mode == "append" && argc == 7) {
        return append(argv[2], argv[3], argv[4], std::atoi(argv[5]), argv[6]);
    }
    if (mode == "unprivileged-log" && argc == 3) {
        return unprivilegedLog(argv[2]);
    }
    std::fprintf(stderr, "usage: log-child hold DIR | append DIR FILE TAG COUNT RESULTS | "
                         "unprivileged-log DIR\n");
    // Differs from the 2 and 3 that the modes return, so a wrong call can be told from a failed
    // one.
    return 64;
}
