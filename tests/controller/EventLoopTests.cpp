/*
 * Checks the manual clock that the controller tests rest on, then the directory watcher's debounce
 * on top of it. Timers fire only while a test advances the loop, and dropping a timer or watcher
 * handle is what cancels it.
 */
#include <vector>

#include <gtest/gtest.h>

#include "controller/EventLoop.hpp"
#include "tests/support/ManualEventLoop.hpp"

namespace hearthmill {
namespace {

TEST(ManualEventLoop, RepeatingTimerKeepsItsPhaseAndStopsWhenDropped) {
    ManualEventLoop loop;
    int ticks = 0;
    auto timer = loop.startTimer(10, true, [&] { ++ticks; });
    loop.advance(9.9);
    EXPECT_EQ(ticks, 0);
    loop.advance(0.1);
    EXPECT_EQ(ticks, 1);
    // The clock goes from 10 to 35 and passes the due times 20 and 30, which makes three ticks;
    // the next would be at 40.
    loop.advance(25);
    EXPECT_EQ(ticks, 3);
    timer.reset();
    loop.advance(100);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(loop.activeTimers(), 0u);
}

TEST(ManualEventLoop, TimersFireInTimeOrderWithTheClockAtTheirDueTime) {
    ManualEventLoop loop;
    std::vector<std::pair<int, double>> fired;
    const double t0 = loop.uptime();
    // Started before the shorter timer, so firing in order of creation would fail the checks
    // below.
    auto b = loop.startTimer(2, false, [&] { fired.emplace_back(2, loop.uptime() - t0); });
    auto a = loop.startTimer(1, false, [&] { fired.emplace_back(1, loop.uptime() - t0); });
    loop.advance(5);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(1, 1.0));
    EXPECT_EQ(fired[1], std::make_pair(2, 2.0));
    EXPECT_DOUBLE_EQ(loop.uptime() - t0, 5.0);
}

TEST(DirectoryWatcher, BurstOfEventsGivesOneCallbackAfterTheDebounce) {
    ManualEventLoop loop;
    int changes = 0;
    auto watcher = DirectoryWatcher::open(loop, "/watched", [&] { ++changes; });
    ASSERT_NE(watcher, nullptr);
    for (int i = 0; i < 5; ++i) {
        loop.touch("/watched");
        loop.advance(0.05);
    }
    // A quarter of a second has passed since the first touch, yet 0.1 is enough after the last
    // one, so each touch must restart the wait.
    EXPECT_EQ(changes, 0);
    loop.advance(0.1);
    EXPECT_EQ(changes, 1);
    loop.touch("/watched");
    loop.advance(0.1);
    EXPECT_EQ(changes, 2);
}

TEST(DirectoryWatcher, DroppedWatcherCancelsItsPendingCallback) {
    ManualEventLoop loop;
    int changes = 0;
    auto watcher = DirectoryWatcher::open(loop, "/watched", [&] { ++changes; });
    loop.touch("/watched");
    watcher.reset();
    loop.advance(1);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(loop.watchedPaths().empty());
}

} // namespace
} // namespace hearthmill
