/*
 * Checks how the command-line tool is found, and how its variant and file stamp are read, against
 * real files, symlinks and environment variables. Most tests lay out a TemporaryFolder as a home,
 * build a LocatorEnvironment from it or from the process environment, then compare the path and
 * search path CliLocator::locate returns. Environment variables are process-wide state, so each
 * change goes through ScopedVariable and is undone when its scope ends. Some expectations hold
 * only on a machine with no hearthmill in the system directories; those tests skip themselves
 * otherwise.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ClientLogFiles.hpp"
#include "platform/FileSystem.hpp"
#include "platform/FileUserDefaults.hpp"
#include "platform/LaunchAtLogin.hpp"
#include "platform/LocatorEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

using namespace hearthmill;
using namespace hearthmill::platform;
using hearthmill::testing::TemporaryFolder;

namespace {

// Follows every link to the absolute path. A path that cannot be resolved gives an empty string,
// so a comparison built on it fails instead of passing by accident.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Sets access and modification time alike, on a link itself and not its target. A failed assertion
// returns only from this helper; the calling test goes on.
void setModificationTime(const std::string& path, time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Restores an environment variable when the test ends.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, since the pointer from getenv may not survive
        // a later setenv. A null value unsets the variable, while "" sets it to empty.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name_;
    // Empty optional: the variable was unset before. An optional holding "" means it was set but
    // empty, and the destructor restores that difference.
    std::optional<std::string> old_;
};

// These directories are searched ahead of most places in the home, so a tool installed there would
// win over the one a test wrote.
bool systemHasAnotherCli() {
    return isExecutableFile("/opt/homebrew/bin/hearthmill") ||
           isExecutableFile("/usr/local/bin/hearthmill");
}

} // namespace

// Four versions, one usable: v22.0.0 has a directory under the tool's name, v20.11.1 a file
// without execute permission, and v18.19.0 is older than v20.9.0, which wins.
TEST(RealLocator, FindsTheNewestNodeVersionsCliInAHome) {
    if (systemHasAnotherCli()) {
        GTEST_SKIP() << "a hearthmill in the fixed directories would be found first";
    }
    TemporaryFolder home;
    const std::string node = ".nvm/versions/node/";
    home.write(node + "v18.19.0/bin/hearthmill", "#!/bin/sh\n", 0755);
    home.write(node + "v20.9.0/bin/hearthmill", "#!/bin/sh\n", 0755);
    home.write(node + "v20.11.1/bin/hearthmill", "not executable", 0644);
    // mkdir makes one level at a time. A directory with mode 0755 has execute bits too, so a check
    // of permission alone would wrongly take it for the tool.
    ASSERT_EQ(::mkdir((home.file(node + "v22.0.0")).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((home.file(node + "v22.0.0/bin")).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((home.file(node + "v22.0.0/bin/hearthmill")).c_str(), 0755), 0);

    const auto located = CliLocator::locate(realLocatorEnvironment(home.path(), std::nullopt),
                                            Variant{"production"});
    ASSERT_TRUE(located);
    const std::string root = home.file(".nvm/versions/node");
    EXPECT_EQ(located->cliPath, root + "/v20.9.0/bin/hearthmill");
    // The chosen tool's directory leads and is not repeated later. The other versions follow
    // newest first, whether or not their tool can run, and compare as numbers: 20.11.1 comes
    // before 18.19.0.
    EXPECT_EQ(located->searchPath,
              root + "/v20.9.0/bin:/opt/homebrew/bin:/usr/local/bin:" + home.path().string() +
                  "/.local/bin:" + root + "/v22.0.0/bin:" + root + "/v20.11.1/bin:" + root +
                  "/v18.19.0/bin:" + home.path().string() +
                  "/.npm-global/bin:/home/linuxbrew/.linuxbrew/bin:" + home.path().string() +
                  "/.linuxbrew/bin:" + home.path().string() + "/.volta/bin:" +
                  home.path().string() + "/.local/share/pnpm:/usr/bin:/bin:/usr/sbin:/sbin");
}

// Does not skip where another tool is installed, so it relies on the install record winning over
// the fixed directories.
TEST(RealLocator, FollowsRecordsOnDisk) {
    TemporaryFolder home;
    const std::string install = home.file(".hearthmill");
    home.write(".hearthmill/versions/1.4.2/bin/hearthmill", "#!/bin/sh\n", 0755);
    // The target is relative, so it resolves from the install folder. The path expected below
    // keeps "current" and does not name 1.4.2.
    ASSERT_EQ(::symlink("versions/1.4.2", (install + "/current").c_str()), 0);
    home.write(".config/hearthmill/install-staging.json",
               R"({"location":")" + install + R"(","command":["bin/hearthmill"]})");
    home.write(".config/hearthmill/state/detected-clients.json",
               R"({"path":")" + home.path().string() + "/tools:/usr/bin\"}");

    auto environment = realLocatorEnvironment(home.path().string() + "/", std::nullopt);
    EXPECT_EQ(environment.home, home.path());
    const auto located = CliLocator::locate(environment, Variant{"staging"});
    ASSERT_TRUE(located);
    EXPECT_EQ(located->cliPath, install + "/current/bin/hearthmill");
    // Order under test: the tool's own directory, the variant's folder in the home, then the
    // detected clients' entries in their recorded order.
    EXPECT_TRUE(located->searchPath.starts_with(install + "/current/bin:" + home.path().string() +
                                                "/.hearthmill-staging/bin:" + home.path().string() +
                                                "/tools:/usr/bin:"));
}

TEST(RealLocator, ReadsHomeAndOverrideFromTheProcess) {
    TemporaryFolder home;
    {
        // The temporary string may die after this line: setenv copies the value, and only the
        // name's pointer is kept.
        ScopedVariable h("HOME", (home.path().string() + "//").c_str());
        // Unset, so an override in the shell that runs the tests cannot leak in.
        ScopedVariable cli("HEARTHMILL_CLI_PATH", nullptr);
        auto environment = realLocatorEnvironment();
        EXPECT_EQ(environment.home, home.path());
        EXPECT_EQ(environment.explicitPath, std::nullopt);
    }
    {
        // Set but empty still counts: it blocks every other candidate.
        ScopedVariable cli("HEARTHMILL_CLI_PATH", "");
        EXPECT_EQ(realLocatorEnvironment().explicitPath, "");
    }
}

// Every folder of the user's that the app uses comes from one home: $HOME
// when absolute, else the password database, never the working directory.
TEST(HomeFolder, LocatorLogSettingsAndLoginItemAgreeOnIt) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry && entry->pw_dir && entry->pw_dir[0] == '/');
    // Copied at once, because getpwuid returns static storage that a later call may overwrite.
    std::string fromPasswd = entry->pw_dir;
    // Trailing slashes go, but a lone "/" stays.
    while (fromPasswd.size() > 1 && fromPasswd.back() == '/') {
        fromPasswd.pop_back();
    }
    TemporaryFolder home;
    const std::string withSlashes = home.path().string() + "//";
    // The paths expected below are the defaults under the home, which hold only while these two
    // are unset.
    ScopedVariable config("XDG_CONFIG_HOME", nullptr);
    ScopedVariable state("XDG_STATE_HOME", nullptr);

    struct Case {
        const char* home; // nullptr: unset
        std::string expected;
    };
    const Case cases[] = {
        {withSlashes.c_str(), home.path()},
        {"relative/home", fromPasswd},
        {"", fromPasswd},
        {nullptr, fromPasswd},
    };
    for (const auto& c : cases) {
        ScopedVariable h("HOME", c.home);
        const std::string label = c.home ? std::string("HOME=") + c.home : "HOME unset";
        EXPECT_EQ(homeDirectory(), c.expected) << label;
        EXPECT_EQ(realLocatorEnvironment().home, c.expected) << label;
        EXPECT_EQ(clientLogDirectory("production").string(),
                  c.expected + "/.local/state/Hearthmill/logs/production")
            << label;
        EXPECT_EQ(FileUserDefaults::standardPath(),
                  c.expected + "/.config/Hearthmill/defaults.json")
            << label;
        // rfind with position 0 can match only at the start, so this is a prefix check that leaves
        // the entry's file name open.
        EXPECT_EQ(AutostartEntry::forThisApp(Variant{"production"})
                      .path()
                      .rfind(c.expected + "/.config/autostart/", 0),
                  0u)
            << label;
    }
}

TEST(RealLocator, FindsTheCliInTheNpmrcPrefixOrUnderPnpmHome) {
    if (systemHasAnotherCli()) {
        GTEST_SKIP() << "a hearthmill in the fixed directories would be found first";
    }
    TemporaryFolder home;
    ScopedVariable h("HOME", home.path().c_str());
    ScopedVariable cli("HEARTHMILL_CLI_PATH", nullptr);
    ScopedVariable pnpm("PNPM_HOME", (home.file("pnpm")).c_str());
    home.write("pnpm/hearthmill", "#!/bin/sh\n", 0755);
    EXPECT_EQ(realLocatorEnvironment().pnpmHome, home.file("pnpm"));
    auto located = CliLocator::locate(realLocatorEnvironment(), Variant{"production"});
    ASSERT_TRUE(located);
    EXPECT_EQ(located->cliPath, home.file("pnpm/hearthmill"));

    // The ";" line is a comment, "~" stands for the home, and "bin" is added to the prefix. The
    // tool under PNPM_HOME is still there, so this also shows that the npm prefix goes first.
    home.write(".npmrc", "; mine\nprefix = ~/npm-tools\n");
    home.write("npm-tools/bin/hearthmill", "#!/bin/sh\n", 0755);
    located = CliLocator::locate(realLocatorEnvironment(), Variant{"production"});
    ASSERT_TRUE(located);
    EXPECT_EQ(located->cliPath, home.file("npm-tools/bin/hearthmill"));
}

TEST(RealLocator, FindsACliThatIsOnlyOnThePath) {
    // The process's PATH comes last, so /usr/bin and /bin must be free of the tool as well.
    if (systemHasAnotherCli() || isExecutableFile("/usr/bin/hearthmill") ||
        isExecutableFile("/bin/hearthmill")) {
        GTEST_SKIP() << "a hearthmill in the fixed directories would be found first";
    }
    TemporaryFolder home;
    ScopedVariable h("HOME", home.path().c_str());
    ScopedVariable cli("HEARTHMILL_CLI_PATH", nullptr);
    home.write("elsewhere/hearthmill", "#!/bin/sh\n", 0755);
    // The relative entry must not be used, as its meaning depends on the working directory, and
    // "empty" was never created. Only the third entry can supply the tool.
    const std::string path = "elsewhere:" + (home.file("empty")) + ":" + (home.file("elsewhere"));
    ScopedVariable pathVariable("PATH", path.c_str());
    EXPECT_EQ(realLocatorEnvironment().processPath, path);
    const auto located = CliLocator::locate(realLocatorEnvironment(), Variant{"production"});
    ASSERT_TRUE(located);
    EXPECT_EQ(located->cliPath, home.file("elsewhere/hearthmill"));
    EXPECT_TRUE(located->searchPath.starts_with(home.file("elsewhere:/opt/homebrew/bin:")))
        << located->searchPath;
}

// A record is the user's file, yet whatever it holds: a NUL in a path ends
// it where the disk is asked, so the file found and run would be another
// one, and in PATH it would cut off every directory after it.
TEST(RealLocator, RecordsWithANulInAPathNameNothing) {
    if (systemHasAnotherCli()) {
        GTEST_SKIP() << "a hearthmill in the fixed directories would be found first";
    }
    struct Case {
        const char* name;
        std::string installRecord; // JSON, %H for the home
        std::string detectedClients;
    };
    const Case cases[] = {
        {"install location", R"({"location":"%H/tool\u0000","command":["bin/hearthmill"]})", ""},
        {"detected clients' directory", "", R"({"path":"%H/tool\u0000x"})"},
        {"detected clients' directory with nothing in it", "", R"({"path":"%H/none\u0000x"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder home;
        auto withHome = [&](std::string json) {
            // Replaces until no %H is left, so the home's path must not contain %H itself.
            for (std::size_t at; (at = json.find("%H")) != std::string::npos;) {
                json.replace(at, 2, home.path().string());
            }
            return json;
        };
        // What the text before the NUL names is an executable file.
        home.write("tool", "#!/bin/sh\n", 0755);
        const std::string usual = home.write(".local/bin/hearthmill", "#!/bin/sh\n", 0755);
        if (!c.installRecord.empty()) {
            home.write(".config/hearthmill/install-production.json", withHome(c.installRecord));
        }
        if (!c.detectedClients.empty()) {
            home.write(".config/hearthmill/state/detected-clients.json",
                       withHome(c.detectedClients));
        }
        const auto located = CliLocator::locate(realLocatorEnvironment(home.path(), std::nullopt),
                                                Variant{"production"});
        ASSERT_TRUE(located);
        EXPECT_EQ(located->cliPath, usual);
        // std::string searches its full length, so a NUL does not hide what follows it.
        EXPECT_EQ(located->searchPath.find('\0'), std::string::npos);
        EXPECT_TRUE(located->searchPath.ends_with(":/usr/bin:/bin:/usr/sbin:/sbin"));
    }
}

TEST(CliFileStamp, ResolvesLinksAndWritesTheExactModificationTime) {
    TemporaryFolder folder;
    const std::string first = folder.write("v1/hearthmill", "#!/bin/sh\n", 0755);
    const std::string second = folder.write("v2/hearthmill", "#!/bin/sh\n", 0755);
    setModificationTime(first, 1700000000, 250000000);
    // A whole second, to show that the stamp then has no fraction at all.
    setModificationTime(second, 1700000000, 0);
    const std::string link = folder.file("hearthmill");
    ASSERT_EQ(::symlink(first.c_str(), link.c_str()), 0);

    EXPECT_EQ(cliFileStamp(link), resolved(first) + "@1700000000.25");
    EXPECT_EQ(cliFileStamp(first), cliFileStamp(link));
    // Through a linked folder, or back out of it, the same file.
    const std::string current = folder.file("current");
    ASSERT_EQ(::symlink(folder.file("v1").c_str(), current.c_str()), 0);
    EXPECT_EQ(cliFileStamp(current + "/hearthmill"), cliFileStamp(first));
    EXPECT_EQ(cliFileStamp(current + "/../v1/./hearthmill"), cliFileStamp(first));

    // Relinking changes the stamp even when the times are alike.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(second.c_str(), link.c_str()), 0);
    EXPECT_EQ(cliFileStamp(link), resolved(second) + "@1700000000");

    setModificationTime(second, 1700000000, 123456789);
    // At most seven decimals, cut and not rounded: 123456789 ns gives .1234567, where rounding
    // would give .1234568.
    EXPECT_EQ(cliFileStamp(link), resolved(second) + "@1700000000.1234567");

    // The link remains but now points at nothing, which counts as no file.
    ASSERT_EQ(::unlink(second.c_str()), 0);
    EXPECT_EQ(cliFileStamp(link), std::nullopt);
    EXPECT_EQ(cliFileStamp(folder.file("nothing")), std::nullopt);
    EXPECT_EQ(cliFileStamp(std::nullopt), std::nullopt);
}

TEST(DetectVariant, ReadsTheProcessEnvironment) {
    {
        ScopedVariable env("HEARTHMILL_MENUBAR_ENV", "staging");
        EXPECT_EQ(detectVariant().appEnv, "staging");
    }
    // Unlike HEARTHMILL_CLI_PATH, an empty value here does not stand as given: some non-empty
    // variant takes its place, and the test leaves open which.
    ScopedVariable env("HEARTHMILL_MENUBAR_ENV", "");
    EXPECT_FALSE(detectVariant().appEnv.empty());
}
