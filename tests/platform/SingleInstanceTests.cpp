// The one-instance guard between real processes: the first holds it and
// hears the later ones' requests; a SIGKILLed holder never blocks the next.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/SingleInstance.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill::platform {
namespace {

using hearthmill::testing::TemporaryFolder;

// A process that claims the guard and reports on a pipe: 'f' first, 'r'
// running (then 'a' once its request reached the holder), 'u' unguarded;
// a holder writes 'o' for every request it hears, until it is killed.
struct Claimant {
    pid_t pid = -1;
    int report = -1;

    static Claimant start(const std::string& directory, const std::string& name) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return {};
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Never outlives the test, whatever fails there.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(fds[0]);
            auto say = [&](char c) { [[maybe_unused]] auto n = ::write(fds[1], &c, 1); };
            auto claim = SingleInstance::claim(directory, name);
            switch (claim.status) {
            case SingleInstance::Status::first:
                say('f');
                for (;;) {
                    pollfd p{claim.instance->listeningSocket(), POLLIN, 0};
                    if (::poll(&p, 1, -1) > 0 && claim.instance->acceptRequest()) {
                        say('o');
                    }
                }
            case SingleInstance::Status::running:
                say('r');
                if (SingleInstance::askToOpenMenu(directory, name)) {
                    say('a');
                }
                ::_exit(0);
            case SingleInstance::Status::unguarded:
                say('u');
                ::_exit(0);
            }
            ::_exit(1);
        }
        ::close(fds[1]);
        return {pid, fds[0]};
    }

    // The next report, waiting up to 10 s; '?' when none came.
    char next() const {
        pollfd p{report, POLLIN, 0};
        char c = '?';
        if (::poll(&p, 1, 10000) > 0 && ::read(report, &c, 1) != 1) {
            c = '?';
        }
        return c;
    }

    void end(int signal = SIGKILL) {
        if (pid > 0) {
            ::kill(pid, signal);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (report >= 0) {
            ::close(report);
            report = -1;
        }
    }
};

TEST(SingleInstance, FirstHoldsLaterOnesAskItToOpenItsMenuAndAKilledHolderNeverBlocks) {
    TemporaryFolder folder;
    Claimant first = Claimant::start(folder.path(), "app-staging");
    ASSERT_EQ(first.next(), 'f');

    Claimant second = Claimant::start(folder.path(), "app-staging");
    EXPECT_EQ(second.next(), 'r');
    EXPECT_EQ(second.next(), 'a');
    EXPECT_EQ(first.next(), 'o');
    second.end();

    // Another name is another environment.
    Claimant other = Claimant::start(folder.path(), "app");
    EXPECT_EQ(other.next(), 'f');
    other.end();

    first.end(SIGKILL);
    // Its lock file and socket are left behind.
    EXPECT_EQ(::access((folder.path().string() + "/app-staging.socket").c_str(), F_OK), 0);
    Claimant again = Claimant::start(folder.path(), "app-staging");
    EXPECT_EQ(again.next(), 'f');
    Claimant later = Claimant::start(folder.path(), "app-staging");
    EXPECT_EQ(later.next(), 'r');
    EXPECT_EQ(later.next(), 'a');
    EXPECT_EQ(again.next(), 'o');
    later.end();
    again.end();
}

// A name too long for a socket path (a long environment id) still hands a
// later launch over to the holder, and two such names stay apart.
TEST(SingleInstance, ANameTooLongForASocketPathStillReachesTheHolder) {
    TemporaryFolder folder;
    const std::string longName = "app-" + std::string(150, 'e');
    Claimant first = Claimant::start(folder.path(), longName + "1");
    ASSERT_EQ(first.next(), 'f');
    Claimant other = Claimant::start(folder.path(), longName + "2");
    EXPECT_EQ(other.next(), 'f');

    Claimant second = Claimant::start(folder.path(), longName + "1");
    EXPECT_EQ(second.next(), 'r');
    EXPECT_EQ(second.next(), 'a');
    EXPECT_EQ(first.next(), 'o');
    second.end();
    other.end();
    first.end();
}

// A holder that is stopped, or whose main thread is stuck, never accepts: a
// few asks fill its queue, and a blocking connect would then wait for good.
TEST(SingleInstance, AskingAHolderThatNeverAcceptsEndsInTimeAndSaysSo) {
    TemporaryFolder folder;
    auto holder = SingleInstance::claim(folder.path(), "app");
    ASSERT_EQ(holder.status, SingleInstance::Status::first);
    ASSERT_GE(holder.instance->listeningSocket(), 0);
    // Asked from a child, so an ask that hangs fails the test instead of
    // stopping it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (int ask = 0; ask < 12; ++ask) {
            if (SingleInstance::askToOpenMenu(folder.path(), "app", 0.2)) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 600 && done == 0; ++waited) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) {
            ::poll(nullptr, 0, 100);
        }
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "an ask blocked";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a request counted as taken by a holder that never accepted";
}

TEST(SingleInstance, ANonPrivateOrMissingFolderIsNoRuntimeDirectory) {
    TemporaryFolder folder;
    const std::string open = folder.path().string() + "/open";
    const std::string closed = folder.path().string() + "/closed";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    const std::pair<const char*, bool> cases[] = {
        {closed.c_str(), true},          {open.c_str(), false}, {"relative", false}, {"", false},
        {"/nonexistent-runtime", false},
    };
    for (const auto& [value, usable] : cases) {
        ::setenv("XDG_RUNTIME_DIR", value, 1);
        EXPECT_EQ(SingleInstance::runtimeDirectory().has_value(), usable) << value;
    }
    if (old) {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    // A folder the lock cannot be made in leaves the app unguarded.
    EXPECT_EQ(SingleInstance::claim(folder.path().string() + "/missing", "app").status,
              SingleInstance::Status::unguarded);
    EXPECT_FALSE(SingleInstance::askToOpenMenu(folder.path(), "nobody"));
}

} // namespace
} // namespace hearthmill::platform
