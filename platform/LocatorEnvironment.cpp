#include "platform/LocatorEnvironment.hpp"

#include <charconv>
#include <cstdlib>
#include <memory>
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
    // A huge double can need over 300 digits in fixed form; to_chars then reports an error and the
    // result is empty.
    char buffer[64];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) {
        return {};
    }
    return std::string(buffer, end);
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
    // With a null buffer, realpath allocates the result by malloc, so it must be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> resolvedPath(::realpath(path->c_str(), nullptr),
                                                             &std::free);
    if (!resolvedPath) {
        return std::nullopt;
    }
    const std::string resolved(resolvedPath.get());
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // 1700000000 s and 500000000 ns give 1700000000.5, so the stamp ends in "@1700000000.5".
    const double seconds =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return resolved + "@" + shortestDecimal(seconds);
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
