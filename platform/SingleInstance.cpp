#include "platform/SingleInstance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hearthmill::platform {

namespace {

std::optional<sockaddr_un> socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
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
    const std::string socketPath = base + ".socket";
    const int listenFd = listenAt(socketPath);
    return {Status::first,
            std::unique_ptr<SingleInstance>(new SingleInstance(lockFd, listenFd, socketPath))};
}

bool SingleInstance::askToOpenMenu(const std::string& directory, const std::string& name) {
    const auto address = socketAddress(directory + "/" + name + ".socket");
    if (!address) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The connection itself is the request; nothing else can be asked.
    const bool reached =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
    ::close(fd);
    return reached;
}

SingleInstance::SingleInstance(int lockFd, int listenFd, std::string socketPath)
    : lockFd_(lockFd), listenFd_(listenFd), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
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
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The folder is private already; the peer's user is checked all the same.
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool ours =
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
    ::close(fd);
    return ours;
}

} // namespace hearthmill::platform
