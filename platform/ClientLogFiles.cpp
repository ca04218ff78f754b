#include "platform/ClientLogFiles.hpp"
#include "platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/Variant.hpp"
#include "platform/HomeDirectory.hpp"
#include "platform/RandomUuid.hpp"
#include "platform/SystemFacts.hpp"

namespace hearthmill::platform {

namespace {

// O_NONBLOCK: a FIFO planted under one of our names must fail, not hang the
// main thread; it changes nothing for regular files.
constexpr int openFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

std::optional<PlatformError> makeOneDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken bits away; the folder is owner-only either way.
        if (::chmod(path.c_str(), 0700) != 0) {
            return PlatformError::posix(errno);
        }
        return std::nullopt;
    }
    const int error = errno;
    if (error != EEXIST) {
        return PlatformError::posix(error);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return PlatformError::posix(ENOTDIR);
}

std::optional<PlatformError> createDirectories(const std::string& path) {
    if (path.empty()) {
        return PlatformError::posix(ENOENT);
    }
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (path[slash - 1] == '/') {
            continue;
        }
        if (auto error = makeOneDirectory(path.substr(0, slash))) {
            return error;
        }
    }
    if (path.back() == '/') {
        return std::nullopt;
    }
    return makeOneDirectory(path);
}

// A missing file is not an error for rotation.
bool removedOrAbsent(int result) {
    return result == 0 || errno == ENOENT;
}

std::optional<PlatformError> rotate(const std::string& file) {
    const std::string first = file + ".1";
    const std::string second = file + ".2";
    if (!removedOrAbsent(::unlink(second.c_str())) ||
        !removedOrAbsent(::rename(first.c_str(), second.c_str())) ||
        !removedOrAbsent(::rename(file.c_str(), first.c_str()))) {
        return PlatformError::posix(errno);
    }
    return std::nullopt;
}

std::optional<PlatformError> appendLocked(const std::string& file, std::string_view bytes,
                                          std::int64_t maxBytes) {
    constexpr int appendFlags = openFlags | O_APPEND;
    // Open the existing file before measuring it: the common path then looks
    // the name up once. Anything unusual falls back to measuring by name.
    UniqueFd fd(::open(file.c_str(), appendFlags & ~O_CREAT));
    std::int64_t size = 0;
    bool ownerOnly = false;
    struct stat st {};
    if (fd.get() >= 0 ? ::fstat(fd.get(), &st) == 0 : ::stat(file.c_str(), &st) == 0) {
        size = static_cast<std::int64_t>(st.st_size);
        ownerOnly = fd.get() >= 0 && (st.st_mode & 07777) == 0600;
    }
    if (size + static_cast<std::int64_t>(bytes.size()) > maxBytes) {
        fd.reset(-1);
        if (auto error = rotate(file)) {
            return error;
        }
    }
    if (fd.get() < 0) {
        fd.reset(::open(file.c_str(), appendFlags, 0600));
        if (fd.get() < 0) {
            return PlatformError::posix(errno);
        }
        ownerOnly = false;
    }
    // Every file we write is owner-only, whoever created it.
    if (!ownerOnly && ::fchmod(fd.get(), 0600) != 0) {
        return PlatformError::posix(errno);
    }
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd.get(), data, left);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            // A write of nothing sets no errno of its own.
            const int error = wrote < 0 ? errno : EIO;
            // Only whole lines: the part of this one that reached the file
            // (a full disk, a size limit) goes again, or the next line would
            // be glued onto it. The lock keeps other writers out meanwhile.
            const auto written = static_cast<off_t>(bytes.size() - left);
            struct stat now {};
            if (written > 0 && ::fstat(fd.get(), &now) == 0 && now.st_size >= written) {
                [[maybe_unused]] const int cut = ::ftruncate(fd.get(), now.st_size - written);
            }
            return PlatformError::posix(error);
        }
        data += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    return std::nullopt;
}

bool isPlainComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace

std::optional<PlatformError> appendLogBytes(const std::filesystem::path& directory,
                                            std::string_view fileName, std::string_view bytes,
                                            std::int64_t maxBytes) {
    const std::string dir = directory.string();
    const std::string lockPath = dir + "/write.lock";
    // Try the lock first: the folder and the lock file exist on every append
    // but the first, so creating them costs nothing on the common path.
    int lock = ::open(lockPath.c_str(), openFlags & ~O_CREAT);
    bool created = false;
    if (lock < 0 && errno == ENOENT) {
        if (auto error = createDirectories(dir)) {
            return error;
        }
        lock = ::open(lockPath.c_str(), openFlags, 0600);
        created = true;
    }
    if (lock < 0) {
        return PlatformError::posix(errno);
    }
    UniqueFd lockFd(lock);
    // A umask that takes the owner's write bit would leave a lock file that
    // no later append can open: every line after the first would be lost.
    if (created && ::fchmod(lock, 0600) != 0) {
        return PlatformError::posix(errno);
    }
    // Never wait: a held lock is a lost line, not a stalled main thread.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        return PlatformError::posix(errno);
    }
    // Closing the lock file releases the lock.
    return appendLocked(dir + "/" + std::string(fileName), bytes, maxBytes);
}

std::filesystem::path clientLogDirectory(std::string_view appEnv, const char* xdgStateHome,
                                         const char* home) {
    // Joined as path's operator/ joins relative parts, in one text: the
    // path's own joins cost a parse of the whole path each.
    const auto join = [](std::string& path, std::string_view part) {
        if (!path.empty() && path.back() != '/') {
            path += '/';
        }
        path += part;
    };
    std::string base;
    if (xdgStateHome && xdgStateHome[0] == '/') {
        base = xdgStateHome;
    } else {
        // Never relative: that would be the working directory's.
        base = home && home[0] == '/' ? home : "/";
        join(base, ".local/state");
    }
    join(base, "Hearthmill");
    join(base, "logs");
    join(base, isPlainComponent(appEnv) ? recordedAppEnv(appEnv) : "unrecognized");
    return std::filesystem::path(std::move(base));
}

std::filesystem::path clientLogDirectory(std::string_view appEnv) {
    return clientLogDirectory(appEnv, std::getenv("XDG_STATE_HOME"), homeDirectory().c_str());
}

ClientLogOperations realClientLogOperations(const SupportFacts& facts) {
    ClientLogOperations ops;
    ops.append = appendLogBytes;
    // None of the facts changes while the app runs; the text is made once.
    ops.osVersion = [text = supportFactsText(facts)] { return text; };
    ops.runId = randomUuidText();
    return ops;
}

ClientLogOperations realClientLogOperations() {
    return realClientLogOperations(systemSupportFacts());
}

} // namespace hearthmill::platform
