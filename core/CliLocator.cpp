/*
 * Finds the CLI executable and builds the PATH to run it with. locate() first gathers candidate
 * directories in order of preference, from a record, fixed places, npm settings and the process's
 * own PATH. An explicit path then decides alone; otherwise the program of the install record is
 * tried, and after it each directory in turn. Whichever wins, located() puts its folder at the
 * front of the PATH, followed by the same candidates and the system directories. Files and
 * directories are looked at only through the Environment passed in, and a record that is missing
 * or malformed counts as absent.
 */
#include "core/CliLocator.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/JsonReading.hpp"
#include "core/Patterns.hpp"

namespace hearthmill {

namespace {

using nlohmann::json;

constexpr std::string_view executableName = "hearthmill";
// Added to the PATH last, so that the CLI finds the basic tools even when the process PATH is
// missing; those already listed keep their earlier place.
constexpr std::string_view systemDirectories[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// The directories in order, each once. A search list is a few dozen short
// paths: a scan of those kept beats hashing each; a long PATH gets a set.
class UniqueDirectories {
  public:
    void add(std::string_view directory) {
        // A NUL ends the text where the disk is asked and where PATH is
        // handed on: it would name another directory and cut PATH short.
        if (directory.empty() || directory.find('\0') != std::string_view::npos ||
            seen(directory)) {
            return;
        }
        kept_.emplace_back(directory);
        // A non-empty index_ is the sign that the set is in use. Up to 63 directories it stays
        // empty; the 64th copies the whole list into it, and from then on each new directory goes
        // into both, or seen() would miss it.
        if (!index_.empty()) {
            index_.emplace(kept_.back());
        } else if (kept_.size() == scanLimit) {
            index_.insert(kept_.begin(), kept_.end());
        }
    }
    // The last call on the object: the list is moved out, but index_ keeps its entries, so later
    // adds would be judged against directories no longer held.
    std::vector<std::string> take() { return std::move(kept_); }
    const std::vector<std::string>& kept() const { return kept_; }

  private:
    static constexpr std::size_t scanLimit = 64;

    bool seen(std::string_view directory) const {
        if (!index_.empty()) {
            return index_.find(std::string(directory)) != index_.end();
        }
        return std::find(kept_.begin(), kept_.end(), directory) != kept_.end();
    }

    std::vector<std::string> kept_;
    std::unordered_set<std::string> index_;
};

std::vector<std::string> unique(const std::vector<std::string>& directories) {
    UniqueDirectories out;
    for (const auto& d : directories) {
        out.add(d);
    }
    return out.take();
}

std::optional<json> objectDocument(std::string_view data) {
    auto document = parseJsonDocument(data);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    return document;
}

// The pieces are views into `text`, which must outlive them, and empty ones are dropped: "/a::/b:"
// gives "/a" and "/b".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        // Goes one past the end after the last piece, which ends the loop; a trailing separator
        // leaves `start` at the size, for one last empty piece.
        start = end + 1;
    }
    return pieces;
}

// The path without its last component, as a directory.
std::string parentDirectory(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    // A file directly under the root needs its own case: for "/hearthmill" the cut would leave an
    // empty text, which UniqueDirectories drops.
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// Whether the disk is asked about this very path: with a NUL in it, the
// file looked at and run would be the one its text names up to the NUL.
bool isExecutableAsNamed(const CliLocator::Environment& environment, const std::string& path) {
    return path.find('\0') == std::string::npos && environment.isExecutableFile(path);
}

CliLocator::Located located(const std::string& cliPath, const std::vector<std::string>& directories,
                            const std::optional<std::string>& folder) {
    UniqueDirectories path;
    // PATH cannot hold a directory with a ":" in it: the piece after the
    // colon would become a directory of its own, possibly a relative one.
    auto add = [&](std::string_view directory) {
        if (directory.find(':') == std::string_view::npos) {
            path.add(directory);
        }
    };
    // First, so that programs beside the CLI win over others of the same name. The search passes
    // the folder it found the CLI in; for an explicit or recorded path it is derived,
    // "/opt/x/hearthmill" giving "/opt/x".
    add(folder ? *folder : parentDirectory(cliPath));
    for (const auto& d : directories) {
        add(d);
    }
    for (auto d : systemDirectories) {
        add(d);
    }
    std::string joined;
    for (const auto& d : path.kept()) {
        if (!joined.empty()) {
            joined += ':';
        }
        joined += d;
    }
    return {cliPath, std::move(joined)};
}

std::string_view trimmedNpmrcText(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // Lines are split at "\n" alone, so a file with CRLF line ends leaves a "\r" here that would
    // otherwise become part of the value.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The last value of KEY outside any section of an .npmrc, trimmed.
std::optional<std::string_view> topLevelNpmrcValue(std::string_view npmrc, std::string_view key) {
    std::optional<std::string_view> value;
    for (std::string_view piece : split(npmrc, '\n')) {
        const std::string_view line = trimmedNpmrcText(piece);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // Keys below a section header belong to that section.
            break;
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos && trimmedNpmrcText(line.substr(0, equals)) == key) {
            // No return here, as a later line overrides an earlier one. Only the first "=" splits,
            // so a value may contain more of them.
            value = trimmedNpmrcText(line.substr(equals + 1));
        }
    }
    return value;
}

std::string_view unquoted(std::string_view text) {
    // Only a matching pair is removed, and the size test keeps a lone quote from counting as both
    // ends.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// "~" and "${HOME}" at the start stand for the home folder.
std::string withHomeExpanded(std::string_view text, std::string_view home) {
    // "~name/x" does not match and stays as it is; npmrcPrefix() then rejects it for not starting
    // with "/".
    if (text == "~" || text.starts_with("~/")) {
        return std::string(home) + std::string(text.substr(1));
    }
    if (text == "${HOME}" || text.starts_with("${HOME}/")) {
        // 7 is the length of "${HOME}": with the home "/home/u", "${HOME}/npm" becomes
        // "/home/u/npm".
        return std::string(home) + std::string(text.substr(7));
    }
    return std::string(text);
}

} // namespace

std::optional<DetectedClientsRecord> DetectedClientsRecord::decode(std::string_view data) {
    auto document = objectDocument(data);
    if (!document) {
        return std::nullopt;
    }
    auto path = document->find("path");
    if (path == document->end() || !path->is_string()) {
        return std::nullopt;
    }
    return DetectedClientsRecord{path->get<std::string>()};
}

std::optional<InstallRecord> InstallRecord::decode(std::string_view data) {
    auto document = objectDocument(data);
    if (!document) {
        return std::nullopt;
    }
    auto location = document->find("location");
    auto command = document->find("command");
    if (location == document->end() || !location->is_string() || command == document->end() ||
        !command->is_array()) {
        return std::nullopt;
    }
    InstallRecord record{location->get<std::string>(), {}};
    for (const auto& part : *command) {
        if (!part.is_string()) {
            // One part that is not a string rejects the whole record, as skipping it would leave a
            // different command.
            return std::nullopt;
        }
        record.command.push_back(part.get<std::string>());
    }
    return record;
}

std::string CliLocator::detectedClientsPath(std::string_view home) {
    return std::string(home) + "/.config/hearthmill/state/detected-clients.json";
}

std::string CliLocator::installRecordPath(std::string_view home, std::string_view appEnv) {
    return std::string(home) + "/.config/hearthmill/install-" + std::string(appEnv) + ".json";
}

// Versions compare number by number: "v20.11.1" gives {20, 11, 1}, which sorts after the {9, 0, 0}
// of "v9.0.0", where comparing the names as text would put "v9.0.0" last.
std::vector<std::int64_t> CliLocator::versionSortKey(std::string_view name) {
    if (name.starts_with('v')) {
        name.remove_prefix(1);
    }
    std::vector<std::int64_t> key;
    for (std::string_view piece : split(name, '.')) {
        std::int64_t value = 0;
        for (char c : piece) {
            const std::int64_t digit = c - '0';
            // Tested before multiplying, because signed overflow is undefined. A piece that mixes
            // digits and other characters is dropped as a whole: the "1-rc1" of "v20.11.1-rc1"
            // counts as 0, not 1.
            if (!patterns::isDigit(c) ||
                value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
                // Not a number (or not one that fits): sorts as 0.
                value = 0;
                break;
            }
            value = value * 10 + digit;
        }
        key.push_back(value);
    }
    return key;
}

std::vector<std::string> CliLocator::nvmBinDirectories(const Environment& environment) {
    const std::string root = environment.home + "/.nvm/versions/node";
    struct Entry {
        std::vector<std::int64_t> key;
        std::string name;
    };
    std::vector<Entry> entries;
    for (auto& name : environment.listDirectory(root)) {
        // Elements of a braced list are evaluated from left to right, so the key is read before
        // the name is moved away; swapping the two members would break this.
        entries.push_back({versionSortKey(name), std::move(name)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<std::string> directories;
    directories.reserve(entries.size());
    // Sorted ascending and read backwards, so the highest version is searched first.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        directories.push_back(root + "/" + it->name + "/bin");
    }
    return directories;
}

// The order is the order of the search and of the PATH built from it, and a directory named by
// several sources keeps its first, strongest place. Nothing is checked for existence here; a
// directory that isn't there simply yields no executable.
std::vector<std::string> CliLocator::candidateDirectories(const Environment& environment) {
    std::vector<std::string> directories;
    if (auto data = environment.readFile(detectedClientsPath(environment.home))) {
        if (auto record = DetectedClientsRecord::decode(*data)) {
            for (std::string_view piece : split(record->path, ':')) {
                // A relative entry would make the CLI we run, and what it
                // runs, depend on the current directory.
                if (piece.starts_with('/')) {
                    directories.emplace_back(piece);
                }
            }
        }
    }
    directories.emplace_back("/opt/homebrew/bin");
    directories.emplace_back("/usr/local/bin");
    directories.push_back(environment.home + "/.local/bin");
    for (auto& d : nvmBinDirectories(environment)) {
        directories.push_back(std::move(d));
    }
    for (auto& d : userToolDirectories(environment)) {
        directories.push_back(std::move(d));
    }
    if (environment.processPath) {
        for (auto& d : absolutePathDirectories(*environment.processPath)) {
            directories.push_back(std::move(d));
        }
    }
    // Where distribution packages put programs, even when PATH leaves it out.
    directories.emplace_back("/usr/bin");
    directories.emplace_back("/bin");
    return unique(directories);
}

std::vector<std::string> CliLocator::absolutePathDirectories(std::string_view path) {
    std::vector<std::string> directories;
    for (std::string_view piece : split(path, ':')) {
        if (piece.starts_with('/')) {
            directories.emplace_back(piece);
        }
    }
    return directories;
}

std::optional<std::string> CliLocator::npmrcPrefix(std::string_view npmrc, std::string_view home) {
    const auto value = topLevelNpmrcValue(npmrc, "prefix");
    if (!value) {
        return std::nullopt;
    }
    // Quotes come off before the home folder is put in, so that a quoted "~/npm" is expanded too.
    // The checks below see the expanded text and so cover the home folder as well.
    std::string prefix = withHomeExpanded(unquoted(*value), home);
    // Another variable, a relative path or a PATH separator: nothing we can
    // search safely.
    const bool control = std::any_of(prefix.begin(), prefix.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (!prefix.starts_with('/') || prefix.find("${") != std::string::npos ||
        prefix.find(':') != std::string::npos || control) {
        return std::nullopt;
    }
    // "/opt/npm//" becomes "/opt/npm", while "/" alone is kept, a case that userToolDirectories()
    // handles when it appends "/bin".
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    return prefix;
}

std::vector<std::string> CliLocator::userToolDirectories(const Environment& environment) {
    const std::string& home = environment.home;
    std::vector<std::string> directories{home + "/.npm-global/bin"};
    if (auto npmrc = environment.readFile(home + "/.npmrc")) {
        if (auto prefix = npmrcPrefix(*npmrc, home)) {
            directories.push_back((*prefix == "/" ? std::string() : *prefix) + "/bin");
        }
    }
    directories.emplace_back("/home/linuxbrew/.linuxbrew/bin");
    directories.push_back(home + "/.linuxbrew/bin");
    directories.push_back(home + "/.volta/bin");
    const auto& pnpm = environment.pnpmHome;
    // A usable setting replaces the default folder rather than adding to it; one that is relative
    // or contains ":" is ignored in favour of the default.
    if (pnpm && pnpm->starts_with('/') && pnpm->find(':') == std::string::npos) {
        directories.push_back(*pnpm);
    } else {
        directories.push_back(home + "/.local/share/pnpm");
    }
    return directories;
}

bool CliLocator::isInsideVersionFolder(std::string_view command) {
    if (command.empty() || command.find(':') != std::string_view::npos || command.front() == '/' ||
        command.front() == '\\') {
        return false;
    }
    std::size_t start = 0;
    while (start <= command.size()) {
        std::size_t end = command.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = command.size();
        }
        // Only a whole component counts: "bin/hearthmill" and "a..b" pass, while "bin/../x" and
        // "..\\x" do not. Both kinds of slash separate components.
        if (command.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::optional<std::string> CliLocator::recordedProgram(const Environment& environment,
                                                       const Variant& variant) {
    auto data = environment.readFile(installRecordPath(environment.home, variant.appEnv));
    if (!data) {
        return std::nullopt;
    }
    auto record = InstallRecord::decode(*data);
    // The command must be a single part, since only a path is returned and any arguments would be
    // lost.
    if (!record || !record->location.starts_with('/') || record->command.size() != 1 ||
        !isInsideVersionFolder(record->command.front())) {
        return std::nullopt;
    }
    // With the location "/home/u/hm" and the command "bin/hearthmill" this is
    // "/home/u/hm/current/bin/hearthmill".
    return record->location + "/current/" + record->command.front();
}

std::optional<CliLocator::Located> CliLocator::locate(const Environment& environment,
                                                      const Variant& variant) {
    // Needed even when an explicit path is set, since located() puts these directories on the
    // PATH.
    std::vector<std::string> directories = candidateDirectories(environment);
    if (variant.appEnv == "staging") {
        UniqueDirectories first;
        // Goes ahead of the other directories, so a staging CLI there is found before a regular
        // one; an explicit path and the install record still come first.
        first.add(environment.home + "/.hearthmill-staging/bin");
        for (const auto& d : directories) {
            first.add(d);
        }
        directories = first.take();
    }

    if (environment.explicitPath) {
        // An override is the only candidate, even when it is unusable.
        const std::string& path = *environment.explicitPath;
        if (path.starts_with('/') && isExecutableAsNamed(environment, path)) {
            return located(path, directories, std::nullopt);
        }
        return std::nullopt;
    }
    // Unlike the override, a recorded program that can't be run does not end the search.
    if (auto program = recordedProgram(environment, variant);
        program && isExecutableAsNamed(environment, *program)) {
        return located(*program, directories, std::nullopt);
    }
    for (const auto& d : directories) {
        std::string candidate = d + "/" + std::string(executableName);
        // Needs no NUL test of its own: the directories have all passed through UniqueDirectories,
        // which drops such names.
        if (environment.isExecutableFile(candidate)) {
            return located(candidate, directories, d);
        }
    }
    return std::nullopt;
}

} // namespace hearthmill
