/*
 * Gathers the raw facts about machine and session, namely the os-release text, the kernel name and
 * a way to look up environment variables, and hands them to supportFacts, which builds the result.
 */
#include "platform/SystemFacts.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <optional>

#include "platform/FileSystem.hpp"

namespace hearthmill::platform {

namespace {

// os-release files are a few hundred bytes; anything far larger is not one.
constexpr std::size_t osReleaseLimit = std::size_t{64} * 1024;

} // namespace

SupportFacts systemSupportFacts(const std::vector<std::string>& osReleasePaths) {
    std::optional<std::string> osRelease;
    for (const auto& path : osReleasePaths) {
        // An unreadable path gives way to the next; if none can be read, osRelease stays nullopt.
        if (auto bytes = readWholeFile(path, osReleaseLimit).bytes) {
            osRelease = std::move(bytes);
            break;
        }
    }
    std::optional<std::string> kernel;
    struct utsname name {};
    if (::uname(&name) == 0) {
        kernel = std::string(name.sysname) + " " + name.release;
    }
    return supportFacts(osRelease, std::move(kernel),
                        [](std::string_view variable) -> std::optional<std::string> {
                            // The copy supplies the terminating null that getenv needs and a
                            // string_view may lack.
                            const char* value = std::getenv(std::string(variable).c_str());
                            if (value == nullptr) {
                                return std::nullopt;
                            }
                            return std::string(value);
                        });
}

} // namespace hearthmill::platform
