#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hearthmill {

inline constexpr const char* posixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* cocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* osStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr const char* machErrorDomain = "NSMachErrorDomain";

// A platform error: a domain, an integer code and an optional underlying
// error. Domains keep the macOS names so logs read alike on every platform;
// POSIX errors carry NSPOSIXErrorDomain.
struct PlatformError {
    std::string domain;
    std::int64_t code = 0;
    std::shared_ptr<const PlatformError> underlying;

    static PlatformError posix(int errnoValue) { return {posixErrorDomain, errnoValue, nullptr}; }

    PlatformError withUnderlying(PlatformError cause) const {
        PlatformError e = *this;
        e.underlying = std::make_shared<const PlatformError>(std::move(cause));
        return e;
    }
};

} // namespace hearthmill
