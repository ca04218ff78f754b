#include "platform/WaylandClipboard.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/ChildSpawn.hpp"
#include "platform/UniqueFd.hpp"

namespace hearthmill::platform {

namespace {

// The text in an unlinked in-memory file, read from its start: the child
// reads it at its own pace and nothing here can block on a full pipe.
UniqueFd textFile(const std::string& text) {
    UniqueFd fd(::memfd_create("hearthmill-copy", MFD_CLOEXEC));
    if (!fd) {
        return fd;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return UniqueFd();
        }
        done += static_cast<std::size_t>(n);
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        return UniqueFd();
    }
    return fd;
}

} // namespace

bool WaylandClipboard::copy(const std::string& text, double timeoutSeconds) {
    return copy(text, "wl-copy", timeoutSeconds);
}

bool WaylandClipboard::copy(const std::string& text, const std::string& program,
                            double timeoutSeconds) {
    const auto executable = detail::findProgram(program);
    if (!executable) {
        return false;
    }
    const UniqueFd input = textFile(text);
    const UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!input || !devNull) {
        return false;
    }
    // Plain text whatever it looks like: left to guess, wl-copy may offer
    // a report of JSON lines as a JSON file.
    const auto spawned = detail::spawnChild(
        *executable, {"--type", "text/plain;charset=utf-8"}, detail::childEnvironment({}),
        detail::PipeStdio{devNull.get(), devNull.get(), input.get()});
    if (spawned.error != 0) {
        return false;
    }
    const auto deadline = detail::Clock::now() + detail::durationFromSeconds(timeoutSeconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(spawned.pid, &status, WNOHANG);
        if (done == spawned.pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (done < 0 || detail::Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    detail::reapLater(spawned.pid);
    return false;
}

} // namespace hearthmill::platform
