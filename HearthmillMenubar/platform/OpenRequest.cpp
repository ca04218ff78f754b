/*
 * Writes a UTC timestamp to a requested path, after checking that the path is absolute, names a
 * file and lies in an existing folder.
 */
#include "OpenRequest.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "AtomicFile.hpp"

namespace hearthmill::platform {

std::string iso8601Seconds(Instant t) {
    // floor rounds down before 1970 too: half a second before the epoch becomes -1, or 23:59:59,
    // where a plain cast would give 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    const std::time_t tt = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

bool writeOpenRequest(const std::string& path, Instant now) {
    if (path.empty() || path.front() != '/' || path.back() == '/') {
        return false;
    }
    const auto slash = path.rfind('/');
    // For "/request" the slash is at 0 and the substring would be empty, so the root is named
    // directly.
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    // No fsync: a lost request only means one snapshot comes a little later.
    return replaceFileAtomically(path, iso8601Seconds(now), 0600, false) == 0;
}

} // namespace hearthmill::platform
