/*
 * Checks how the hearthmill program is found on disk, and what is derived from an environment
 * name, without touching the real disk. A lookup test fills a FakeDisk, which hands CliLocator an
 * Environment of callbacks reading from that same object, and then compares the program path and
 * search path found, or a step on the way such as candidateDirectories. Expected paths are put
 * together from the shared constants for the tool places and the system directories. The later
 * tests cover record decoding, display names, badges, ids and the choice of environment, and need
 * no disk.
 */
#include <clocale>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/CliLocator.hpp"

using namespace hearthmill;

namespace {

const std::string home = "/Users/a";
// Added to the end of a search path, less those already in it. By default only /usr/bin and /bin
// are also searched for the program.
const std::string systemPath = "/usr/bin:/bin:/usr/sbin:/sbin";
// Where Linux users put Node tools, with no ~/.npmrc and no $PNPM_HOME.
const std::string userToolPath = "/Users/a/.npm-global/bin:/home/linuxbrew/.linuxbrew/bin:"
                                 "/Users/a/.linuxbrew/bin:/Users/a/.volta/bin:"
                                 "/Users/a/.local/share/pnpm";
// The search order on a disk without records or Node versions. Constants in one file are
// initialized from top to bottom, so userToolPath has to stay above this line.
const std::string fixedPath =
    "/opt/homebrew/bin:/usr/local/bin:/Users/a/.local/bin:" + userToolPath;

// An in-memory disk: files with contents, executables, directory listings.
struct FakeDisk {
    std::map<std::string, std::string> files;
    std::set<std::string> executables;
    std::map<std::string, std::vector<std::string>> directories;
    std::optional<std::string> explicitPath;
    // Mutable because environment() is const, yet its isExecutableFile callback notes down each
    // path it is asked about.
    mutable std::vector<std::string> executableChecks;

    // The callbacks hold a pointer to this FakeDisk, so the disk has to outlive the Environment,
    // and later changes to files, executables or directories show through it. explicitPath is
    // copied instead, so a change to it needs a new Environment.
    CliLocator::Environment environment() const {
        CliLocator::Environment e;
        e.home = home;
        e.readFile = [this](const std::string& p) -> std::optional<std::string> {
            auto it = files.find(p);
            if (it == files.end()) {
                return std::nullopt;
            }
            return it->second;
        };
        e.isExecutableFile = [this](const std::string& p) {
            executableChecks.push_back(p);
            return executables.count(p) > 0;
        };
        e.listDirectory = [this](const std::string& p) {
            auto it = directories.find(p);
            return it == directories.end() ? std::vector<std::string>{} : it->second;
        };
        e.explicitPath = explicitPath;
        return e;
    }

    // The path is spliced into the JSON without escaping, so it must hold no quote or backslash.
    void detectedClients(const std::string& path) {
        files[CliLocator::detectedClientsPath(home)] = R"({"path":")" + path + R"("})";
    }
    void installRecord(const std::string& appEnv, const std::string& json) {
        files[home + "/.config/hearthmill/install-" + appEnv + ".json"] = json;
    }
};

const Variant production{"production"};
const Variant staging{"staging"};

std::optional<CliLocator::Located> locate(const FakeDisk& disk, const Variant& v = production) {
    return CliLocator::locate(disk.environment(), v);
}

} // namespace

// /opt/homebrew/bin comes first in the order but holds nothing, so /usr/local/bin wins over
// ~/.local/bin. The folder of the program found moves to the front of the search path and leaves
// its usual place; the others keep their order.
TEST(CliLocator, FindsTheFirstExecutableInSearchOrder) {
    FakeDisk disk;
    disk.executables = {"/usr/local/bin/hearthmill", "/Users/a/.local/bin/hearthmill"};
    EXPECT_EQ(locate(disk), (CliLocator::Located{"/usr/local/bin/hearthmill",
                                                 "/usr/local/bin:/opt/homebrew/bin:"
                                                 "/Users/a/.local/bin:" +
                                                     userToolPath + ":" + systemPath}));
    EXPECT_EQ(locate(FakeDisk{}), std::nullopt);
}

TEST(CliLocator, AnOverrideIsTheOnlyCandidate) {
    FakeDisk disk;
    disk.executables = {"/opt/homebrew/bin/hearthmill", "/tools/hm"};
    // These fail although /opt/homebrew/bin holds a usable program: once an override is set, the
    // directory search is no fallback.
    for (std::string unusable : {"", "hm", "tools/hm", "/tools/not-executable"}) {
        disk.explicitPath = unusable;
        EXPECT_EQ(locate(disk), std::nullopt) << unusable;
    }
    disk.explicitPath = "/tools/hm";
    EXPECT_EQ(locate(disk),
              (CliLocator::Located{"/tools/hm", "/tools:" + fixedPath + ":" + systemPath}));
}

TEST(CliLocator, StagingLooksInItsOwnFolderFirst) {
    FakeDisk disk;
    disk.executables = {"/Users/a/.hearthmill-staging/bin/hearthmill",
                        "/opt/homebrew/bin/hearthmill"};
    EXPECT_EQ(
        locate(disk, staging),
        (CliLocator::Located{"/Users/a/.hearthmill-staging/bin/hearthmill",
                             "/Users/a/.hearthmill-staging/bin:" + fixedPath + ":" + systemPath}));

    // The staging lookup above has already noted its own folder in this list. Without clearing it,
    // the loop below would fail on those old entries.
    disk.executableChecks.clear();
    EXPECT_EQ(locate(disk)->cliPath, "/opt/homebrew/bin/hearthmill");
    for (const auto& checked : disk.executableChecks) {
        EXPECT_EQ(checked.find(".hearthmill-staging"), std::string::npos) << checked;
    }
    // Unless the detected-clients record lists it.
    disk.detectedClients("/Users/a/.hearthmill-staging/bin");
    EXPECT_EQ(locate(disk)->cliPath, "/Users/a/.hearthmill-staging/bin/hearthmill");
}

// The recorded program is the location, then the folder current, then the command, which join to
// the path in program. It is taken ahead of the directory search, so the copy in /usr/local/bin
// loses while the recorded one is executable. The extra key v is passed over.
TEST(CliLocator, UsesTheInstallRecordWhenItStaysInside) {
    const std::string program = "/Users/a/.hearthmill/current/bin/hearthmill";
    FakeDisk disk;
    disk.executables = {program, "/usr/local/bin/hearthmill"};
    disk.installRecord("production",
                       R"({"location":"/Users/a/.hearthmill","command":["bin/hearthmill"],"v":3})");
    EXPECT_EQ(CliLocator::recordedProgram(disk.environment(), production), program);
    EXPECT_EQ(locate(disk), (CliLocator::Located{program, "/Users/a/.hearthmill/current/bin:" +
                                                              fixedPath + ":" + systemPath}));
    // The record is per environment.
    EXPECT_EQ(CliLocator::recordedProgram(disk.environment(), staging), std::nullopt);

    // A recorded program that is not executable leaves the directory search.
    disk.executables.erase(program);
    EXPECT_EQ(locate(disk)->cliPath, "/usr/local/bin/hearthmill");
}

TEST(CliLocator, IgnoresInstallRecordsThatLeaveTheirFolder) {
    const std::string records[] = {
        R"({"location":"/Users/a/.hearthmill","command":["../../evil"]})",
        R"({"location":"/Users/a/.hearthmill","command":["bin/../../evil"]})",
        R"({"location":"/Users/a/.hearthmill","command":["bin\\..\\evil"]})",
        R"({"location":"/Users/a/.hearthmill","command":["/bin/evil"]})",
        R"({"location":"/Users/a/.hearthmill","command":["\\bin\\evil"]})",
        R"({"location":"/Users/a/.hearthmill","command":["bin:evil"]})",
        R"({"location":"/Users/a/.hearthmill","command":[""]})",
        R"({"location":"/Users/a/.hearthmill","command":["node","bin/hearthmill"]})",
        R"({"location":"/Users/a/.hearthmill","command":[]})",
        R"({"location":"relative/.hearthmill","command":["bin/hearthmill"]})",
        R"({"location":"/Users/a/.hearthmill","command":"bin/hearthmill"})",
        R"({"location":"/Users/a/.hearthmill","command":["bin/hearthmill", 1]})",
        R"({"location":"/Users/a/.hearthmill"})",
        R"({"location":null,"command":["bin/hearthmill"]})",
        R"(["/Users/a/.hearthmill"])",
        R"({"location":"/Users/a/.hearthmill","command":["bin/hearthmill"])",
    };
    for (const auto& json : records) {
        FakeDisk disk;
        // Whatever the record points at exists, so only the checks refuse it.
        disk.executables = {"/Users/a/.hearthmill/current/../../evil",
                            "/Users/a/.hearthmill/current/bin/../../evil",
                            "/Users/a/.hearthmill/current//bin/evil",
                            "/Users/a/.hearthmill/current/bin\\..\\evil",
                            "/Users/a/.hearthmill/current/\\bin\\evil",
                            "/Users/a/.hearthmill/current/node",
                            "/Users/a/.hearthmill/current/bin/hearthmill",
                            "/Users/a/.hearthmill/current/bin:evil",
                            "relative/.hearthmill/current/bin/hearthmill",
                            "/usr/local/bin/hearthmill"};
        disk.installRecord("production", json);
        // A refused record does not end the lookup: the search goes on through the candidate
        // directories and reaches /usr/local/bin.
        EXPECT_EQ(locate(disk)->cliPath, "/usr/local/bin/hearthmill") << json;
    }
}

TEST(CliLocator, VersionFolderCheck) {
    struct Case {
        const char* command;
        bool inside;
    };
    const Case cases[] = {
        {"bin/hearthmill", true}, {"hearthmill", true}, {"a..b/c", true}, {"bin//x", true},
        {"./bin/x", true},        {"", false},          {"..", false},    {"bin/..", false},
        {"a\\..\\b", false},      {"/abs", false},      {"\\abs", false}, {"c:x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CliLocator::isInsideVersionFolder(c.command), c.inside) << c.command;
    }
}

TEST(CliLocator, TriesTheNewestNodeVersionFirst) {
    FakeDisk disk;
    const std::string root = "/Users/a/.nvm/versions/node";
    // Parts are compared as numbers: 11 is above 9, so v20.11.1 comes before v20.9.0, where
    // comparing text would put 9 first.
    disk.directories[root] = {"v18.19.0", "v20.11.1", "v20.9.0"};
    EXPECT_EQ(CliLocator::nvmBinDirectories(disk.environment()),
              (std::vector<std::string>{root + "/v20.11.1/bin", root + "/v20.9.0/bin",
                                        root + "/v18.19.0/bin"}));

    // Prefixes sort first; non-numbers count as 0; equal keys come out in
    // reverse listing order.
    disk.directories[root] = {"20.11.1", "v20.11",   "21",   "20.0.0-rc.1",
                              "junk",    "v20.11.1", "20.11"};
    // The result runs from the highest key down, so the prefix {20, 11} comes out after {20, 11,
    // 1}. v20.11.1 and 20.11.1 share a key, and the one listed later, v20.11.1, comes first. junk
    // has the key {0} and ends up last.
    EXPECT_EQ(
        CliLocator::nvmBinDirectories(disk.environment()),
        (std::vector<std::string>{root + "/21/bin", root + "/v20.11.1/bin", root + "/20.11.1/bin",
                                  root + "/20.11/bin", root + "/v20.11/bin",
                                  root + "/20.0.0-rc.1/bin", root + "/junk/bin"}));

    disk.executables = {root + "/v20.11.1/bin/hearthmill", root + "/20.11/bin/hearthmill"};
    EXPECT_EQ(locate(disk)->cliPath, root + "/v20.11.1/bin/hearthmill");
}

// A key has one number for each non-empty part between dots, after one leading v is dropped. In
// 20.0.0-rc.1 the parts are 20, 0, 0-rc and 1, and 0-rc is no number, so it gives 0. In vv1 one v
// remains, which makes its only part 0.
TEST(CliLocator, VersionSortKeys) {
    using Key = std::vector<std::int64_t>;
    EXPECT_EQ(CliLocator::versionSortKey("20.11.1"), (Key{20, 11, 1}));
    EXPECT_EQ(CliLocator::versionSortKey("v20.11.1"), (Key{20, 11, 1}));
    EXPECT_EQ(CliLocator::versionSortKey("v21"), (Key{21}));
    EXPECT_EQ(CliLocator::versionSortKey("20.0.0-rc.1"), (Key{20, 0, 0, 1}));
    EXPECT_EQ(CliLocator::versionSortKey("lts"), (Key{0}));
    EXPECT_EQ(CliLocator::versionSortKey("vv1"), (Key{0}));
    EXPECT_EQ(CliLocator::versionSortKey("1..2."), (Key{1, 2}));
    // The first part is above the largest signed 64-bit value, about 9.2e18, and counts as 0 like
    // text that is no number, instead of wrapping round.
    EXPECT_EQ(CliLocator::versionSortKey("99999999999999999999.1"), (Key{0, 1}));
}

TEST(CliLocator, CandidateDirectoriesFollowTheDetectedClientsRecord) {
    FakeDisk disk;
    // Of this record /a, /b and /usr/local/bin survive: empty parts, the second /a and the
    // relative entry are dropped. /usr/local/bin keeps its place from the record, so it comes
    // ahead of /opt/homebrew/bin and is not listed again.
    disk.detectedClients("/a::/b:/a:/usr/local/bin:relative/bin:");
    disk.directories["/Users/a/.nvm/versions/node"] = {"v20.1.0"};
    const std::vector<std::string> expected{"/a",
                                            "/b",
                                            "/usr/local/bin",
                                            "/opt/homebrew/bin",
                                            "/Users/a/.local/bin",
                                            "/Users/a/.nvm/versions/node/v20.1.0/bin",
                                            "/Users/a/.npm-global/bin",
                                            "/home/linuxbrew/.linuxbrew/bin",
                                            "/Users/a/.linuxbrew/bin",
                                            "/Users/a/.volta/bin",
                                            "/Users/a/.local/share/pnpm",
                                            "/usr/bin",
                                            "/bin"};
    EXPECT_EQ(CliLocator::candidateDirectories(disk.environment()), expected);

    // A record that does not decode counts as absent.
    for (const char* bad : {R"({"path":["/a"]})", R"({"paths":"/a"})", "{", "\"/a\"", ""}) {
        disk.files[CliLocator::detectedClientsPath(home)] = bad;
        EXPECT_EQ(CliLocator::candidateDirectories(disk.environment()),
                  (std::vector<std::string>{
                      "/opt/homebrew/bin", "/usr/local/bin", "/Users/a/.local/bin",
                      "/Users/a/.nvm/versions/node/v20.1.0/bin", "/Users/a/.npm-global/bin",
                      "/home/linuxbrew/.linuxbrew/bin", "/Users/a/.linuxbrew/bin",
                      "/Users/a/.volta/bin", "/Users/a/.local/share/pnpm", "/usr/bin", "/bin"}))
            << bad;
    }
}

TEST(CliLocator, SearchPathHoldsEachDirectoryOnceEndingWithTheSystemOnes) {
    FakeDisk disk;
    disk.detectedClients("/usr/bin:/x:/sbin");
    disk.executables = {"/x/hearthmill"};
    // The record already names /usr/bin and /sbin, so they keep their early places and only /bin
    // and /usr/sbin are added at the end. /x moves ahead of /usr/bin because the program was found
    // there.
    EXPECT_EQ(locate(disk)->searchPath, "/x:/usr/bin:/sbin:" + fixedPath + ":/bin:/usr/sbin");

    disk.explicitPath = "/usr/local/bin/hm";
    disk.executables = {"/usr/local/bin/hm"};
    EXPECT_EQ(locate(disk)->searchPath,
              "/usr/local/bin:/usr/bin:/x:/sbin:/opt/homebrew/bin:/Users/a/.local/bin:" +
                  userToolPath + ":/bin:/usr/sbin");

    // The folder of /hm is the root, written as /. An empty entry in its place would mean the
    // current directory to a shell.
    disk.explicitPath = "/hm";
    disk.executables = {"/hm"};
    EXPECT_EQ(locate(disk)->searchPath, "/:/usr/bin:/x:/sbin:" + fixedPath + ":/bin:/usr/sbin");
}

TEST(CliLocator, SearchPathLeavesOutDirectoriesWithAColon) {
    // Each would split into two PATH entries, the second one relative.
    FakeDisk disk;
    disk.installRecord("production", R"({"location":"/Users/a/odd:dir","command":["hearthmill"]})");
    disk.directories["/Users/a/.nvm/versions/node"] = {"v20:x"};
    disk.executables = {"/Users/a/odd:dir/current/hearthmill"};
    // A colon in the location, unlike one in the command, does not refuse the record, so the
    // program is found and its path kept whole. Only its folder, and the bin folder of v20:x, are
    // missing from the search path.
    EXPECT_EQ(locate(disk), (CliLocator::Located{"/Users/a/odd:dir/current/hearthmill",
                                                 fixedPath + ":" + systemPath}));
}

TEST(CliLocator, LinuxUserToolPlacesComeAfterTheListedOnesInOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> npmrc;
        std::optional<std::string> pnpmHome;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> brewAndVolta{"/home/linuxbrew/.linuxbrew/bin",
                                                "/Users/a/.linuxbrew/bin", "/Users/a/.volta/bin"};
    auto list = [&](std::vector<std::string> npm, const std::string& pnpm) {
        npm.insert(npm.end(), brewAndVolta.begin(), brewAndVolta.end());
        npm.push_back(pnpm);
        return npm;
    };
    // A prefix from .npmrc adds its bin folder after ~/.npm-global/bin and does not replace it.
    // PNPM_HOME does replace the default pnpm folder and is used as it is, without bin; a relative
    // one, or one with a colon, leaves the default.
    const Case cases[] = {
        {"defaults", std::nullopt, std::nullopt,
         list({"/Users/a/.npm-global/bin"}, "/Users/a/.local/share/pnpm")},
        {"npmrc prefix and PNPM_HOME", "prefix=~/.npm-packages\n", "/opt/pnpm",
         list({"/Users/a/.npm-global/bin", "/Users/a/.npm-packages/bin"}, "/opt/pnpm")},
        {"npmrc prefix the same as the usual one", "prefix=/Users/a/.npm-global", std::nullopt,
         list({"/Users/a/.npm-global/bin"}, "/Users/a/.local/share/pnpm")},
        {"relative PNPM_HOME", "cache=/c", "pnpm",
         list({"/Users/a/.npm-global/bin"}, "/Users/a/.local/share/pnpm")},
        {"PNPM_HOME with a PATH separator", std::nullopt, "/a:/b",
         list({"/Users/a/.npm-global/bin"}, "/Users/a/.local/share/pnpm")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisk disk;
        if (c.npmrc) {
            disk.files["/Users/a/.npmrc"] = *c.npmrc;
        }
        auto environment = disk.environment();
        environment.pnpmHome = c.pnpmHome;
        std::vector<std::string> expected{"/opt/homebrew/bin", "/usr/local/bin",
                                          "/Users/a/.local/bin"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expected.insert(expected.end(), {"/usr/bin", "/bin"});
        EXPECT_EQ(CliLocator::candidateDirectories(environment), expected);
    }

    // Found in a later place only when no earlier place holds the CLI.
    FakeDisk disk;
    disk.executables = {"/Users/a/.volta/bin/hearthmill", "/Users/a/.local/share/pnpm/hearthmill"};
    // Volta's folder stands before pnpm's, and the Linuxbrew one inserted next stands before both.
    EXPECT_EQ(locate(disk)->cliPath, "/Users/a/.volta/bin/hearthmill");
    disk.executables.insert("/home/linuxbrew/.linuxbrew/bin/hearthmill");
    EXPECT_EQ(locate(disk)->cliPath, "/home/linuxbrew/.linuxbrew/bin/hearthmill");
}

TEST(CliLocator, ThePathsDirectoriesComeAfterTheKnownPlacesThenTheSystemOnes) {
    // The known places are what an empty disk without a PATH gives, less the last two. This relies
    // on that list ending with /usr/bin and /bin.
    const std::vector<std::string> known = [] {
        FakeDisk disk;
        auto directories = CliLocator::candidateDirectories(disk.environment());
        directories.resize(directories.size() - 2); // without /usr/bin and /bin
        return directories;
    }();
    struct Case {
        const char* name;
        std::optional<std::string> path;
        std::vector<std::string> added; // after the known places
    };
    // Far more directories than a usual PATH, each given twice, with a known
    // place and a system one in between and at the end.
    std::string longPath = "/usr/local/bin";
    std::vector<std::string> longAdded;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 150; ++i) {
            const std::string d = "/p/" + std::to_string(i);
            longPath += ":" + d + (i == 70 ? ":/bin" : "");
            if (round == 0) {
                longAdded.push_back(d);
                if (i == 70) {
                    longAdded.emplace_back("/bin");
                }
            }
        }
    }
    // The PATH now has 305 entries: the known place, two rounds of 151, then /usr/bin and a third
    // /p/3. Of these, 152 are expected: the 150 numbered ones, /bin and /usr/bin. Both system
    // directories are already in it, so neither is added again.
    longPath += ":/usr/bin:/p/3";
    longAdded.emplace_back("/usr/bin");
    // A system directory in PATH keeps its place there, while a known place in PATH adds nothing.
    // ~/bin counts as relative, since the tilde is not expanded.
    const Case cases[] = {
        {"no PATH", std::nullopt, {"/usr/bin", "/bin"}},
        {"empty PATH", "", {"/usr/bin", "/bin"}},
        {"in order", "/p/one:/p/two", {"/p/one", "/p/two", "/usr/bin", "/bin"}},
        {"empty, relative and dot entries left out",
         ":.:/p/one::bin:./tools:~/bin:/p/two:",
         {"/p/one", "/p/two", "/usr/bin", "/bin"}},
        {"each once, the first place kept",
         "/p/one:/bin:/usr/local/bin:/p/one:/Users/a/.local/bin:/usr/bin",
         {"/p/one", "/bin", "/usr/bin"}},
        {"each once in a long PATH", longPath, longAdded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisk disk;
        auto environment = disk.environment();
        environment.processPath = c.path;
        std::vector<std::string> expected = known;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(CliLocator::candidateDirectories(environment), expected);
    }

    // Found on PATH only when no known place holds it, and then in /usr/bin
    // only when PATH does not; the search path keeps the same order.
    FakeDisk disk;
    disk.executables = {"/p/two/hearthmill", "/usr/bin/hearthmill"};
    auto environment = disk.environment();
    environment.processPath = "relative:/p/one:/p/two";
    auto found = CliLocator::locate(environment, production);
    ASSERT_TRUE(found);
    // /p/one stays between the fixed places and the system ones, although the program was found in
    // the directory after it.
    EXPECT_EQ(*found, (CliLocator::Located{"/p/two/hearthmill",
                                           "/p/two:" + fixedPath + ":/p/one:" + systemPath}));
    environment.processPath = std::nullopt;
    found = CliLocator::locate(environment, production);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (CliLocator::Located{"/usr/bin/hearthmill",
                                           "/usr/bin:" + fixedPath + ":/bin:/usr/sbin:/sbin"}));
    disk.executables = {"/bin/hearthmill"};
    EXPECT_EQ(CliLocator::locate(disk.environment(), production)->cliPath, "/bin/hearthmill");
}

TEST(CliLocator, NpmrcPrefixIsTheLastTopLevelAbsoluteOne) {
    // A lone ~, a leading ~/ and ${HOME} are expanded; ~other and other variables give nothing. A
    // later line wins, but lines after a section header do not count. The row with a NUL states
    // its length, 11, because a plain literal would end at the NUL and become the valid prefix=/a.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"prefix=/opt/npm", "/opt/npm"},
        {"  prefix = ~/.npm-global  \n", "/Users/a/.npm-global"},
        {"prefix=~", "/Users/a"},
        {"prefix=\"${HOME}/x\"", "/Users/a/x"},
        {"prefix='/q'", "/q"},
        {"cache=/c\r\nprefix=/p\r\n", "/p"},
        {"prefix=/a\nprefix=/b", "/b"},
        {"prefix=/a\n[section]\nprefix=/b", "/a"},
        {"prefix=/a///", "/a"},
        {"; prefix=/a\n# prefix=/b", std::nullopt},
        {"prefix=relative", std::nullopt},
        {"prefix=~other/x", std::nullopt},
        {"prefix=${NPM_PREFIX}/x", std::nullopt},
        {"prefix=/a:/b", std::nullopt},
        {"prefix=", std::nullopt},
        {"prefix", std::nullopt},
        {"prefixes=/x", std::nullopt},
        {"", std::nullopt},
        // A NUL would cut the path short where the disk is asked.
        {std::string("prefix=/a\0b", 11), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(CliLocator::npmrcPrefix(text, "/Users/a"), expected) << text;
    }
}

// Unknown keys are passed over, but a null where a string belongs refuses the whole record, even
// as one word of the command. Commands of several words do decode; it is recordedProgram that
// turns them down.
TEST(LocatorRecords, DecodeStrictly) {
    EXPECT_EQ(DetectedClientsRecord::decode(R"({"path":"/a:/b","other":1})"),
              DetectedClientsRecord{"/a:/b"});
    EXPECT_EQ(DetectedClientsRecord::decode(R"({"path":null})"), std::nullopt);
    EXPECT_EQ(InstallRecord::decode(R"({"location":"/l","command":["a","b"]})"),
              (InstallRecord{"/l", {"a", "b"}}));
    EXPECT_EQ(InstallRecord::decode(R"({"location":"/l","command":["a",null]})"), std::nullopt);
    EXPECT_EQ(InstallRecord::decode(std::string(100000, '[')), std::nullopt);
}

TEST(Variant, DerivedValues) {
    // Joined from two pieces because a hex escape takes in every hex digit after it: in one
    // literal, the d and e of dev would become part of \xFF.
    const std::string badLead = std::string(1, '\xFF') + "dev";
    struct Case {
        std::string appEnv;
        std::vector<std::string> arguments;
        std::string displayName;
        std::optional<std::string> badge;
    };
    // Production gets no --env argument; the others pass the name on unchanged. For display, each
    // word after a space or hyphen gets a capital and the rest lower case, so STAGING eu-west
    // becomes Staging Eu-West. The badge is the first character as a capital, which can take two
    // bytes; a name that starts with an invalid byte keeps that byte. ß has no single-character
    // counterpart here and stays.
    const Case cases[] = {
        {"production", {"menu"}, "Hearthmill", std::nullopt},
        {"staging", {"menu", "--env", "staging"}, "Hearthmill Staging", "S"},
        {"STAGING eu-west",
         {"menu", "--env", "STAGING eu-west"},
         "Hearthmill Staging Eu-West",
         "S"},
        {"dev2", {"menu", "--env", "dev2"}, "Hearthmill Dev2", "D"},
        {"", {"menu", "--env", ""}, "Hearthmill ", std::nullopt},
        {"\xC3\xA9t\xC3\xA9",
         {"menu", "--env", "\xC3\xA9t\xC3\xA9"},
         "Hearthmill \xC3\x89t\xC3\xA9",
         "\xC3\x89"},
        {"\xC3\x89T\xC3\x89 \xC3\x9F-\xC3\xB8st", // ÉTÉ ß-øst
         {"menu", "--env", "\xC3\x89T\xC3\x89 \xC3\x9F-\xC3\xB8st"},
         "Hearthmill \xC3\x89t\xC3\xA9 \xC3\x9F-\xC3\x98st",
         "\xC3\x89"},
        {"\xD0\xBC\xD0\x98\xD0\xA0", // мИР
         {"menu", "--env", "\xD0\xBC\xD0\x98\xD0\xA0"},
         "Hearthmill \xD0\x9C\xD0\xB8\xD1\x80",
         "\xD0\x9C"},
        // Not UTF-8: the CLI still gets the name byte for byte.
        {"dev\xFF", {"menu", "--env", "dev\xFF"}, "Hearthmill Dev\xFF", "D"},
        {badLead, {"menu", "--env", badLead}, "Hearthmill " + badLead, "\xFF"},
    };
    for (const auto& c : cases) {
        const Variant v{c.appEnv};
        EXPECT_EQ(v.isProduction(), c.appEnv == "production");
        EXPECT_EQ(v.menuArguments(), c.arguments) << c.appEnv;
        EXPECT_EQ(v.displayName(), c.displayName) << c.appEnv;
        EXPECT_EQ(v.badgeLetter(), c.badge) << c.appEnv;
    }
}

TEST(Variant, CaseChangesHoldWhateverTheProcessLocale) {
    // The usual locale of a process started without one, and a UTF-8 one.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* global : {"C", "C.UTF-8"}) {
        if (std::setlocale(LC_ALL, global) == nullptr) {
            continue;
        }
        const Variant v{"\xC3\xA9t\xC3\xA9"};
        EXPECT_EQ(v.displayName(), "Hearthmill \xC3\x89t\xC3\xA9") << global;
        EXPECT_EQ(v.badgeLetter(), "\xC3\x89") << global;
    }
    // The locale is shared by the whole process, so it is put back for the tests that run later.
    // EXPECT checks do not return early, so a failure above still reaches this line.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Variant, RecordedNameIsTheNameUnlessItIsNotUtf8) {
    EXPECT_EQ(recordedAppEnv("staging"), "staging");
    EXPECT_EQ(recordedAppEnv("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(recordedAppEnv("a/b"), "a/b");
    EXPECT_EQ(recordedAppEnv("dev\xFF"), "unrecognized");
    EXPECT_EQ(recordedAppEnv("\xC3"), "unrecognized");
    EXPECT_EQ(recordedAppEnv("\xED\xA0\x80"), "unrecognized"); // a surrogate
}

// The id names the lock, the socket and the login item of an environment,
// and carries the name through the login item's Exec line.
TEST(Variant, EnvironmentIdsAreOneToOneAndKeepPlainNames) {
    // ASCII letters, digits and the hyphen stay; other bytes become an underscore and two
    // lower-case hex digits. The dot is 0x2e, so a.b gives a_2eb. The underscore has to be escaped
    // too: left as it is, the name _2e would share its id with a single dot.
    const std::pair<std::string, std::string> cases[] = {
        {"production", "production"},
        {"staging", "staging"},
        {"Dev-2", "Dev-2"},
        {"a.b", "a_2eb"},
        {"a_b", "a_5fb"},
        {"a b", "a_20b"},
        {"a/b", "a_2fb"},
        {"_2e", "_5f2e"},
        {"a\\b\n", "a_5cb_0a"},
        {"\xc3\xa9", "_c3_a9"},
        {"\x7f\x01", "_7f_01"},
    };
    for (const auto& [name, id] : cases) {
        EXPECT_EQ(environmentId(name), id) << name;
        EXPECT_EQ(environmentFromId(id), name) << id;
    }
    // What no name gives: a truncated or foreign escape, another spelling of
    // a kept byte, a NUL, nothing at all.
    for (const std::string id :
         {"", "_", "a_2", "a_2g", "a_2E", "a_61", "a_2d", "a_00", "a.b", "a b", "a%2eb"}) {
        // Reading a_61 as aa would give that name a second id.
        EXPECT_EQ(environmentFromId(id), std::nullopt) << id;
    }
}

TEST(Variant, DetectPrefersTheEnvironmentThenTheBuild) {
    using nlohmann::json;
    // nlohmann turns a list of pairs that start with a string into an object, so this is one key
    // with the value staging. It holds the build's own setting; the map in the second argument
    // holds environment variables, which are asked first.
    const json staged = {{"HearthmillEnvironment", "staging"}};
    const std::map<std::string, std::string> none;
    EXPECT_EQ(Variant::detect(staged, {{"HEARTHMILL_MENUBAR_ENV", "dev"}}).appEnv, "dev");
    EXPECT_EQ(Variant::detect(staged, {{"HEARTHMILL_MENUBAR_ENV", ""}}).appEnv, "staging");
    EXPECT_EQ(Variant::detect(staged, none).appEnv, "staging");
    EXPECT_EQ(Variant::detect({{"HearthmillEnvironment", ""}}, none).appEnv, "production");
    // A value of the wrong type counts as absent, so the number 3 leads to production and not to
    // an exception. The null json on the next line does the same.
    EXPECT_EQ(Variant::detect({{"HearthmillEnvironment", 3}}, none).appEnv, "production");
    EXPECT_EQ(Variant::detect(json(), none).appEnv, "production");
}
