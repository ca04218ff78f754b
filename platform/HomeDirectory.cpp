/*
 * Finds the home and XDG base folders, trying the environment first and the password database
 * after it. A value counts only when it starts with '/'; otherwise the next source is used.
 */
#include "platform/HomeDirectory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace hearthmill::platform {

namespace {

std::optional<std::string> passwordHome() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, so 16384 bytes stand in.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    // A user without an entry makes getpwuid_r return 0 with a null result, hence both tests.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
        !result->pw_dir || result->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::string(result->pw_dir);
}

} // namespace

std::string withoutTrailingSlashes(std::string path) {
    // "/" becomes an empty string, so joining it with "/.config" gives "/.config".
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string homeDirectory() {
    // A relative or empty HOME would put the user's files under whatever
    // folder the app was started from.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        return withoutTrailingSlashes(home);
    }
    return withoutTrailingSlashes(passwordHome().value_or(""));
}

std::string xdgBaseDirectory(const char* variable, std::string_view underHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') {
        return value;
    }
    return homeDirectory() + "/" + std::string(underHome);
}

} // namespace hearthmill::platform
