/*
 * Builds a process list by scanning the numeric folder names under a proc root and parsing the
 * stat text of each. A name that is not a positive number, a stat that cannot be read and a text
 * that does not parse are skipped one by one, so a bad entry does not end the scan. Processes are
 * read in turn, so the table is not a picture of a single moment.
 */
#include "platform/ProcessTable.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "platform/FileSystem.hpp"

namespace hearthmill::platform {

namespace {

// Succeeds only when the whole text is consumed, so "12a", an empty text and a value beyond 32
// bits all give nullopt.
std::optional<std::int32_t> number(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// /proc files report no size, so they are read until the end.
std::optional<std::string> readProcFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The size is checked before appending, so the text can reach at most 16383 + 1024 bytes;
        // after that the next chunk is dropped and what was read is returned.
        if (n > 0 && text.size() < 16384) {
            text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ::close(fd);
        if (n < 0) {
            return std::nullopt;
        }
        return text;
    }
}

} // namespace

std::vector<ProcessEntry> readProcessTable(const std::string& procRoot) {
    std::vector<ProcessEntry> table;
    for (const auto& name : listDirectory(procRoot)) {
        const auto pid = number(name);
        if (!pid || *pid <= 0) {
            continue;
        }
        std::string statPath = procRoot;
        statPath.append("/").append(name).append("/stat");
        const auto stat = readProcFile(statPath);
        if (!stat) {
            continue;
        }
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses,
        // so it ends at the last ')'.
        const std::string_view text(*stat);
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
            close + 4 > text.size()) {
            continue;
        }
        // The size check above keeps this start inside the text. For "7 (a) b) S 1 0", close is 7,
        // rest becomes "S 1 0", the parent is 1 and the name is "a) b".
        std::string_view rest = text.substr(close + 2); // "state ppid ..."
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) {
            continue;
        }
        rest.remove_prefix(space + 1);
        const auto parent = number(rest.substr(0, rest.find(' ')));
        if (!parent) {
            continue;
        }
        table.push_back({*pid, *parent, std::string(text.substr(open + 1, close - open - 1))});
    }
    return table;
}

} // namespace hearthmill::platform
