/*
 * Writes the given time as UTC text into the open-request file, provided its folder resolves to
 * the same place as the snapshot file's folder. Paths are split first, then the folders are
 * resolved and compared, and the target's type is checked before the atomic replace. A wrong place
 * or file type is reported through the notice, while a missing folder or a failed write only
 * returns false.
 */
#include "platform/OpenRequest.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include "platform/AtomicFile.hpp"
#include "platform/SystemLog.hpp"

namespace hearthmill::platform {

namespace {

struct Split {
    std::string folder;
    std::string name;
};

// An absolute path's folder and last component.
std::optional<Split> split(const std::string& path) {
    // "/a/b" splits into "/a" and "b", "/b" into "/" and "b"; "/a/" names no file and gives none.
    if (path.empty() || path.front() != '/' || path.back() == '/') {
        return std::nullopt;
    }
    const auto slash = path.rfind('/');
    return Split{slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

std::optional<std::string> resolved(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr std::string_view skipped =
    "open-request file skipped: it must be a regular file in the snapshot file's folder";

} // namespace

OnceNotice& openRequestNotice() {
    static OnceNotice notice([](std::string_view message) { writeSystemLog(message); });
    return notice;
}

std::string iso8601Seconds(Instant t) {
    // floor rounds towards the earlier second before 1970 too: -0.5 s becomes -1, where a plain
    // cast would give 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    const std::time_t tt = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

bool writeOpenRequest(const SnapshotFiles& files, Instant now, OnceNotice& notice) {
    const auto request = split(files.openRequest);
    if (request && !isFolder(request->folder)) {
        return false; // no folder yet: nothing to ask, nothing to say
    }
    const auto snapshot = split(files.snapshot);
    const auto folder = request ? resolved(request->folder) : std::nullopt;
    // A snapshot folder that cannot be resolved gives nullopt, which differs from the folder
    // found, so it is refused too.
    if (!folder || !snapshot || folder != resolved(snapshot->folder)) {
        notice.say(skipped);
        return false;
    }
    // Into the resolved folder, so a link swapped in after the check does
    // not move the write.
    const std::string path = (*folder == "/" ? std::string() : *folder) + "/" + request->name;
    struct stat st {};
    // lstat looks at a link itself, so a symlink under this name is refused even when it points to
    // a regular file.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            notice.say(skipped);
            return false;
        }
    } else if (errno != ENOENT) {
        return false;
    }
    // No fsync: a lost request only means one snapshot comes a little later.
    return replaceFileAtomically(path, iso8601Seconds(now), 0600, false) == 0;
}

} // namespace hearthmill::platform
