#include "platform/FileSystem.hpp"
#include "platform/UniqueFd.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hearthmill::platform {

namespace {

WholeFileRead failure(int errorNumber) {
    return {std::nullopt, PlatformError::posix(errorNumber)};
}

Instant instantOf(const struct timespec& t) {
    return Instant(std::chrono::duration_cast<Instant::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

} // namespace

bool WholeFileRead::missing() const {
    // ENOTDIR counts as missing too: for "/a/b" it means "/a" is not a directory, so "b" cannot
    // exist.
    return error && error->domain == posixErrorDomain &&
           (error->code == ENOENT || error->code == ENOTDIR);
}

WholeFileRead readWholeFile(const std::string& path, std::size_t limit) {
    // O_NONBLOCK so that opening a FIFO does not wait for a writer.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // O_NOATIME: reading a snapshot the CLI has just written would otherwise
    // put an access time, and a journal entry, on disk at every refresh. Only
    // the file's owner may ask for it.
    UniqueFd fd(::open(path.c_str(), flags | O_NOATIME));
    if (fd.get() < 0 && errno == EPERM) {
        fd.reset(::open(path.c_str(), flags));
    }
    if (fd.get() < 0) {
        return failure(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return failure(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return failure(EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return failure(EINVAL);
    }
    if (static_cast<std::size_t>(info.st_size) > limit) {
        return failure(EFBIG);
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    // Normally one read; a short read (interruption, a file cut meanwhile)
    // takes another turn until the size or the end of the file is reached.
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(errno);
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return {std::move(bytes), std::nullopt};
}

std::optional<std::string> snapshotFileData(const std::string& path) {
    auto read = readWholeFile(path, snapshotSizeLimit);
    if (read.bytes) {
        return std::move(read.bytes);
    }
    if (read.missing()) {
        return std::nullopt;
    }
    return std::string();
}

std::optional<Instant> modificationTime(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return instantOf(info.st_mtim);
}

bool isExecutableFile(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    struct stat info {};
    // The type test matters because access with X_OK also succeeds on a directory that may be
    // searched.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    return ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        return names;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            // Copied, because the entry's storage may be overwritten by the next readdir.
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

} // namespace hearthmill::platform
