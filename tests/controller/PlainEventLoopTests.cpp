/*
 * Runs PlainEventLoop against real threads, timers, a real directory and a real signal, so the
 * cases take actual time. Each test first sets up its work, then blocks in runFor until some
 * callback quits the loop. What the callbacks recorded in the test's locals is checked after that.
 * A guard timer turns a loop that never quits into a failed assertion instead of a hang.
 */
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller/EventLoop.hpp"
#include "controller/PlainEventLoop.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill {
namespace {

// Runs the loop until it is quit, or gives up after `limit` seconds.
bool runFor(PlainEventLoop& loop, double limit = 5) {
    bool timedOut = false;
    // The handle has to stay in a local: dropping it stops the timer, which also keeps the
    // callback from touching timedOut after the return.
    auto guard = loop.startTimer(limit, false, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.run();
    return !timedOut;
}

TEST(PlainEventLoop, WorkerResultComesBackOnTheMainThreadAndQuits) {
    PlainEventLoop loop;
    const auto mainThread = std::this_thread::get_id();
    // Atomic because the worker thread writes it; deliveredOn can be plain, as the posted task is
    // expected on the main thread.
    std::atomic<bool> ranOffMain{false};
    std::thread::id deliveredOn;
    loop.runOnWorker(
        [&] {
            ranOffMain = std::this_thread::get_id() != mainThread;
            loop.postToMain([&] {
                deliveredOn = std::this_thread::get_id();
                loop.quit();
            });
        },
        WorkerPriority::utility);
    ASSERT_TRUE(runFor(loop));
    EXPECT_TRUE(ranOffMain);
    EXPECT_EQ(deliveredOn, mainThread);
}

// In place until the loop runs: the task given first has run when
// runOnWorker returns, and what it posts waits for run(); one given from a
// loop task runs on a thread beside the loop.
TEST(PlainEventLoop, InPlaceWorkersRunWhereAskedUntilTheLoopRunsThenOnThreads) {
    PlainEventLoop loop(PlainEventLoop::Workers::inPlaceUntilRun);
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::string> order;
    std::thread::id firstRanOn;
    std::atomic<bool> laterRanOffMain{false};
    loop.runOnWorker(
        [&] {
            firstRanOn = std::this_thread::get_id();
            order.push_back("first worker");
            loop.postToMain([&] {
                order.push_back("first result");
                loop.runOnWorker(
                    [&] {
                        laterRanOffMain = std::this_thread::get_id() != mainThread;
                        loop.postToMain([&] {
                            order.push_back("later result");
                            loop.quit();
                        });
                    },
                    WorkerPriority::utility);
            });
        },
        WorkerPriority::utility);
    // Landing between "first worker" and "first result" shows that the worker had finished by now
    // while its posted result was still waiting.
    order.push_back("given");
    ASSERT_TRUE(runFor(loop));
    EXPECT_EQ(firstRanOn, mainThread);
    EXPECT_TRUE(laterRanOffMain);
    EXPECT_EQ(order,
              (std::vector<std::string>{"first worker", "given", "first result", "later result"}));
}

TEST(PlainEventLoop, TimersFireInOrderOnceOrUntilDroppedEvenFromTheirOwnTick) {
    PlainEventLoop loop;
    std::vector<std::string> fired;
    int repeats = 0;
    // Started before the 0.01 s timer but due after it, so the expected order follows due times,
    // not the order of starting.
    auto late = loop.startTimer(0.05, false, [&] { fired.push_back("late"); });
    auto early = loop.startTimer(0.01, false, [&] { fired.push_back("early"); });
    auto cancelled = loop.startTimer(0.02, false, [&] { fired.push_back("cancelled"); });
    cancelled->cancel();
    // Declared before it is assigned so that the callback can capture it and drop its own handle
    // during the third tick.
    std::unique_ptr<TimerHandle> repeating;
    repeating = loop.startTimer(0.01, true, [&] {
        if (++repeats == 3) {
            repeating.reset();
        }
    });
    // The third repeat is due near 0.03 s; running on to 0.3 s leaves time for extra ticks to show
    // up if the reset did not stop them.
    auto end = loop.startTimer(0.3, false, [&] { loop.quit(); });
    ASSERT_TRUE(runFor(loop));
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(repeats, 3);
}

TEST(PlainEventLoop, RealDirectoryWritesAreDebouncedIntoOneChange) {
    testing::TemporaryFolder dir;
    PlainEventLoop loop;
    int changes = 0;
    auto watcher = DirectoryWatcher::open(loop, dir.path().string(), [&] { ++changes; });
    ASSERT_NE(watcher, nullptr);
    for (int i = 0; i < 5; ++i) {
        std::ofstream(dir.file("f" + std::to_string(i))) << "x";
    }
    auto end = loop.startTimer(0.4, false, [&] { loop.quit(); });
    ASSERT_TRUE(runFor(loop));
    EXPECT_GE(changes, 1);
    // Five files may give two changes, not just one, since the burst can straddle a debounce
    // window.
    EXPECT_LE(changes, 2);
    EXPECT_EQ(DirectoryWatcher::open(loop, "/nonexistent/hearthmill-test", [] {}), nullptr);
}

// A signal handler may end the loop while it sleeps with nothing due.
TEST(PlainEventLoop, QuitFromASignalWakesAnIdleLoop) {
    PlainEventLoop loop;
    // A handler given as a plain function pointer cannot capture, so it reaches the loop through a
    // static.
    static PlainEventLoop* target = nullptr;
    target = &loop;
    struct sigaction action {
    }, previous{};
    action.sa_handler = [](int) { target->quitFromSignal(); };
    sigemptyset(&action.sa_mask);
    // Installed before the sender starts, because SIGUSR1 ends the process by default.
    sigaction(SIGUSR1, &action, &previous);
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(::getpid(), SIGUSR1);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(runFor(loop));
    // Joined before the old handler returns, so the signal is sent while ours is still in place.
    sender.join();
    sigaction(SIGUSR1, &previous, nullptr);
    // Under the guard's 5 s, so the signal itself must have woken the loop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

} // namespace
} // namespace hearthmill
