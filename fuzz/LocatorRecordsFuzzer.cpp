#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/CliLocator.hpp"

using namespace hearthmill;

// Feeds the same bytes as both locator records and follows them through a
// locate on a disk where everything is executable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)DetectedClientsRecord::decode(bytes);
    (void)InstallRecord::decode(bytes);
    // An .npmrc prefix is absolute and one PATH entry, or nothing.
    if (auto prefix = CliLocator::npmrcPrefix(bytes, "/home/u");
        prefix && (prefix->empty() || prefix->front() != '/' ||
                   prefix->find_first_of(std::string(":\0", 2)) != std::string::npos)) {
        __builtin_trap();
    }

    CliLocator::Environment environment;
    environment.home = "/home/u";
    environment.readFile = [&](const std::string&) -> std::optional<std::string> { return bytes; };
    environment.isExecutableFile = [](const std::string&) { return true; };
    environment.listDirectory = [](const std::string&) { return std::vector<std::string>{}; };
    // Everything is executable, so something is always found; the answer is
    // absolute and its PATH holds each directory once, none empty.
    auto located = CliLocator::locate(environment, Variant{"production"});
    if (!located || located->cliPath.empty() || located->cliPath.front() != '/') {
        __builtin_trap();
    }
    std::set<std::string> seen;
    std::size_t start = 0;
    const std::string& path = located->searchPath;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        end = end == std::string::npos ? path.size() : end;
        const std::string entry = path.substr(start, end - start);
        if (entry.empty() || entry.front() != '/' || !seen.insert(entry).second) {
            __builtin_trap();
        }
        start = end + 1;
    }
    return 0;
}
