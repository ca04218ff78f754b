/*
 * Checks processIsRunning and readProcessTable against the test process and children that it
 * forks. A child is reaped before the question, asks the question itself and answers by exit code,
 * or sleeps until the table has been read and is then killed. Children leave through _exit or
 * exec, since returning from the test body would run the rest of the test program a second time.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ProcessLiveness.hpp"
#include "platform/ProcessTable.hpp"
#include "tests/support/TemporaryFolder.hpp"

using hearthmill::platform::processIsRunning;

TEST(ProcessLiveness, RunningAndReapedProcesses) {
    EXPECT_TRUE(processIsRunning(::getpid()));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    // Must come before the check: an exited child stays a zombie until it is reaped, and its id
    // still accepts signal 0.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(processIsRunning(child));
}

TEST(ProcessLiveness, IdsThatNameGroupsAreNotProcesses) {
    // Signal 0 to these would succeed (our group, every process) and answer
    // for something other than one process.
    for (std::int32_t pid : {0, -1, -static_cast<std::int32_t>(::getpgrp())}) {
        EXPECT_FALSE(processIsRunning(pid)) << pid;
    }
}

TEST(ProcessLiveness, AnotherUsersProcessCountsAsRunning) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a child as another user";
    }
    // Taken before the fork, because getpid in the child would name the child.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As nobody, signalling our root parent is refused with EPERM.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(processIsRunning(parent) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 0 means the child saw its parent running, 1 that it did not, and 2 that it could not give up
    // root.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessTable, ListsThisProcessAndAChildWithTheirParentsAndNames) {
    // A name with a space and parentheses, as the kernel shows it.
    hearthmill::testing::TemporaryFolder folder;
    // In /proc the stat line puts the name in parentheses, so a parser that stops at the first
    // closing one would read just odd.
    const std::string program = folder.file("odd) (name");
    ASSERT_EQ(::symlink("/bin/sleep", program.c_str()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(program.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool found = false;
    // Between fork and exec the child still bears the test program's name. Up to 200 tries, 10 ms
    // apart, give it about two seconds to change.
    for (int tries = 0; tries < 200 && !found; ++tries) {
        for (const auto& p : hearthmill::platform::readProcessTable()) {
            found = found || (p.pid == child && p.parent == ::getpid() && p.name == "odd) (name");
        }
        if (!found) {
            ::usleep(10000);
        }
    }
    const auto table = hearthmill::platform::readProcessTable();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(found);
    bool self = false;
    for (const auto& p : table) {
        self = self || (p.pid == ::getpid() && p.parent == ::getppid());
    }
    EXPECT_TRUE(self);
    EXPECT_TRUE(hearthmill::platform::readProcessTable("/nonexistent").empty());
}
