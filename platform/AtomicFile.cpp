/*
 * Replaces a file through a temporary one in the same folder, and creates chains of folders. A
 * failed system call is reported as its errno value; in a replacement the first error skips the
 * later steps except closing and removing the temporary file.
 */
#include "platform/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace hearthmill::platform {

namespace {

// write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the other
// 6.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

int replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode,
                          bool sync) {
    std::random_device random;
    const std::string temp = path + ".tmp-" + std::to_string(random()) + std::to_string(::getpid());
    // O_EXCL refuses a name that already exists, so another file is never overwritten here.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        return errno;
    }
    int error = writeAll(fd, bytes);
    // The umask may have narrowed the mode; set exactly what was asked.
    if (error == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        error = errno;
    }
    if (error == 0 && sync && ::fsync(fd) != 0) {
        error = errno;
    }
    // Closes even after an earlier failure, but keeps that first error.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        return error;
    }
    if (sync) {
        // The rename itself reaches the disk with the folder.
        const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return 0;
}

int makeDirectories(const std::string& path, unsigned mode) {
    if (path.empty()) {
        return ENOENT;
    }
    // Starting at 1 skips a leading slash: /a/b makes /a, then /a/b.
    std::size_t pos = 1;
    for (;;) {
        pos = path.find('/', pos);
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            return errno;
        }
        if (pos == std::string::npos) {
            break;
        }
        ++pos;
    }
    // mkdir reports EEXIST for a plain file too, so only this check proves the path is a folder.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno;
    }
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

} // namespace hearthmill::platform
