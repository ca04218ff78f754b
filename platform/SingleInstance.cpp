#include "platform/SingleInstance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hearthmill::platform {

namespace {

std::optional<sockaddr_un> socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below includes the terminating zero, so a path exactly as long as sun_path is
    // refused too.
    if (path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// "<name>.socket" when its path fits a socket address; otherwise a short
// name from a hash of the whole name, so a long environment id still hears
// the later launches. The lock keeps the full name: it alone decides.
std::string socketPathFor(const std::string& directory, const std::string& name) {
    std::string path = directory + "/" + name + ".socket";
    if (path.size() < sizeof(sockaddr_un{}.sun_path)) {
        return path;
    }
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return directory + "/" + name.substr(0, 18) + "-" + digits + ".socket";
}

int listenAt(const std::string& path) {
    const auto address = socketAddress(path);
    if (!address) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    // Whoever made the old socket no longer holds the lock: it is stale.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::optional<std::string> SingleInstance::runtimeDirectory() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    struct stat info {};
    // The mask covers the group and other bits: mode 0700 passes, while 0750 leaves 0050 and is
    // refused.
    if (::stat(value, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 0077) != 0) {
        return std::nullopt;
    }
    return std::string(value);
}

SingleInstance::Claim SingleInstance::claim(const std::string& directory, const std::string& name) {
    const std::string base = directory + "/" + name;
    const int lockFd =
        ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        return {};
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(lockFd);
        return {held ? Status::running : Status::unguarded, nullptr};
    }
    const std::string socketPath = socketPathFor(directory, name);
    const int listenFd = listenAt(socketPath);
    return {Status::first,
            std::unique_ptr<SingleInstance>(new SingleInstance(lockFd, listenFd, socketPath))};
}

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left));
}

// Connects the non-blocking socket by the deadline. A blocking connect to a
// full queue waits until the holder accepts, which a stopped holder never
// does; a full queue, or a holder that has not bound its socket yet, may
// clear up within the time left.
bool connectBy(int fd, const sockaddr_un& address, Clock::time_point deadline) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return true;
        }
        const int error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int soError = 0;
            socklen_t size = sizeof soError;
            // Writable only means that the attempt has finished; SO_ERROR tells whether it
            // succeeded.
            return ::poll(&p, 1, millisecondsLeft(deadline)) > 0 &&
                   ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) == 0 && soError == 0;
        }
        const bool mayPass =
            error == EAGAIN || error == ECONNREFUSED || error == ENOENT || error == EINTR;
        // The time is checked after an attempt, so even a zero timeout gets one try. The poll
        // below watches no descriptor and is just a pause, at most 20 ms and shorter near the
        // deadline.
        if (!mayPass || millisecondsLeft(deadline) == 0) {
            return false;
        }
        ::poll(nullptr, 0, std::min(20, millisecondsLeft(deadline)));
    }
}

// The holder took the request: it accepted the connection and closed it, so
// the stream ends by the deadline.
bool endsBy(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        // An orderly end and a reset both count as taken. A byte that arrives instead is discarded
        // and the wait goes on.
        if (n <= 0) {
            return n == 0 || errno == ECONNRESET;
        }
    }
}

} // namespace

bool SingleInstance::askToOpenMenu(const std::string& directory, const std::string& name,
                                   double timeoutSeconds) {
    const auto address = socketAddress(socketPathFor(directory, name));
    if (!address) {
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    const bool taken = connectBy(fd, *address, deadline) && endsBy(fd, deadline);
    ::close(fd);
    return taken;
}

SingleInstance::SingleInstance(int lockFd, int listenFd, std::string socketPath)
    : lockFd_(lockFd), listenFd_(listenFd), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    // The socket path is removed while the lock is still held. Were the lock released first, a new
    // holder could bind its socket there and lose it to this unlink.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    ::close(lockFd_);
}

bool SingleInstance::acceptRequest() {
    if (listenFd_ < 0) {
        return false;
    }
    // The listening socket is non-blocking, so this returns at once with an error when no
    // connection waits.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The folder is private already; the peer's user is checked all the same.
    ucred peer{};
    socklen_t size = sizeof peer;
    // The credentials are read through the connection, so this must come before the close, which
    // is itself the answer the asker waits for.
    const bool ours =
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
    ::close(fd);
    return ours;
}

} // namespace hearthmill::platform
