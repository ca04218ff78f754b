/*
 * Drives the on-disk side of the client log through real files: lines are appended with
 * platform::appendLogBytes and the result is judged by file content, permission bits and the errno
 * that comes back. Success is an empty optional, and errnoOf turns a failure into a plain number
 * for comparison. Most cases run in one process on a fresh temporary folder. Where a second
 * process matters, a helper program holds the lock, appends in parallel or runs without
 * privileges, and a forked child takes on a file size limit. The last tests cover the log folder's
 * path rules and the UUID text.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/ClientLog.hpp"
#include "platform/ClientLogFiles.hpp"
#include "platform/RandomUuid.hpp"
#include "tests/platform/HelperProcess.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"

extern char** environ;

using namespace hearthmill;
using hearthmill::testing::HelperProcess;
using hearthmill::testing::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

// Helper program whose first argument picks its role: "hold" keeps the lock, "append" writes many
// lines, "unprivileged-log" logs as a user without rights to the folder.
const std::string logChild = LOG_CHILD;

// A file that cannot be opened reads as an empty string, so comparing with "" does not prove that
// the file exists. Where existence matters, a mode check or fs::exists has to go with it.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

unsigned modeOf(const fs::path& path) {
    // Zeroed first, so a failed lstat yields mode 0 and cannot pass for 0600 or 0700. lstat also
    // reports on a symbolic link itself, not on its target.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// An append that succeeded gives nullopt, which is unequal to every errno, so a test that expects
// ELOOP also fails when no error is reported at all.
std::optional<int> errnoOf(const std::optional<PlatformError>& error) {
    if (!error) {
        return std::nullopt;
    }
    EXPECT_EQ(error->domain, posixErrorDomain);
    return static_cast<int>(error->code);
}

// A final newline adds no empty entry: "a\nb\n" gives two lines. An unterminated tail still counts
// as a line, so a torn end of file shows up in the checks.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(ClientLogFiles, CreatesAnOwnerOnlyFolderAndFiles) {
    // Owner-only whatever the umask; one that takes the owner's write bit
    // must not leave a lock file that later appends cannot open.
    for (const mode_t mask : {mode_t{022}, mode_t{0277}}) {
        TemporaryFolder tmp;
        const fs::path dir = tmp.path() / "state" / "Hearthmill" / "logs" / "production";
        // The umask belongs to the whole process, so it is put back before the checks run. With
        // 0277, a file created as 0600 comes out as 0400, and the second append, made under the
        // same mask, would then fail to open it for an ordinary user.
        const mode_t before = ::umask(mask);
        const auto first = platform::appendLogBytes(dir, "menubar.jsonl", "one\n", 1024);
        const auto second = platform::appendLogBytes(dir, "menubar.jsonl", "two\n", 1024);
        ::umask(before);
        EXPECT_FALSE(first) << std::oct << mask;
        EXPECT_FALSE(second) << std::oct << mask;
        EXPECT_EQ(readText(dir / "menubar.jsonl"), "one\ntwo\n");
        EXPECT_EQ(readText(dir / "write.lock"), "");
        for (const auto& created :
             {tmp.path() / "state", tmp.path() / "state" / "Hearthmill", dir.parent_path(), dir}) {
            EXPECT_EQ(modeOf(created), 0700u) << created << " umask " << std::oct << mask;
        }
        EXPECT_EQ(modeOf(dir / "menubar.jsonl"), 0600u) << std::oct << mask;
        EXPECT_EQ(modeOf(dir / "write.lock"), 0600u) << std::oct << mask;

        // A file someone loosened is tightened on the next write.
        ::chmod((dir / "menubar.jsonl").c_str(), 0644);
        EXPECT_FALSE(platform::appendLogBytes(dir, "menubar.jsonl", "three\n", 1024));
        EXPECT_EQ(modeOf(dir / "menubar.jsonl"), 0600u);
    }
}

TEST(ClientLogFiles, RotatesOnlyWhenTheLineWouldPassTheLimit) {
    struct Case {
        const char* name;
        std::string line;
        bool rotates;
    };
    // With 90 bytes present and a limit of 100, a 10-byte line ends at exactly 100 and stays,
    // while an 11-byte line would reach 101 and rotates. The 151-byte line exceeds the limit by
    // itself, yet is still written whole into the fresh file.
    const std::string existing(90, 'a');
    const std::vector<Case> cases = {
        {"lands exactly on the limit", std::string(9, 'b') + "\n", false},
        {"passes it by one byte", std::string(10, 'b') + "\n", true},
        {"longer than the limit on its own", std::string(150, 'b') + "\n", true},
    };
    for (const auto& c : cases) {
        TemporaryFolder tmp;
        const fs::path dir = tmp.path();
        writeText(dir / "menubar.jsonl", existing);
        writeText(dir / "menubar.jsonl.1", "older\n");
        writeText(dir / "menubar.jsonl.2", "oldest\n");
        EXPECT_FALSE(platform::appendLogBytes(dir, "menubar.jsonl", c.line, 100)) << c.name;
        // On rotation each generation moves up one number: the live file becomes .1 and the old .1
        // becomes .2, replacing "oldest". Without rotation all three names keep their content.
        if (c.rotates) {
            EXPECT_EQ(readText(dir / "menubar.jsonl"), c.line) << c.name;
            EXPECT_EQ(readText(dir / "menubar.jsonl.1"), existing) << c.name;
            EXPECT_EQ(readText(dir / "menubar.jsonl.2"), "older\n") << c.name;
        } else {
            EXPECT_EQ(readText(dir / "menubar.jsonl"), existing + c.line) << c.name;
            EXPECT_EQ(readText(dir / "menubar.jsonl.1"), "older\n") << c.name;
            EXPECT_EQ(readText(dir / "menubar.jsonl.2"), "oldest\n") << c.name;
        }
    }
}

TEST(ClientLogFiles, RotatesWhenOlderGenerationsAreMissing) {
    TemporaryFolder tmp;
    writeText(tmp.path() / "menubar-refresh.jsonl", std::string(60, 'a'));
    // The file is already at its limit of 60, so 5 more bytes force a rotation. The absent .1 and
    // .2 must not count as errors, and no empty .2 may appear.
    EXPECT_FALSE(platform::appendLogBytes(tmp.path(), "menubar-refresh.jsonl", "next\n", 60));
    EXPECT_EQ(readText(tmp.path() / "menubar-refresh.jsonl"), "next\n");
    EXPECT_EQ(readText(tmp.path() / "menubar-refresh.jsonl.1"), std::string(60, 'a'));
    EXPECT_FALSE(fs::exists(tmp.path() / "menubar-refresh.jsonl.2"));
}

TEST(ClientLogFiles, AFailedRotationFailsTheAppendAndLeavesTheFiles) {
    TemporaryFolder tmp;
    writeText(tmp.path() / "menubar.jsonl", std::string(60, 'a'));
    // A non-empty directory where the oldest generation goes cannot be deleted.
    fs::create_directories(tmp.path() / "menubar.jsonl.2" / "inside");
    // EISDIR is what Linux reports for unlinking a directory. The live file must keep its 60 bytes
    // under its own name, so a rotation that fails at the oldest generation has not moved the
    // newer ones.
    EXPECT_EQ(errnoOf(platform::appendLogBytes(tmp.path(), "menubar.jsonl", "next\n", 60)), EISDIR);
    EXPECT_EQ(readText(tmp.path() / "menubar.jsonl"), std::string(60, 'a'));
}

TEST(ClientLogFiles, NeverWritesThroughASymbolicLinkOrHangsOnAFifo) {
    TemporaryFolder tmp;
    const fs::path target = tmp.path() / "elsewhere";
    writeText(target, "keep\n");
    const fs::path dir = tmp.path() / "logs";
    fs::create_directory(dir);

    fs::create_symlink(target, dir / "menubar.jsonl");
    // ELOOP is the error of an open that refuses to follow a link in the last path component. The
    // target's "keep" line is checked below, after both links have been tried.
    EXPECT_EQ(errnoOf(platform::appendLogBytes(dir, "menubar.jsonl", "line\n", 1024)), ELOOP);
    const fs::path lockDir = tmp.path() / "lock";
    fs::create_directory(lockDir);
    // Here the link sits at the lock file instead. The lock is opened before the log, so the
    // append stops there and menubar.jsonl is not even created.
    fs::create_symlink(target, lockDir / "write.lock");
    EXPECT_EQ(errnoOf(platform::appendLogBytes(lockDir, "menubar.jsonl", "line\n", 1024)), ELOOP);
    EXPECT_FALSE(fs::exists(lockDir / "menubar.jsonl"));
    EXPECT_EQ(readText(target), "keep\n");

    const fs::path fifoDir = tmp.path() / "fifo";
    fs::create_directory(fifoDir);
    ASSERT_EQ(::mkfifo((fifoDir / "menubar.jsonl").c_str(), 0600), 0);
    // A non-blocking open for writing gives ENXIO when a FIFO has no reader. A blocking open would
    // wait for a reader that never comes and hang the test.
    EXPECT_EQ(errnoOf(platform::appendLogBytes(fifoDir, "menubar.jsonl", "line\n", 1024)), ENXIO);
}

// Conditions that root cannot write through either.
TEST(ClientLogFiles, FailsWithThePosixErrorWhereNothingCanBeWritten) {
    TemporaryFolder tmp;
    // A regular file used as a folder gives ENOTDIR to root as well, where permission bits alone
    // would not stop the write.
    writeText(tmp.path() / "plain-file", "");
    EXPECT_EQ(errnoOf(platform::appendLogBytes(tmp.path() / "plain-file" / "logs", "menubar.jsonl",
                                               "x\n", 1024)),
              ENOTDIR);

    const fs::path full = tmp.path() / "full";
    fs::create_directory(full);
    // Making a device node needs privileges, hence the skip; the ENOTDIR check above has already
    // run by then. Writes to this device fail with ENOSPC, which imitates a full disk without
    // filling one.
    if (::mknod((full / "menubar.jsonl").c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a full device here";
    }
    EXPECT_EQ(errnoOf(platform::appendLogBytes(full, "menubar.jsonl", "x\n", 1024)), ENOSPC);
}

// A full disk lets a write through in part: the line that crossed the
// last free block must not stay cut, or the next one is glued onto it. A
// file size limit cuts a write the same way, in a child of its own.
TEST(ClientLogFiles, AWriteCutShortLeavesOnlyWholeLines) {
    TemporaryFolder tmp;
    const fs::path file = tmp.path() / "menubar.jsonl";
    ASSERT_EQ(platform::appendLogBytes(tmp.path(), "menubar.jsonl", "{\"first\":1}\n", 1 << 20),
              std::nullopt);
    const auto before = static_cast<rlim_t>(fs::file_size(file));
    // The signal setting and the file size limit change in the child alone, so the test process
    // keeps its own. The child leaves through _exit, which runs neither destructors nor exit
    // handlers that belong to the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Past the limit a write fails with EFBIG instead of a signal.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t unlimited = limit.rlim_cur;
        // The first line is 12 bytes long, so the limit becomes 22. The second line has 74 bytes,
        // of which 10 fit before the write fails. The rotation limit of 1 MiB is far away and
        // plays no part.
        limit.rlim_cur = before + 10;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto cut =
            platform::appendLogBytes(tmp.path(), "menubar.jsonl",
                                     "{\"second\":\"" + std::string(60, 'x') + "\"}\n", 1 << 20);
        // Only the soft limit was lowered, so an unprivileged process may raise it again up to the
        // unchanged hard limit. The third line then needs to follow the first directly.
        limit.rlim_cur = unlimited;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto after =
            platform::appendLogBytes(tmp.path(), "menubar.jsonl", "{\"third\":3}\n", 1 << 20);
        ::_exit(cut && cut->code == EFBIG && !after ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Test expectations recorded in the child would be lost to the parent, so the exit code
    // carries both results: the cut append reported EFBIG and the next one succeeded.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Had the 10 partial bytes stayed, the last line would read {"second":{"third":3} instead.
    EXPECT_EQ(readText(file), "{\"first\":1}\n{\"third\":3}\n");
}

TEST(ClientLogFiles, ALockHeldByAnotherProcessFailsAtOnce) {
    TemporaryFolder tmp;
    HelperProcess holder(logChild, {"hold", tmp.path().string()});
    // The helper says this once it has the lock. Appending earlier would race with it and might
    // succeed.
    ASSERT_EQ(holder.readLine(), "locked");

    // Waiting for the lock would block here until the holder is told to go.
    EXPECT_EQ(errnoOf(platform::appendLogBytes(tmp.path(), "menubar.jsonl", "x\n", 1024)),
              EWOULDBLOCK);
    EXPECT_FALSE(fs::exists(tmp.path() / "menubar.jsonl"));

    ClientLog log(tmp.path(), "1.0.0", "production", 1024, platform::realClientLogOperations());
    const ClientDiagnostic failed{
        DiagnosticOperation::menuPoll, DiagnosticOutcome::failed, "exit", "3", {}, {}};
    const Instant now = instantFromClock(std::chrono::system_clock::now());
    log.record(failed, "r1", now);
    log.record(failed, "r2", now);
    // Both records hit the held lock, and each one counts as a lost write. Their lines still reach
    // recent(), which is kept apart from what gets to the file.
    EXPECT_EQ(log.lostWrites(), 2);
    ASSERT_TRUE(log.writeFailure());
    EXPECT_EQ(log.writeFailure()->summary(),
              "menu.poll failed NSPOSIXErrorDomain " + std::to_string(EWOULDBLOCK));
    EXPECT_EQ(log.recent().size(), 2u);
    const std::string summary = log.supportSummary();
    EXPECT_EQ(summary.substr(summary.rfind('\n') + 1),
              "Local diagnostic logging unavailable: menu.poll failed NSPOSIXErrorDomain " +
                  std::to_string(EWOULDBLOCK) + ". Lost writes: 2.");

    holder.closeInput();
    // Closing the input tells the helper to finish, and waiting for its exit makes sure the lock
    // is free before the next record.
    EXPECT_EQ(holder.wait(), 0);
    log.record(failed, "r3", now);
    EXPECT_FALSE(log.writeFailure());
    const auto lines = splitLines(readText(tmp.path() / "menubar.jsonl"));
    // The two lost lines are not written later. The third one carries "lostWrites":2, so the file
    // itself tells how many lines are absent, and the successful write clears the failure.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], log.recent().back());
    EXPECT_NE(lines[0].find(R"("lostWrites":2)"), std::string::npos);
}

TEST(ClientLogFiles, AFolderTheUserCannotWriteIsDenied) {
    TemporaryFolder tmp;
    const fs::path closed = tmp.path() / "closed";
    fs::create_directory(closed);
    // Owned by root (or by us, read and search only): nobody may write in it.
    ::chmod(closed.c_str(), ::geteuid() == 0 ? 0700 : 0500);
    ::chmod(tmp.path().c_str(), 0755);

    HelperProcess child(logChild, {"unprivileged-log", (closed / "logs").string()});
    const auto out = splitLines(child.readAll());
    // The exit status is kept and the folder opened again before the first check that can leave
    // the test early.
    const int status = child.wait();
    ::chmod(closed.c_str(), 0700);
    if (status == 3) {
        GTEST_SKIP() << "cannot drop privileges here";
    }
    ASSERT_EQ(status, 0);
    // lost writes, writeFailure, then the summary: the transition line, the
    // unavailable line and the refresh part.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], "2");
    // Error 13 is EACCES, and it is reported as "denied", whereas the held lock in the test above
    // is reported as "failed".
    EXPECT_EQ(out[1], "menu.poll denied NSPOSIXErrorDomain 13");
    EXPECT_NE(out[2].find(R"("event":"transition")"), std::string::npos);
    EXPECT_EQ(out[3], "Local diagnostic logging unavailable: menu.poll denied "
                      "NSPOSIXErrorDomain 13. Lost writes: 2.");
    EXPECT_EQ(out[4], "Recent menu refreshes:");
    EXPECT_NE(out[5].find(R"("event":"refresh")"), std::string::npos);
    EXPECT_FALSE(fs::exists(closed / "logs"));
}

TEST(ClientLogFiles, ConcurrentProcessesNeverInterleaveOrLoseAReportedLine) {
    TemporaryFolder tmp;
    const int count = 400;
    {
        HelperProcess a(logChild, {"append", tmp.path().string(), "menubar.jsonl", "A",
                                   std::to_string(count), tmp.file("a.results")});
        HelperProcess b(logChild, {"append", tmp.path().string(), "menubar.jsonl", "B",
                                   std::to_string(count), tmp.file("b.results")});
        ASSERT_EQ(a.wait(), 0);
        ASSERT_EQ(b.wait(), 0);
    }
    // Multisets keep repeated lines, so a line written twice but reported once makes the
    // comparison fail. The count need not reach 800, since an append that meets the other's lock
    // fails at once and is not reported.
    std::multiset<std::string> reported;
    for (const char* results : {"a.results", "b.results"}) {
        for (const auto& line : splitLines(readText(tmp.path() / results))) {
            reported.insert(line);
        }
    }
    std::multiset<std::string> written;
    const std::string padding(200, 'x');
    for (const auto& line : splitLines(readText(tmp.path() / "menubar.jsonl"))) {
        // A whole line is its text, a space and 200 padding bytes. The last 201 bytes are checked
        // and then cut off; a line of 201 bytes or fewer gives "" here and is reported as torn.
        const auto tail = line.size() > padding.size() + 1 ? line.substr(line.size() - 201) : "";
        ASSERT_EQ(tail, " " + padding) << "torn line: " << line;
        written.insert(line.substr(0, line.size() - 201));
    }
    EXPECT_EQ(written, reported);
    // If both processes had failed on each append, two empty sets would compare equal; this rules
    // that out.
    EXPECT_GT(reported.size(), 0u);
}

TEST(ClientLogFiles, LogFolderFollowsXdgStateHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string env;
        std::string expected;
    };
    // XDG_STATE_HOME counts only when it is an absolute path; null, empty or relative values fall
    // back to .local/state under HOME, and a relative HOME falls back to the root. An environment
    // that is empty, has path parts or is not valid UTF-8 becomes "unrecognized", so it cannot
    // lead out of the logs folder, while valid non-ASCII names are kept.
    const std::vector<Case> cases = {
        {"/var/state", "/home/u", "production", "/var/state/Hearthmill/logs/production"},
        {nullptr, "/home/u", "staging", "/home/u/.local/state/Hearthmill/logs/staging"},
        {"", "/home/u", "production", "/home/u/.local/state/Hearthmill/logs/production"},
        {"relative/state", "/home/u", "dev", "/home/u/.local/state/Hearthmill/logs/dev"},
        {nullptr, "relative/home", "dev", "/.local/state/Hearthmill/logs/dev"},
        {"/s", "/home/u", "../../etc", "/s/Hearthmill/logs/unrecognized"},
        {"/s", "/home/u", "..", "/s/Hearthmill/logs/unrecognized"},
        {"/s", "/home/u", "", "/s/Hearthmill/logs/unrecognized"},
        {"/s", "/home/u", "dev\xff", "/s/Hearthmill/logs/unrecognized"},
        {"/s", "/home/u", "\xC3\xA9t\xC3\xA9", "/s/Hearthmill/logs/\xC3\xA9t\xC3\xA9"},
        {"/s/", "/home/u", "dev", "/s/Hearthmill/logs/dev"},
        {"/s/.", "/home/u", "dev", "/s/./Hearthmill/logs/dev"},
        {nullptr, "/home/u/", "dev", "/home/u/.local/state/Hearthmill/logs/dev"},
        {nullptr, "/", "dev", "/.local/state/Hearthmill/logs/dev"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::clientLogDirectory(c.env, c.xdg, c.home).string(), c.expected) << c.env;
    }
}

TEST(ClientLogFiles, RunIdsAreUpperCaseVersion4Uuids) {
    const std::string a = platform::randomUuidText();
    const std::string b = platform::randomUuidText();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(a[i], '-');
        } else {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])) ||
                        (a[i] >= 'A' && a[i] <= 'F'))
                << a;
        }
    }
    // Position 14 holds the version digit. Position 19 holds the variant, whose top two bits are
    // 10, which leaves 8, 9, A or B.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos);
}
