#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Variant.hpp"

namespace hearthmill {

// The CLI's record of the directories its clients were found in.
struct DetectedClientsRecord {
    std::string path; // directories joined by ":"

    // Strict: a missing member, a wrong type or malformed JSON gives nothing.
    static std::optional<DetectedClientsRecord> decode(std::string_view data);
    bool operator==(const DetectedClientsRecord&) const = default;
};

// Where an installer put the CLI for one environment.
struct InstallRecord {
    std::string location;             // the install's root directory
    std::vector<std::string> command; // the program below the root's `current` folder

    static std::optional<InstallRecord> decode(std::string_view data);
    bool operator==(const InstallRecord&) const = default;
};

// Finds the `hearthmill` executable and the PATH to run it with. Pure: the
// disk is reached only through the Environment it is handed.
class CliLocator {
  public:
    struct Environment {
        std::string home; // without a trailing slash
        std::function<std::optional<std::string>(const std::string& path)> readFile;
        std::function<bool(const std::string& path)> isExecutableFile;
        std::function<std::vector<std::string>(const std::string& path)> listDirectory;
        // An override; when present it is the only candidate.
        std::optional<std::string> explicitPath;
        // $PNPM_HOME, where pnpm puts its global programs.
        std::optional<std::string> pnpmHome;
        // This process's $PATH: desktop sessions hand apps the user's own.
        std::optional<std::string> processPath;
    };

    struct Located {
        std::string cliPath;    // absolute path of the executable
        std::string searchPath; // the PATH to run it with
        bool operator==(const Located&) const = default;
    };

    CliLocator() = delete;

    static std::optional<Located> locate(const Environment& environment, const Variant& variant);

    // The directories searched, in order, without duplicates: the detected
    // clients' ones, the fixed install places, the version manager's and the
    // user tool directories, then `processPath`'s directories and finally
    // /usr/bin and /bin.
    static std::vector<std::string> candidateDirectories(const Environment& environment);

    // The absolute directories of a PATH value in order; empty, relative and
    // "." entries are left out (they depend on the working directory).
    static std::vector<std::string> absolutePathDirectories(std::string_view path);

    // The version manager's node `bin` directories, newest version first.
    static std::vector<std::string> nvmBinDirectories(const Environment& environment);

    // Where Linux users put Node tools, in the order tried: npm's user
    // prefix (~/.npm-global and `prefix` of ~/.npmrc), Linuxbrew, volta and
    // pnpm.
    static std::vector<std::string> userToolDirectories(const Environment& environment);

    // The `prefix` that an .npmrc sets at its top level, the last one
    // winning, with ~ and ${HOME} read as `home`; none unless it is then an
    // absolute path.
    static std::optional<std::string> npmrcPrefix(std::string_view npmrc, std::string_view home);

    static std::string detectedClientsPath(std::string_view home);
    static std::string installRecordPath(std::string_view home, std::string_view appEnv);

    // The program the install record names, when it stays inside the install.
    static std::optional<std::string> recordedProgram(const Environment& environment,
                                                      const Variant& variant);

    // Whether a recorded command stays inside its version folder: not empty,
    // no ":", not absolute (by "/" or a backslash), and no ".." part.
    static bool isInsideVersionFolder(std::string_view command);

    // "v20.11.1" -> [20, 11, 1]; a piece that is not all digits counts as 0.
    static std::vector<std::int64_t> versionSortKey(std::string_view name);
};

} // namespace hearthmill
