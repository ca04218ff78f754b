#include "platform/LocatorEnvironment.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/FileSystem.hpp"

#ifndef HEARTHMILL_ENVIRONMENT
#define HEARTHMILL_ENVIRONMENT "production"
#endif

namespace hearthmill::platform {

namespace {

// Shortest text that reads back as the same double, in plain decimal form.
std::string shortestDecimal(double value) {
    char buffer[64];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) {
        return {};
    }
    return std::string(buffer, end);
}

std::optional<std::string> resolvedPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

std::optional<std::string> stampOf(const std::string& resolved) {
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0) {
        return std::nullopt;
    }
    const double seconds =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return resolved + "@" + shortestDecimal(seconds);
}

// The non-empty pieces between slashes.
std::deque<std::string> pathPieces(const std::string& text) {
    std::deque<std::string> out;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t slash = std::min(text.find('/', at), text.size());
        if (slash > at) {
            out.emplace_back(text.substr(at, slash - at));
        }
        at = slash + 1;
    }
    return out;
}

std::optional<std::string> linkTarget(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// Every (folder, name) a resolution of an absolute path looks up, and where it
// ends; none for a relative path, a dangling link or a loop.
struct Walk {
    std::string resolved;
    std::map<std::string, std::set<std::string>> lookups;
};

std::optional<Walk> walkPath(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    Walk walk;
    std::deque<std::string> left = pathPieces(path);
    std::string at = "/";
    int links = 0;
    while (!left.empty()) {
        const std::string name = std::move(left.front());
        left.pop_front();
        if (name == "..") {
            // `at` holds no links, so its parent is the one by name.
            at.resize(std::max<std::size_t>(at.rfind('/'), 1));
            continue;
        }
        if (name == ".") {
            continue;
        }
        walk.lookups[at].insert(name);
        std::string next = at;
        if (next.back() != '/') {
            next += '/';
        }
        next += name;
        struct stat info {};
        if (::lstat(next.c_str(), &info) != 0) {
            return std::nullopt;
        }
        if (!S_ISLNK(info.st_mode)) {
            if (!left.empty() && !S_ISDIR(info.st_mode)) {
                return std::nullopt;
            }
            at = std::move(next);
            continue;
        }
        const auto target = ++links > 40 ? std::nullopt : linkTarget(next);
        if (!target) {
            return std::nullopt;
        }
        auto more = pathPieces(*target);
        left.insert(left.begin(), more.begin(), more.end());
        if (target->front() == '/') {
            at = "/";
        }
    }
    walk.resolved = at;
    return walk;
}

} // namespace

CliLocator::Environment realLocatorEnvironment(std::string home,
                                               std::optional<std::string> explicitPath) {
    CliLocator::Environment environment;
    environment.home = withoutTrailingSlashes(std::move(home));
    environment.readFile = [](const std::string& path) { return readWholeFile(path).bytes; };
    environment.isExecutableFile = [](const std::string& path) { return isExecutableFile(path); };
    environment.listDirectory = [](const std::string& path) { return listDirectory(path); };
    environment.explicitPath = std::move(explicitPath);
    return environment;
}

CliLocator::Environment realLocatorEnvironment() {
    std::optional<std::string> explicitPath;
    if (const char* value = std::getenv("HEARTHMILL_CLI_PATH")) {
        explicitPath = value;
    }
    auto environment = realLocatorEnvironment(homeDirectory(), std::move(explicitPath));
    if (const char* value = std::getenv("PNPM_HOME")) {
        environment.pnpmHome = value;
    }
    if (const char* value = std::getenv("PATH")) {
        environment.processPath = value;
    }
    return environment;
}

std::optional<std::string> cliFileStamp(const std::optional<std::string>& path) {
    if (!path || path->empty()) {
        return std::nullopt;
    }
    const auto resolved = resolvedPath(*path);
    return resolved ? stampOf(*resolved) : std::nullopt;
}

CliFileStamps::~CliFileStamps() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<std::string> CliFileStamps::stamp(const std::optional<std::string>& path) {
    if (!path || path->empty()) {
        return std::nullopt;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (resolved_ && path_ == *path && stillResolved()) {
        return stampOf(*resolved_);
    }
    forget();
    const auto resolved = resolvedPath(*path);
    if (!resolved) {
        return std::nullopt;
    }
    // Where watching failed for good, this path resolves every time, without
    // trying again until it resolves elsewhere.
    std::string asked = *path + '\0' + *resolved;
    if (asked != unwatchable_ && !keep(*path, *resolved)) {
        unwatchable_ = std::move(asked);
    }
    return stampOf(*resolved);
}

bool CliFileStamps::stillResolved() {
    // Every event queued so far is read: a change made before this call has
    // been queued by the call that made it.
    alignas(inotify_event) char buffer[4096];
    constexpr ssize_t room = sizeof buffer - (sizeof(inotify_event) + NAME_MAX + 1);
    bool still = true;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return still;
        }
        if (n <= 0) {
            return false;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            const auto folder = lookups_.find(event.wd);
            // The folder itself changed or went, the queue overflowed, or a
            // name the resolution looked up was created, removed, moved or
            // changed its attributes; other names in the folder do not matter.
            if (event.len == 0 || folder == lookups_.end() ||
                folder->second.contains(std::string(name, ::strnlen(name, event.len)))) {
                still = false;
            }
        }
        // A read that left room for the largest event emptied the queue.
        if (n <= room) {
            return still;
        }
    }
}

void CliFileStamps::forget() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    resolved_.reset();
    path_.clear();
    lookups_.clear();
}

bool CliFileStamps::keep(const std::string& path, const std::string& resolved) {
    // Watched before the second walk, so that a change after it is queued; the
    // first walk only says which folders to watch.
    const auto first = walkPath(path);
    if (!first || first->resolved != resolved) {
        return false;
    }
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        return false;
    }
    constexpr std::uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    for (const auto& [folder, names] : first->lookups) {
        const int wd = inotify_add_watch(fd_, folder.c_str(), changes);
        if (wd < 0) {
            forget();
            return false;
        }
        lookups_[wd].insert(names.begin(), names.end());
    }
    const auto second = walkPath(path);
    if (!second || second->resolved != resolved || second->lookups != first->lookups) {
        // Changed meanwhile: the next ask tries again.
        forget();
        return true;
    }
    path_ = path;
    resolved_ = resolved;
    return true;
}

Variant detectVariant() {
    // getenv finds the first of several, as a map built from the whole
    // environment kept.
    std::optional<std::string_view> value;
    if (const char* text = std::getenv("HEARTHMILL_MENUBAR_ENV")) {
        value = text;
    }
    return Variant::detect(value, HEARTHMILL_ENVIRONMENT);
}

} // namespace hearthmill::platform
