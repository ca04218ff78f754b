// The controller's main loop against the manual event loop and a scripted
// CLI: every case runs instantly and without sleeping.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "controller/MenuContentChoice.hpp"
#include "controller/MenuLayout.hpp"
#include "controller/MenuPrinter.hpp"
#include "core/CliUpdatePresentation.hpp"
#include "core/LoginItem.hpp"
#include "tests/controller/ControllerHarness.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill::testing {
namespace {

// One line of stderr: the marker, a space, a JSON object and the closing newline. The judging
// tests feed it to a poll that exits 3.
const std::string envelopeLine = "HEARTHMILL_DIAGNOSTIC "
                                 "{\"version\":1,\"failure\":{\"outcome\":\"denied\",\"domain\":"
                                 "\"POSIX\",\"code\":\"EACCES\"}}\n";

// Differs from the good payload in the contract number alone, so a refusal can have no other
// cause.
json contractPayload(int contract) {
    json p = payload();
    p["contract"] = contract;
    return p;
}

// A line without a trigger gives an empty string instead of being skipped, so the result has one
// element per log line and a comparison also checks how many refreshes were logged.
std::vector<std::string> triggers(const std::vector<json>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        out.push_back(l.value("trigger", ""));
    }
    return out;
}

// Starting renders a first menu and leaves the launch poll waiting on a worker; finishPolls lets
// it run and delivers the answer. With no answer queued, the harness gives the CLI a good payload,
// which many tests below rely on.
TEST(PollScheduler, LaunchPollsTheCliAndShowsItsPayload) {
    ControllerHarness h;
    h.start();
    EXPECT_TRUE(h.app->pollInFlight());
    EXPECT_TRUE(h.presenter.menu().has_value()); // the first render, before any answer
    EXPECT_TRUE(h.presenter.menu()->baked);
    EXPECT_TRUE(h.presenter.menu()->entries.front().checking);
    h.finishPolls();
    ASSERT_EQ(h.runs.size(), 1u);
    EXPECT_EQ(h.runs[0].arguments, std::vector<std::string>{"menu"});
    // The CLI run carries the poll's own id, which ties the two together.
    EXPECT_EQ(h.runs[0].refreshId, h.app->pollId());
    EXPECT_TRUE(h.app->currentState().is<AppMenuState::Payload>());
    EXPECT_EQ(h.presenter.icon(), IconState::running);
    const auto lines = h.refreshLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["trigger"], "launch");
    EXPECT_EQ(lines[0]["diagnostic"]["outcome"], "available");
}

// Freed memory goes back once the first payload is shown (what starting up
// used and let go of) and after every large one, at most once an interval;
// small refreshes keep it.
TEST(PollScheduler, FreedMemoryGoesBackAfterTheFirstPayloadAndEveryLargeOne) {
    ControllerHarness h;
    h.start();
    h.finishPolls();
    EXPECT_EQ(h.releases, 1);
    h.loop.advance(60);
    h.finishPolls();
    EXPECT_EQ(h.releases, 1);
    json large = payload();
    for (std::size_t i = 0; i < AppDelegate::largePayloadItems; ++i) {
        large["items"].push_back(json{{"type", "header"}, {"title", "Row " + std::to_string(i)}});
    }
    h.answerJson(large);
    h.loop.advance(60);
    h.finishPolls();
    EXPECT_EQ(h.releases, 2);

    // Large ones faster than the interval: the heap goes back once, when it
    // has passed.
    for (int i = 0; i < 3; ++i) {
        h.answerJson(large);
        h.app->poll(PollTrigger::directoryChange, std::nullopt);
        h.finishPolls();
    }
    EXPECT_EQ(h.releases, 2);
    h.loop.advance(AppDelegate::releaseInterval / 2);
    EXPECT_EQ(h.releases, 2);
    h.loop.advance(AppDelegate::releaseInterval);
    EXPECT_EQ(h.releases, 3);
    h.loop.advance(5);
    EXPECT_EQ(h.releases, 3);
}

// A poll in flight blocks new ones and leaves room for one queued trigger. The poll begun at 60 s
// is still running at the ticks of 120, 180 and 240 s, yet those three ticks cost one extra run:
// launch, slow poll and replay make 3.
TEST(PollScheduler, TimerTicksDuringASlowPollQueueOneTriggerReplayedAfterward) {
    ControllerHarness h;
    h.start();
    h.finishPolls();
    h.loop.advance(60); // the refresh timer starts a poll that does not finish
    ASSERT_TRUE(h.app->pollInFlight());
    h.loop.advance(180); // three more ticks while it runs
    EXPECT_EQ(h.app->queuedPollTrigger(), PollTrigger::timer);
    // The one pending worker is the slow poll; the later ticks must not have started others.
    EXPECT_EQ(h.loop.pendingWorkers(), 1u);
    h.finishPolls(); // the slow poll ends; the queued trigger is replayed through refresh
    // The replay has started but its worker hasn't run yet, so the count is still 2 while a poll
    // is in flight again.
    EXPECT_EQ(h.runs.size(), 2u);
    EXPECT_TRUE(h.app->pollInFlight());
    h.finishPolls();
    EXPECT_EQ(h.runs.size(), 3u);
    EXPECT_FALSE(h.app->pollInFlight());
    EXPECT_EQ(h.app->queuedPollTrigger(), std::nullopt);
    EXPECT_EQ(triggers(h.refreshLines()), (std::vector<std::string>{"launch", "timer", "timer"}));
}

// A sleep that no signal announced is noticed by the staleness timer, which ticks every 15 s and
// compares clocks. It must start one poll and keep showing the payload as fresh until that poll
// ends; the outcome then decides whether it stays fresh.
TEST(PollScheduler, WallClockJumpSeenByTheStalenessTimerRefreshesOnceAndHoldsAFreshPayload) {
    struct Case {
        const char* name;
        std::optional<ProcessRunner::Result> answer; // none: a good payload
        bool freshAfter;
    };
    const Case cases[] = {
        {"the refresh answers", std::nullopt, true},
        {"the refresh fails", ProcessRunner::Result(exited("", 3)), false},
        {"the refresh times out", ProcessRunner::Result(timedOut()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.start();
        h.finishPolls();
        h.loop.advance(15); // an ordinary tick
        EXPECT_EQ(h.runs.size(), 1u);

        // Eight hours pass with no call to machineWillSleep or machineDidWake, so the controller
        // has to find the gap by itself.
        h.loop.suspend(8 * 3600);
        // Awake, the wall clock alone says the payload is hours old.
        h.loop.advance(15); // the first tick after the resume
        // The loop has been awake for 15 + 15 = 30 s, short of the 60 s refresh period, so this
        // poll can't come from the ordinary refresh timer.
        ASSERT_TRUE(h.app->pollInFlight());
        EXPECT_TRUE(h.app->currentState().is<AppMenuState::Payload>());
        EXPECT_EQ(h.presenter.icon(), IconState::running);

        if (c.answer) {
            h.answer(*c.answer);
        }
        h.finishPolls();
        EXPECT_EQ(h.runs.size(), 2u);
        // Holding the payload ends with the poll: a good answer renews it, while an exit 3 or a
        // timeout lets its real age count.
        EXPECT_EQ(h.app->currentState().is<AppMenuState::Payload>(), c.freshAfter);
        EXPECT_EQ(triggers(h.refreshLines()), (std::vector<std::string>{"launch", "timer"}));
        h.loop.advance(15); // later ticks measure from the resume: no second refresh
        EXPECT_EQ(h.runs.size(), 2u);
    }
}

// Waking holds a payload as fresh only if it was fresh when the machine slept. This one was
// already stale, so it must stay stale while the wake-up poll runs.
TEST(PollScheduler, PayloadAlreadyStaleWhenTheMachineSleptStaysStaleOnWaking) {
    ControllerHarness h;
    h.start();
    h.finishPolls();
    // The CLI stops answering: two refresh periods later the payload is stale.
    for (int i = 0; i < 3; ++i) {
        // Three timeouts, because the first failure also arms a retry: the polls are due at 60 s,
        // 65 s and 120 s.
        h.answer(timedOut());
    }
    h.loop.advance(60);
    h.finishPolls();
    h.loop.advance(60);
    h.finishPolls();
    // The last good answer came at 0 s and the payload turns stale after two periods of 60 s, so
    // at 125 s it is past the limit.
    h.loop.advance(5);
    ASSERT_TRUE(h.app->currentState().is<AppMenuState::StalePayload>());
    // Taken after the failures, so the checks below count just what waking adds.
    const auto runs = h.runs.size();

    h.app->machineWillSleep();
    h.loop.suspend(3600);
    h.app->machineDidWake();
    EXPECT_TRUE(h.app->pollInFlight());
    EXPECT_TRUE(h.app->currentState().is<AppMenuState::StalePayload>());
    h.finishPolls();
    EXPECT_EQ(h.runs.size(), runs + 1);
    // The sleep signal already refreshed: the next tick does not again.
    h.loop.advance(15);
    EXPECT_EQ(h.runs.size(), runs + 1);
}

// With sleep and wake both signalled, waking starts the poll at once instead of waiting for a
// staleness tick. The payload was 30 s old before the sleep, so it is held as fresh over the 600 s
// gap.
TEST(PollScheduler, SessionSleepSignalRefreshesOnWakingAndHoldsTheFreshPayload) {
    ControllerHarness h;
    h.start();
    h.finishPolls();
    h.loop.advance(30);
    h.app->machineWillSleep();
    h.loop.suspend(600);
    h.app->machineDidWake();
    ASSERT_TRUE(h.app->pollInFlight());
    EXPECT_TRUE(h.app->currentState().is<AppMenuState::Payload>());
    // The answer is held back for 14 s to show that waiting for it doesn't turn the payload stale.
    h.loop.advance(14);
    EXPECT_TRUE(h.app->currentState().is<AppMenuState::Payload>());
    h.finishPolls();
    EXPECT_EQ(h.runs.size(), 2u);
    EXPECT_TRUE(h.app->currentState().is<AppMenuState::Payload>());
    EXPECT_EQ(triggers(h.refreshLines()), (std::vector<std::string>{"launch", "timer"}));
}

// The session's sleep signal and the staleness timer may both see one
// resume, in either order: it refreshes once, and the payload that was fresh
// at the sleep is held until that refresh is in.
TEST(PollScheduler, OneResumeSeenByTheSleepSignalAndTheStalenessTimerRefreshesOnce) {
    for (const bool signalFirst : {true, false}) {
        SCOPED_TRACE(signalFirst ? "signal first" : "timer first");
        ControllerHarness h;
        h.start();
        h.finishPolls();
        h.loop.advance(10);
        h.app->machineWillSleep();
        h.loop.suspend(8 * 3600);
        if (signalFirst) {
            h.app->machineDidWake();
        }
        h.loop.advance(5); // the staleness tick that was due before the sleep
        if (!signalFirst) {
            h.app->machineDidWake();
        }
        ASSERT_TRUE(h.app->pollInFlight());
        EXPECT_EQ(h.app->queuedPollTrigger(), std::nullopt);
        EXPECT_TRUE(h.app->currentState().is<AppMenuState::Payload>());
        h.finishPolls();
        EXPECT_EQ(h.runs.size(), 2u);
    }
}

// The clock set back an hour puts the last answer in the future: a CLI
// that then goes silent is still called stale after two refresh periods,
// not an hour later.
TEST(PollScheduler, PayloadGoesStaleOnTimeAfterTheClockWasSetBack) {
    ControllerHarness h;
    h.start();
    h.finishPolls();
    h.loop.advance(10);
    h.loop.stepWallClock(-3600);
    for (int i = 0; i < 3; ++i) {
        h.answer(timedOut());
    }
    h.loop.advance(50);
    h.finishPolls();
    h.loop.advance(60);
    h.finishPolls();
    EXPECT_TRUE(h.app->currentState().is<AppMenuState::Payload>()); // 120 s: fresh still
    h.loop.advance(1);
    const auto state = h.app->currentState();
    ASSERT_TRUE(state.is<AppMenuState::StalePayload>());
    const auto items = bakedMenuItems(state, h.loop.now());
    ASSERT_TRUE(items && !items->empty());
    EXPECT_EQ(items->front().as<MenuItem::Status>()->subtitle,
              "No answer for 2 minutes. This menu can't show current status.");
}

// --print-menu runs its launch poll in place, before the loop runs: a CLI
// that takes 50 s to answer holds the staleness timer back as long, which is
// not a resume, so opening the menu then polls as its own refresh.
TEST(PollScheduler, SlowLaunchPollRunInPlaceIsNotReadAsAResume) {
    ControllerHarness h(ManualEventLoop::Workers::inPlace);
    h.whilePolling = [&h] {
        if (h.runs.size() == 1) {
            h.loop.busy(50);
        }
    };
    h.start();
    h.loop.advance(0); // the staleness ticks that came due meanwhile
    EXPECT_EQ(h.runs.size(), 1u);
    EXPECT_EQ(h.app->queuedPollTrigger(), std::nullopt);
    h.app->menuWillOpen();
    h.loop.drain();
    EXPECT_EQ(triggers(h.refreshLines()), (std::vector<std::string>{"launch", "menu-open"}));
}

// The launch poll is still running, so both triggers meet a poll in flight. The queue has one
// place and the later trigger doesn't replace the earlier.
TEST(PollScheduler, FirstQueuedTriggerWins) {
    ControllerHarness h;
    h.start();
    h.app->refresh(PollTrigger::directoryChange);
    h.app->refresh(PollTrigger::timer);
    EXPECT_EQ(h.app->queuedPollTrigger(), PollTrigger::directoryChange);
}

TEST(PollScheduler, MenuOpenSoonAfterAPollIsDroppedUnlessTheSnapshotSkipIsExempt) {
    struct Case {
        std::optional<SnapshotSkip> skip;
        double after;
        bool polls;
        // The wall clock set meanwhile (back when negative).
        double clockStep = 0;
    };
    const Case cases[] = {
        {std::nullopt, 3, false},
        {SnapshotSkip::stale, 3, false},
        {SnapshotSkip::missing, 4.9, false},
        {SnapshotSkip::refreshPending, 3, true},
        {SnapshotSkip::otherIdentity, 3, true},
        {SnapshotSkip::cliChanged, 3, true},
        {std::nullopt, 5, true},
        // A poll that seems to start in the future is no recent poll.
        {std::nullopt, 3, true, -3600},
        {std::nullopt, 1, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip ? std::string(toWire(*c.skip)) : "none");
        SCOPED_TRACE(c.after);
        SCOPED_TRACE(c.clockStep);
        ControllerHarness h;
        h.start();
        h.finishPolls();
        h.loop.advance(c.after);
        h.loop.stepWallClock(c.clockStep);
        h.app->poll(PollTrigger::menuOpen, c.skip);
        EXPECT_EQ(h.app->pollInFlight(), c.polls);
        // Other triggers are never debounced.
        if (!c.polls) {
            h.app->poll(PollTrigger::directoryChange, c.skip);
            EXPECT_TRUE(h.app->pollInFlight());
        }
    }
}

// Once a payload has named a snapshot, a refresh can draw that file and leave the CLI alone. The
// log must still show the refresh, with its trigger, the outcome "drawn" and the file's sequence
// number.
TEST(PollScheduler, TrustedSnapshotIsDrawnWithoutRunningTheCli) {
    ControllerHarness h;
    SnapshotChannel channel(h.files);
    h.start();
    // Queued after start but before finishPolls: the launch poll is in flight and takes its answer
    // when its worker runs.
    h.answerJson(channel.namingPayload());
    h.finishPolls();
    ASSERT_TRUE(h.app->hasSnapshotSource());
    channel.write(h.loop.now(), 7);

    h.loop.advance(60); // the timer tick draws the snapshot
    EXPECT_FALSE(h.app->pollInFlight());
    // Still the launch run alone, although the timer tick replaced the payload.
    EXPECT_EQ(h.runs.size(), 1u);
    const auto* header = h.app->lastPayload()->items.at(0).as<MenuItem::Header>();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->title, "From snapshot");
    const auto lines = h.refreshLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["trigger"], "timer");
    EXPECT_EQ(lines[1]["snapshot"]["outcome"], "drawn");
    EXPECT_EQ(lines[1]["snapshot"]["sequence"], 7);
}

// Each draw counts as a success and moves lastSuccessAt, which keeps the payload from ageing. The
// log is judged by sequence instead: 3 drawn twice adds one line and 4 adds another, so with the
// launch there are 3 lines.
TEST(PollScheduler, SameSnapshotDrawnTwiceUpdatesTwiceButLogsOneRefresh) {
    ControllerHarness h;
    SnapshotChannel channel(h.files);
    h.start();
    h.answerJson(channel.namingPayload());
    h.finishPolls();
    channel.write(h.loop.now(), 3);
    h.app->refresh(PollTrigger::directoryChange);
    // Copied out by value, because the next refresh changes the controller's own time.
    const Instant first = *h.app->lastSuccessAt();
    h.loop.advance(1);
    h.app->refresh(PollTrigger::directoryChange);
    EXPECT_GT(*h.app->lastSuccessAt(), first);
    EXPECT_EQ(h.refreshLines().size(), 2u); // launch + one draw
    channel.write(h.loop.now(), 4);
    h.app->refresh(PollTrigger::directoryChange);
    EXPECT_EQ(h.refreshLines().size(), 3u);
    EXPECT_EQ(h.runs.size(), 1u);
}

// The payload names a snapshot that was not written. The refresh falls through to the CLI, and the
// line logged for that poll carries both the trigger and why the snapshot was passed over.
TEST(PollScheduler, SkippedSnapshotRunsTheCliWithTheReasonInTheLog) {
    ControllerHarness h;
    SnapshotChannel channel(h.files);
    h.start();
    h.answerJson(channel.namingPayload());
    h.finishPolls();
    // No snapshot file yet.
    h.app->refresh(PollTrigger::directoryChange);
    ASSERT_TRUE(h.app->pollInFlight());
    h.answerJson(channel.namingPayload());
    h.finishPolls();
    const auto lines = h.refreshLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["trigger"], "directory-change");
    EXPECT_EQ(lines[1]["snapshot"]["outcome"], "missing");
}

// The controller compares the CLI file's stamp with the one it remembered. A difference means the
// snapshot may come from the replaced CLI, so it is passed over once and the CLI is run.
TEST(PollScheduler, ChangedCliFileRunsTheCliEvenThoughASnapshotExists) {
    const std::string cliPath = "/opt/hm/bin/hearthmill";
    ControllerHarness h;
    SnapshotChannel channel(h.files);
    // A fixed path, so that the test can change the stamp of that very file.
    h.cli = CliLocator::Located{cliPath, "/usr/bin"};
    h.start();
    h.answerJson(channel.namingPayload());
    h.finishPolls();
    channel.write(h.loop.now(), 1);

    h.files.stamps[cliPath] = "v2"; // the update replaced the CLI's file
    h.app->refresh(PollTrigger::timer);
    ASSERT_TRUE(h.app->pollInFlight());
    // The answer must name the snapshot again, or the last refresh below would have no source to
    // draw from.
    h.answerJson(channel.namingPayload());
    h.finishPolls();
    EXPECT_EQ(h.refreshLines().back()["snapshot"]["outcome"], "cli-changed");
    // The new stamp is remembered: the next trigger may use the snapshot.
    h.app->refresh(PollTrigger::timer);
    EXPECT_FALSE(h.app->pollInFlight());
}

// A usable file stays on disk throughout; what changes is whether the controller still trusts its
// source. A failed poll drops the source, refreshes then go to the CLI, and the next good answer
// that names the snapshot restores it.
TEST(PollScheduler, FailedPollTurnsTheSnapshotPathOffUntilAGoodAnswerNamesItAgain) {
    ControllerHarness h;
    SnapshotChannel channel(h.files);
    h.start();
    h.answerJson(channel.namingPayload());
    h.finishPolls();
    channel.write(h.loop.now(), 1);
    h.loop.advance(6);
    // pollNow goes to the CLI without looking at the snapshot; refresh would have drawn the file
    // and there would be no failure to test.
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.answer(exited("", 3));
    h.finishPolls();
    EXPECT_FALSE(h.app->hasSnapshotSource());
    h.app->refresh(PollTrigger::directoryChange);
    EXPECT_TRUE(h.app->pollInFlight()); // straight to the CLI
    h.answerJson(channel.namingPayload());
    h.finishPolls();
    EXPECT_TRUE(h.app->hasSnapshotSource());
    h.app->refresh(PollTrigger::directoryChange);
    EXPECT_FALSE(h.app->pollInFlight());
}

// The first failure of a streak arms a retry 5 s later, and further failures in that streak arm
// nothing. A good answer sets the counter to 0, so the next failure counts as a first one again.
TEST(PollScheduler, RetryTimerIsArmedOncePerFailureStreak) {
    ControllerHarness h;
    h.start();
    h.answer(exited("", 1));
    h.finishPolls();
    EXPECT_EQ(h.app->consecutivePollFailures(), 1);
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.answer(exited("", 1));
    h.finishPolls();
    EXPECT_EQ(h.app->consecutivePollFailures(), 2);
    h.loop.advance(5); // one retry, from the first failure only
    h.answer(exited("", 1));
    h.finishPolls();
    // The retry failed as well, and 20 s later nothing more has run. In all 25 s have passed, so
    // the 60 s refresh timer hasn't added a line either.
    h.loop.advance(20);
    EXPECT_EQ(triggers(h.refreshLines()), (std::vector<std::string>{"launch", "timer", "retry"}));
    // A success ends the streak; the next failure arms the retry again.
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    // No answer is queued, so this poll gets the harness's good payload and ends the streak.
    h.finishPolls();
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.answer(exited("", 1));
    h.finishPolls();
    h.loop.advance(5);
    h.finishPolls();
    EXPECT_EQ(triggers(h.refreshLines()).back(), "retry");
    EXPECT_EQ(h.app->consecutivePollFailures(), 0);
}

// A streak that ends and a new one that starts within the 5 s: the first
// streak's retry is still due, and the new streak arms its own.
TEST(PollScheduler, RetryOfAnEarlierStreakStillFiresWhenANewStreakStarts) {
    ControllerHarness h;
    h.start();
    h.answer(exited("", 1)); // launch fails at 0 s: retry due at 5 s
    h.finishPolls();
    h.loop.advance(1);
    h.app->pollNow(PollTrigger::timer, std::nullopt); // success at 1 s ends the streak
    h.finishPolls();
    h.loop.advance(1);
    h.app->pollNow(PollTrigger::timer, std::nullopt); // failure at 2 s: retry due at 7 s
    h.answer(exited("", 1));
    h.finishPolls();
    h.loop.advance(3);
    EXPECT_TRUE(h.app->pollInFlight()); // the first streak's retry, at 5 s
    // This failure is the second of the new streak, so it arms no timer of its own; the retry at 7
    // s was armed by the failure at 2 s.
    h.answer(exited("", 1));
    h.finishPolls();
    h.loop.advance(2);
    EXPECT_TRUE(h.app->pollInFlight()); // the second streak's, at 7 s
    h.finishPolls();
    EXPECT_EQ(triggers(h.refreshLines()),
              (std::vector<std::string>{"launch", "timer", "timer", "retry", "retry"}));
}

// Asking for the interval already in use must leave the running timer alone, since restarting it
// would push the next poll back each time.
TEST(PollScheduler, UnchangedRefreshIntervalKeepsItsTimer) {
    ControllerHarness h;
    h.start();
    h.finishPolls();
    const auto started = h.loop.timersStarted();
    h.app->scheduleRefresh(60);
    h.app->scheduleRefresh(60);
    EXPECT_EQ(h.loop.timersStarted(), started);
    h.app->scheduleRefresh(30);
    // A new interval starts one timer, and the count of active timers below shows that the old one
    // was dropped.
    EXPECT_EQ(h.loop.timersStarted(), started + 1);
    EXPECT_EQ(h.app->refreshInterval(), 30);
    // Still one refresh timer (plus the staleness timer).
    EXPECT_EQ(h.loop.activeTimers(), 2u);
}

// A period of 0 is kept as reported but bounded to 1 s for the timer. So there is no poll at 0.5 s
// and one at 1 s, instead of a timer that fires without pause.
TEST(PollScheduler, NonPositiveRefreshPeriodDoesNotSpin) {
    ControllerHarness h;
    h.start();
    h.answerJson(payload(0));
    h.finishPolls();
    EXPECT_EQ(h.app->refreshInterval(), 0);
    h.loop.advance(0.5);
    EXPECT_FALSE(h.app->pollInFlight());
    // Judged by the same bounded period as the timer: not "isn't responding".
    EXPECT_TRUE(h.app->currentState().is<AppMenuState::Payload>());
    h.loop.advance(0.5);
    EXPECT_TRUE(h.app->pollInFlight());
}

// The version is what the CLI says it is, while the update on offer is fixed at 1.5.0. The
// cliUpdate block covers one item from index 1, and the controller puts its own update row in
// place of that placeholder.
json updatePayload(const std::string& version, const std::string& status) {
    json p = payload(60, version);
    p["items"] = json::array({json{{"type", "header"}, {"title", "Hearthmill"}},
                              json{{"type", "header"}, {"title", "Update placeholder"}}});
    p["cliUpdate"] = json{{"startIndex", 1},
                          {"itemCount", 1},
                          {"state", status},
                          {"target", "1.5.0"},
                          {"run", json::array({"update", "--background"})},
                          {"logPath", "/tmp/update.log"}};
    return p;
}

// The whole course of an update: choosing the row marks it as installing and shortens the refresh
// period to 5 s. A later poll that reports version 1.5.0, the target, marks it as succeeded and
// brings back the payload's 60 s.
TEST(PollScheduler, InstallingUpdatePollsEveryFiveSecondsAndReturnsToThePayloadPeriod) {
    ControllerHarness h;
    h.start();
    h.answerJson(updatePayload("1.4.2", "available"));
    h.finishPolls();
    // Index 1 held a plain header in the JSON; finding an update row there shows that the
    // placeholder was replaced.
    const auto* row = h.app->lastPayload()->items.at(1).as<MenuItem::Update>();
    ASSERT_NE(row, nullptr) << h.app->lastPayload()->items.size();
    h.app->perform(row->update.action());
    EXPECT_TRUE(h.app->updatePresentation().isInstalling());
    EXPECT_EQ(h.app->refreshInterval(), 5);
    // The reopening is left to the loop, so it has not happened when perform returns; drain lets
    // it through.
    EXPECT_EQ(h.presenter.openRequests(), 0);
    h.loop.drain();
    EXPECT_EQ(h.presenter.openRequests(), 1); // the menu reopens to show progress
    h.finishPolls();                          // the update command and the action-finished poll
    h.finishPolls();
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.answerJson(updatePayload("1.5.0", "available"));
    h.finishPolls();
    ASSERT_TRUE(h.app->updatePresentation().update.has_value());
    EXPECT_EQ(h.app->updatePresentation().update->phase, CliUpdate::Phase::succeeded);
    EXPECT_EQ(h.app->refreshInterval(), 60);
    ASSERT_EQ(h.commands.size(), 1u);
    // The command is the "run" list from the payload, passed on unchanged.
    EXPECT_EQ(h.commands[0], (Argv{"update", "--background"}));
}

// An answer may describe the state before an update was begun, so a poll speaks for the update
// only if it started after it. Otherwise this version, 1.5.0, would mark the update as succeeded
// while it is still installing.
TEST(PollScheduler, PollStartedBeforeAnUpdateBeganDoesNotFeedThePresentation) {
    ControllerHarness h;
    h.start();
    h.answerJson(updatePayload("1.4.2", "available"));
    h.finishPolls();
    h.app->pollNow(PollTrigger::timer, std::nullopt); // starts before the update
    const auto update = h.app->lastPayload()->items.at(1).as<MenuItem::Update>()->update;
    h.app->perform(update.action());
    // The old poll answers with the newer CLI: it becomes the payload, but
    // says nothing about the update that started after it.
    h.answers.push_front(exited(updatePayload("1.5.0", "available").dump()));
    h.finishPolls();
    EXPECT_EQ(h.app->lastPayload()->cliVersion, "1.5.0");
    EXPECT_TRUE(h.app->updatePresentation().isInstalling());
}

// Two controllers, each with its own defaults. The first finds an update in progress and must act
// on it from the start; the second finds bytes that don't decode and must start without an update,
// leaving a record in the log.
TEST(PollScheduler, StoredPresentationIsRestoredAndAnUnreadableOneRecorded) {
    {
        ControllerHarness h;
        CliUpdatePresentation stored;
        CliUpdate u;
        u.phase = CliUpdate::Phase::installing;
        u.installedVersion = "1.4.2";
        u.run = {"update", "--background"};
        u.logPath = "/tmp/u.log";
        stored.update = u;
        stored.sourcePath = FAKE_HEARTHMILL;
        stored.sourceVersion = "1.4.2";
        stored.startedAt = h.loop.now();
        // Stored before start, because the controller reads it while launching.
        ASSERT_TRUE(storePresentation(h.defaults, "production", stored));
        h.start();
        EXPECT_TRUE(h.app->updatePresentation().isInstalling());
        // The fast period applies before the CLI has answered anything, since the stored update is
        // still installing.
        EXPECT_EQ(h.app->refreshInterval(), 5);
    }
    {
        ControllerHarness h;
        h.defaults.setData(cliUpdatePresentationKey("production"), "{broken");
        h.start();
        EXPECT_FALSE(h.app->updatePresentation().update.has_value());
        bool recorded = false;
        for (const auto& l : h.lines) {
            // Looks through the whole log, because the launch writes other lines and the position
            // of this one isn't fixed.
            recorded = recorded || (l.line["diagnostic"].value("code", "") == "DECODE_FAILED");
        }
        EXPECT_TRUE(recorded);
        // The unreadable bytes stay until a presentation with an update replaces them.
        EXPECT_EQ(h.defaults.data(cliUpdatePresentationKey("production")), "{broken");
    }
}

// An install read back from an earlier run has no command of ours behind
// it: once the CLI offers the update again it ends, retryable, rather than
// spinning until it expires. In the run that started it, an offer right
// after the start is the CLI not having caught up yet.
TEST(PollScheduler, InheritedInstallEndsWhenTheCliOffersTheUpdateAgain) {
    ControllerHarness h;
    CliUpdatePresentation stored;
    CliUpdate u;
    u.phase = CliUpdate::Phase::installing;
    u.target = "1.5.0";
    u.installedVersion = "1.4.2";
    u.run = {"update", "--background"};
    u.logPath = "/tmp/u.log";
    stored.update = u;
    stored.index = 1;
    stored.sourcePath = FAKE_HEARTHMILL;
    stored.sourceVersion = "1.4.2";
    stored.startedAt = h.loop.now();
    ASSERT_TRUE(storePresentation(h.defaults, "production", stored));
    h.start();
    h.answerJson(updatePayload("1.4.2", "installing"));
    h.finishPolls();
    EXPECT_TRUE(h.app->updatePresentation().isInstalling()) << "still under way";

    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.answerJson(updatePayload("1.4.2", "available"));
    h.finishPolls();
    const auto& ended = h.app->updatePresentation().update;
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->phase, CliUpdate::Phase::failed);
    EXPECT_EQ(ended->title(), "CLI update failed. Retry?");
    EXPECT_EQ(ended->detail.value_or(""), "The update has not been confirmed. Reopen the menu to "
                                          "check, or view the update log.");

    h.app->perform(ended->action());
    EXPECT_TRUE(h.app->updatePresentation().isInstalling());
    h.loop.drain();
    h.finishPolls();
    h.finishPolls();
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.answerJson(updatePayload("1.4.2", "available"));
    h.finishPolls();
    EXPECT_TRUE(h.app->updatePresentation().isInstalling()) << "started in this run";
}

TEST(PollScheduler, FinishedUpdateShownInAnOpenMenuIsClearedWhenItCloses) {
    // A host that says when its menu opens and closes, and one that only asks
    // before each showing (libdbusmenu-gtk's): there the outcome seen at one
    // showing is gone by the next but one.
    for (const bool announced : {true, false}) {
        ControllerHarness h;
        h.start();
        h.answerJson(updatePayload("1.4.2", "available"));
        h.finishPolls();
        h.app->perform(h.app->lastPayload()->items.at(1).as<MenuItem::Update>()->update.action());
        h.loop.drain();
        h.finishPolls();
        h.finishPolls();
        h.app->pollNow(PollTrigger::timer, std::nullopt);
        h.answerJson(updatePayload("1.5.0", "available"));
        h.finishPolls();
        ASSERT_TRUE(h.app->updatePresentation().update->isDone());
        const auto key = cliUpdatePresentationKey("production");
        EXPECT_TRUE(h.defaults.contains(key));
        if (announced) {
            h.app->menuWillOpen();
            h.finishPolls();
            h.app->menuDidClose();
        } else {
            h.app->menuAboutToShow();
            h.finishPolls();
            h.loop.drain();
            EXPECT_TRUE(h.app->updatePresentation().update.has_value()) << "seen only now";
            h.app->menuAboutToShow();
            h.finishPolls();
        }
        h.loop.drain();
        EXPECT_FALSE(h.app->updatePresentation().update.has_value()) << announced;
        EXPECT_FALSE(h.defaults.contains(key)) << announced;
    }
}

// The open request asks the CLI for a fresh snapshot, so it needs the path that a payload names.
// The default payload names none and the first opening writes nothing; the second, after a naming
// payload, writes one request stamped with the current time.
TEST(PollScheduler, MenuOpenWritesTheOpenRequestOnlyWithASnapshotSource) {
    ControllerHarness h;
    SnapshotChannel channel(h.files);
    h.start();
    h.finishPolls();
    h.app->menuWillOpen();
    EXPECT_TRUE(h.files.openRequests.empty());
    // Closes the first menu, so that the next menuWillOpen is a new opening.
    h.app->menuDidClose();
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.answerJson(channel.namingPayload());
    h.finishPolls();
    h.app->menuWillOpen();
    ASSERT_EQ(h.files.openRequests.size(), 1u);
    EXPECT_EQ(h.files.openRequests[0].first.openRequest, channel.openRequestPath());
    EXPECT_EQ(h.files.openRequests[0].second, h.loop.now());
    EXPECT_TRUE(h.app->menuIsOpen());
}

// A host that waits for the answer to AboutToShow is told when the refresh
// the showing started is in.
TEST(PollScheduler, AboutToShowSaysWhenItsRefreshIsIn) {
    ControllerHarness h;
    SnapshotChannel channel(h.files);
    h.start();
    int refreshed = 0;
    const auto count = [&] { ++refreshed; };

    // Behind the launch poll: once it has been handled (and shown).
    h.app->menuAboutToShow(count);
    EXPECT_EQ(refreshed, 0);
    h.answerJson(channel.namingPayload());
    h.finishPolls();
    EXPECT_EQ(refreshed, 1);
    EXPECT_FALSE(h.app->menuIsOpen());

    // With a snapshot channel the open request is written; the snapshot
    // drawn at once is the one from before, the CLI's next one answers.
    channel.write(h.loop.now(), 1);
    h.app->menuAboutToShow(count);
    ASSERT_EQ(h.files.openRequests.size(), 1u);
    EXPECT_EQ(refreshed, 1);
    channel.write(h.loop.now(), 2);
    h.app->refresh(PollTrigger::directoryChange);
    EXPECT_EQ(refreshed, 2);

    // No snapshot channel and a poll within the debounce: at once.
    ControllerHarness plain;
    plain.start();
    plain.finishPolls();
    plain.app->menuAboutToShow(count);
    EXPECT_EQ(refreshed, 3);
    EXPECT_FALSE(plain.app->pollInFlight());
}

// The payload decides which directories are watched, and a change in one of them starts a poll
// with the trigger "directory-change".
TEST(PollScheduler, WatchersFollowThePayloadAndSkipPathsThatCannotBeWatched) {
    ControllerHarness h;
    h.start();
    json p = payload();
    p["watchPaths"] = json::array({"/watched/a", "/watched/b"});
    h.answerJson(p);
    h.finishPolls();
    EXPECT_EQ(h.app->watcherCount(), 2u);
    const auto runsBefore = h.runs.size();
    h.loop.touch("/watched/a");
    // The second touch falls inside the debounce of the first: 0.1 s later there is one poll, and
    // one more run in total.
    h.loop.touch("/watched/a");
    h.loop.advance(0.1);
    EXPECT_TRUE(h.app->pollInFlight());
    h.finishPolls();
    EXPECT_EQ(h.runs.size(), runsBefore + 1);
    EXPECT_EQ(h.refreshLines().back()["trigger"], "directory-change");
}

// The CLI may remove its state folder and make it again, or name it before it
// exists: the same paths in the next payload are watched once they can be.
TEST(PollScheduler, AWatchedDirectoryThatWentIsWatchedAgainWhenItIsBack) {
    ControllerHarness h;
    h.loop.removeDirectory("/watched/b");
    h.start();
    json p = payload();
    p["watchPaths"] = json::array({"/watched/a", "/watched/b"});
    h.answerJson(p);
    h.finishPolls();
    EXPECT_EQ(h.app->watcherCount(), 1u);

    h.loop.createDirectory("/watched/b");
    h.loop.removeDirectory("/watched/a");
    h.app->refresh(PollTrigger::timer);
    h.answerJson(p);
    h.finishPolls();
    EXPECT_FALSE(h.loop.touch("/watched/a"));
    EXPECT_EQ(h.app->watcherCount(), 1u);

    h.loop.createDirectory("/watched/a");
    h.app->refresh(PollTrigger::timer);
    h.answerJson(p);
    h.finishPolls();
    EXPECT_EQ(h.app->watcherCount(), 2u);
    for (const char* path : {"/watched/a", "/watched/b"}) {
        h.answerJson(p);
        const auto runsBefore = h.runs.size();
        EXPECT_TRUE(h.loop.touch(path)) << path;
        h.loop.advance(0.1);
        h.finishPolls();
        EXPECT_EQ(h.runs.size(), runsBefore + 1) << path;
        EXPECT_EQ(h.refreshLines().back()["trigger"], "directory-change") << path;
    }
}

// 1100 entries alternate between two paths, 550 each, and must end as two watchers. Repeated
// watchers on one path would waste system resources and report each change many times over.
TEST(PollScheduler, APathListedManyTimesIsWatchedOnce) {
    ControllerHarness h;
    h.start();
    json p = payload();
    p["watchPaths"] = json::array();
    for (int i = 0; i < 1100; ++i) {
        p["watchPaths"].push_back(i % 2 ? "/watched/a" : "/watched/b");
    }
    h.answerJson(p);
    h.finishPolls();
    EXPECT_EQ(h.app->watcherCount(), 2u);
    EXPECT_EQ(h.loop.watchedPaths().size(), 2u);
    const auto runsBefore = h.runs.size();
    h.loop.touch("/watched/a");
    h.loop.advance(0.1);
    h.finishPolls();
    EXPECT_EQ(h.runs.size(), runsBefore + 1);
}

// What each kind of answer does to the poll state and the log.
TEST(PollJudging, EachOutcomeGivesItsMessageDiagnosticAndCounter) {
    // Another line comes first, so the envelope has to be found within stderr and not just at its
    // start.
    const std::string envelope = "noise\n" + envelopeLine;
    // An empty message or domain means that the case doesn't check that part. The envelope's text
    // is left to the next test, which works it out from the logged diagnostic.
    struct Case {
        const char* name;
        ProcessRunner::Result result;
        std::optional<std::string> message;
        std::string domain;
        std::string code;
        std::int64_t failures;
    };
    // The process could not be started at all: error 13 is reported in its own domain, not as an
    // exit status or a payload fault.
    ProcessRunner::Failure spawnFailure{
        ClientDiagnostic::system(PlatformError::posix(13), DiagnosticOperation::menuPoll)};
    // The timeout and the first exit 3 both carry a complete, good payload in their output, and
    // are failures all the same: how the process ended is judged before what it printed. Contract
    // 2 counts 0 failures, because the CLI did answer and asking again soon wouldn't change its
    // contract.
    const Case cases[] = {
        {"timeout", timedOut(payload().dump()), "hearthmill menu didn't answer within 90 seconds",
         "process", "TIMEOUT", 1},
        {"exit 3, no envelope", exited(payload().dump(), 3),
         "hearthmill menu exited 3: menu.poll failed exit 3. Reopen the menu to retry.", "exit",
         "3", 1},
        {"exit 3, envelope", exited("", 3, envelope), std::nullopt, "", "", 1},
        {"spawn failure", spawnFailure, std::nullopt, "NSPOSIXErrorDomain", "13", 1},
        {"empty output", exited("  \n"),
         "hearthmill menu answered with something unreadable. Reopen the menu to retry.", "payload",
         "INVALID_JSON", 1},
        {"contract 2", exited(contractPayload(2).dump()), std::nullopt, "contract", "2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.start();
        h.answer(c.result);
        h.finishPolls();
        EXPECT_EQ(h.app->consecutivePollFailures(), c.failures);
        if (c.message) {
            EXPECT_EQ(h.app->lastFailureDetail(), c.message);
        }
        const auto line = h.refreshLines().back();
        if (!c.domain.empty()) {
            EXPECT_EQ(line["diagnostic"]["domain"], c.domain);
            EXPECT_EQ(line["diagnostic"]["code"], c.code);
        }
        // None of these answers may leave a payload behind, not even those whose output would
        // parse.
        EXPECT_FALSE(h.app->lastPayload());
    }
}

// The expected message is built from the diagnostic that was logged, so the text shown to the user
// and the log line must describe the same failure. The domain must not be "exit", which is what a
// non-zero exit without an envelope gets.
TEST(PollJudging, EnvelopeOnStderrNamesTheFailure) {
    ControllerHarness h;
    h.start();
    h.answer(exited("", 3, envelopeLine));
    h.finishPolls();
    const auto d = h.refreshLines().back()["diagnostic"];
    EXPECT_EQ(h.app->lastFailureDetail(),
              "hearthmill menu exited 3: " +
                  ClientDiagnostic::fromJson(d).value_or(ClientDiagnostic{}).summary() +
                  ". Reopen the menu to retry.");
    EXPECT_NE(d.value("domain", ""), "exit");
}

// With no CLI there is nothing to run, so no process starts and the failure counter stays at 0,
// though the log still records the refresh.
TEST(PollJudging, MissingCliCountsNoFailureAndShowsNotInstalled) {
    ControllerHarness h;
    h.cli.reset();
    h.start();
    h.finishPolls();
    EXPECT_EQ(h.app->cliLocated(), false);
    EXPECT_EQ(h.app->consecutivePollFailures(), 0);
    EXPECT_TRUE(h.app->currentState().is<AppMenuState::CliNotFound>());
    EXPECT_EQ(h.refreshLines().back()["diagnostic"]["code"], "CLI_NOT_FOUND");
    EXPECT_TRUE(h.runs.empty());
    // A retry would have been due at 5 s, and the 60 s refresh timer is still far off.
    h.loop.advance(10);
    EXPECT_FALSE(h.app->pollInFlight()); // no retry was armed
}

// An answer with an unsupported contract is neither a success nor a failure: the menu shows the
// mismatch, the earlier payload is kept, the counter reads 0 and no retry is armed.
TEST(PollJudging, ContractMismatchAfterAStreakResetsTheCounterAndKeepsThePayload) {
    ControllerHarness h;
    h.start();
    h.finishPolls();
    for (int i = 0; i < 2; ++i) {
        h.app->pollNow(PollTrigger::timer, std::nullopt);
        h.answer(exited("", 1));
        h.finishPolls();
    }
    EXPECT_EQ(h.app->consecutivePollFailures(), 2);
    // Lets the retry of the streak fire and finish, so it is out of the way before the timers are
    // counted.
    h.loop.advance(5);
    h.finishPolls();
    const auto timersBefore = h.loop.timersStarted();
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.answer(exited(contractPayload(7).dump()));
    h.finishPolls();
    EXPECT_EQ(h.app->consecutivePollFailures(), 0);
    EXPECT_TRUE(h.app->lastPayload());
    EXPECT_TRUE(h.app->currentState().is<AppMenuState::ContractMismatch>());
    // Neither a retry nor a new refresh timer was started by the mismatch.
    EXPECT_EQ(h.loop.timersStarted(), timersBefore);
}

// The located path is remembered and checked before each poll, so the search is repeated only when
// the file is gone.
TEST(PollJudging, RememberedCliThatDisappearsIsLocatedAgain) {
    const std::string cliPath = "/opt/hm/bin/hearthmill";
    ControllerHarness h;
    h.cli = CliLocator::Located{cliPath, "/usr/bin"};
    h.start();
    h.finishPolls();
    EXPECT_EQ(h.locates, 1);
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.finishPolls();
    EXPECT_EQ(h.locates, 1); // still executable: not located again
    // Both changes are needed: the remembered file disappears, and the new search finds nothing.
    // That gives a missing CLI, which doesn't count as a failed poll.
    h.files.gone.insert(cliPath);
    h.cli.reset();
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.finishPolls();
    EXPECT_EQ(h.locates, 2);
    EXPECT_EQ(h.app->cliLocated(), false);
    EXPECT_EQ(h.app->consecutivePollFailures(), 0);
}

// The stored key marks the question of launching at login as settled. It stays unset when the app
// runs from elsewhere or when registering fails, so a later launch can still try. It is set after
// a successful registration, or when the login item was already enabled.
TEST(Lifecycle, FirstLaunchRegistersOnlyFromAnInstalledFolderAndOnlyOnce) {
    {
        ControllerHarness h;
        h.start();
        EXPECT_EQ(h.registrations, 0);
        EXPECT_FALSE(h.defaults.contains(firstLaunchAttemptKey));
    }
    {
        ControllerHarness h;
        h.bundlePath = "/usr/bin/hearthmill-menubar";
        h.start();
        EXPECT_EQ(h.registrations, 1);
        EXPECT_EQ(h.defaults.boolean(firstLaunchAttemptKey), true);
        h.app->applicationDidFinishLaunching(); // a second launch does not ask again
        EXPECT_EQ(h.registrations, 1);
    }
    {
        ControllerHarness h;
        h.bundlePath = "/usr/bin/hearthmill-menubar";
        h.registerSucceeds = false;
        h.start();
        EXPECT_FALSE(h.defaults.contains(firstLaunchAttemptKey));
    }
    {
        ControllerHarness h;
        h.loginEnabled = true;
        h.start();
        EXPECT_EQ(h.registrations, 0);
        EXPECT_EQ(h.defaults.boolean(firstLaunchAttemptKey), true);
    }
}

// Each environment has its own key. Production's is already true here, and staging must register
// all the same, without touching production's value.
TEST(Lifecycle, StagingsFirstLaunchIsSettledApartFromProductions) {
    ControllerHarness h;
    h.appEnv = "staging";
    h.bundlePath = "/usr/bin/hearthmill-menubar";
    h.defaults.setBoolean(firstLaunchAttemptKey, true); // production settled long ago
    h.start();
    EXPECT_EQ(h.registrations, 1);
    EXPECT_EQ(h.defaults.boolean(firstLaunchAttemptKeyFor("staging")), true);
    EXPECT_EQ(h.defaults.boolean(firstLaunchAttemptKey), true);
}

// After termination no timer may fire and no watcher may report, as either could call into a
// controller that is being taken down.
TEST(Lifecycle, TerminationFlushesStopsTimersAndDropsWatchers) {
    ControllerHarness h;
    h.start();
    json p = payload();
    p["watchPaths"] = json::array({"/watched"});
    h.answerJson(p);
    h.finishPolls();
    h.app->applicationWillTerminate();
    EXPECT_EQ(h.loop.activeTimers(), 0u);
    EXPECT_TRUE(h.loop.watchedPaths().empty());
}

// Quitting while `hearthmill menu` hangs (and ignores SIGTERM) leaves no
// child behind: it is killed and reaped before termination returns.
TEST(Lifecycle, QuittingDuringAPollEndsAndReapsTheCliChild) {
    // Declared before the harness, so it is destroyed after it and the script outlives the
    // controller that runs it.
    TemporaryFolder dir;
    const std::string probe = dir.file("probe");
    const std::string cli = dir.file("hearthmill");
    // The script uses exec, so the fake CLI takes over the shell's process and the pid it writes
    // to the probe is that of the controller's direct child. The stream is a temporary and closes
    // at the end of the statement; running a file still open for writing could fail.
    std::ofstream(cli) << "#!/bin/sh\nexec '" << fakeCli
                       << "' --fake-hang=1 --fake-ignore-term=1 --fake-probe='" << probe
                       << "' \"$@\"\n";
    std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
    // Real worker threads, since this poll blocks on a hanging child and would otherwise block the
    // test as well.
    ControllerHarness h(ManualEventLoop::Workers::threads);
    h.cli = CliLocator::Located{cli, "/usr/bin:/bin"};
    h.runRealCli = true;
    h.start();
    ASSERT_TRUE(h.loop.waitUntil([&] { return std::filesystem::exists(probe); }, 20));
    // The probe can exist before its contents are complete, so the test waits for the pid as a
    // second step.
    ASSERT_TRUE(h.loop.waitUntil([&] { return readJson(probe).contains("pid"); }, 5));
    const auto pid = readJson(probe)["pid"].get<pid_t>();
    ASSERT_TRUE(h.app->pollInFlight());
    h.app->applicationWillTerminate();
    EXPECT_TRUE(processGone(pid, 0));
}

// A started controller whose payload offers one command entry, "Sync".
void showSyncEntry(ControllerHarness& h) {
    h.start();
    json p = payload();
    p["items"] =
        json::array({json{{"type", "action"}, {"title", "Sync"}, {"run", json::array({"sync"})}}});
    h.answerJson(p);
    h.finishPolls();
}

// While a command runs, a row naming it and a separator stand above the payload's entries, and
// other commands say why they can't be chosen. When the log can't be written, a row saying so
// comes first.
TEST(MenuContentChoice, LoggingRowRunRowsAndDimmingWhileACommandRuns) {
    ControllerHarness h;
    showSyncEntry(h);
    h.app->perform(MenuAction("Sync", MenuVerb::Run{{"sync"}}));
    const auto& menu = h.presenter.menu()->entries;
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(menu[0].title, "Running: Sync");
    EXPECT_EQ(menu[1].role, EntryRole::separator);
    EXPECT_EQ(menu[2].subtitle, "Another command is running");
    EXPECT_FALSE(h.presenter.menu()->baked);
    EXPECT_FALSE(menu[0].checking);

    h.failLogWrites = true;
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.finishPolls();
    h.finishPolls();
    // Read again from the presenter: the renders since then have replaced the menu, so the earlier
    // reference must not be used here.
    const auto& after = h.presenter.menu()->entries;
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].title, "Local diagnostic logging is unavailable");
}

// The payload stays good throughout, so the change of icon comes from the failed command alone,
// and dismissing that result brings the payload's icon back.
TEST(MenuContentChoice, AFailedCommandTurnsTheIconToAttentionUntilDismissed) {
    ControllerHarness h;
    showSyncEntry(h);
    ASSERT_EQ(h.presenter.icon(), IconState::running);

    h.commandExit = 1;
    h.app->perform(MenuAction("Sync", MenuVerb::Run{{"sync"}}));
    EXPECT_EQ(h.presenter.icon(), IconState::running) << "a running command leaves the icon";
    // The first round ends the command, the second the poll that follows it.
    h.finishPolls();
    h.finishPolls();
    EXPECT_EQ(h.presenter.icon(), IconState::attention);

    h.app->perform(MenuAction("Dismiss", MenuVerb::DismissRun{}));
    h.finishPolls();
    EXPECT_EQ(h.presenter.icon(), IconState::running);
}

// The "Launch at Login" entry, at the end of the menu's "More" submenu.
const LayoutEntry* launchAtLoginEntry(const MenuLayout& layout) {
    // Needs a layout with at least one entry, the last being "More". The returned pointer points
    // into the layout, so it is good until the presenter gets its next menu.
    const auto& more = layout.entries.back().children;
    const auto login = std::find_if(more.begin(), more.end(), [](const LayoutEntry& e) {
        return e.role == EntryRole::launchAtLogin;
    });
    return login == more.end() ? nullptr : &*login;
}

// render compares what would be shown with what was last shown and hands over a menu only on a
// difference. Two calls with nothing changed add no rebuild; a toggle adds exactly one.
TEST(MenuContentChoice, RenderRebuildsOnlyWhenSomethingShownChanged) {
    ControllerHarness h;
    h.start();
    h.finishPolls();
    const int rebuilds = h.app->menuRebuilds();
    h.app->render();
    h.app->render();
    EXPECT_EQ(h.app->menuRebuilds(), rebuilds);
    h.app->toggleLaunchAtLogin();
    EXPECT_EQ(h.app->menuRebuilds(), rebuilds + 1);
    const LayoutEntry* login = launchAtLoginEntry(*h.presenter.menu());
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->checked);
}

// The menu ticks the entry itself when it is chosen; a toggle that fails
// changes nothing the controller tracks, and the menu must still be told.
TEST(MenuContentChoice, EveryLaunchAtLoginChoiceHandsTheMenuTheLoginItemAsItIs) {
    ControllerHarness h;
    // The login item stays off, so what the controller would render is the same before and after
    // each choice. A rebuild is expected all the same, to take back the tick.
    h.toggleSucceeds = false;
    h.start();
    h.finishPolls();
    for (int choice = 1; choice <= 2; ++choice) {
        const int rebuilds = h.app->menuRebuilds();
        h.app->toggleLaunchAtLogin();
        EXPECT_EQ(h.app->menuRebuilds(), rebuilds + 1) << choice;
        const LayoutEntry* login = launchAtLoginEntry(*h.presenter.menu());
        ASSERT_NE(login, nullptr);
        EXPECT_FALSE(login->checked) << choice;
    }
}

// Past what a level shows, items are counted, not copied; the menu reads as
// it would from the whole list, the logging row and the update row included.
TEST(MenuContentChoice, AHugePayloadIsCountedPastWhatALevelShows) {
    MenuPayload payload;
    for (int i = 0; i < 20'000; ++i) {
        payload.items.emplace_back(MenuItem::Section{"Item " + std::to_string(i)});
    }
    payload.more.assign(700, MenuItem::Section{"More item"});
    CliUpdatePresentation presentation;
    presentation.update = CliUpdate{};
    presentation.update->phase = CliUpdate::Phase::installing;
    // The update row inserted where it was, or replacing one past the cut.
    for (const bool rowPastTheCut : {false, true}) {
        MenuPayload whole = payload;
        if (rowPastTheCut) {
            whole.items[700] = MenuItem::Update{CliUpdate{}};
        }
        // The limit per level is 500, as the 200 left out of 700 show, so index 3 lies inside what
        // is shown and 600 past it.
        for (std::int64_t at : {std::int64_t{3}, std::int64_t{600}}) {
            presentation.index = at;
            // As the controller keeps it: only what a level can show.
            MenuPayload kept = whole;
            keepOnlyShowable(kept);
            EXPECT_EQ(kept.items.size(), maxItemsPerLevel);
            EXPECT_EQ(kept.more.size(), maxItemsPerLevel);
            MenuFacts facts{
                AppMenuState::Payload{kept}, std::nullopt, std::nullopt, presentation, true, false};
            const MenuContent content = menuContentFor(facts, "Hearthmill", Instant{});
            EXPECT_EQ(content.items.size(), maxItemsPerLevel);
            // The logging row and an inserted update row make 20,002 items, of which 19,502 are
            // left out at 500 per level. If the list already holds an update row, that row is
            // replaced instead, which makes it one less: 19,501.
            EXPECT_EQ(content.itemsLeftOut, 20'000 + (rowPastTheCut ? 1 : 2) - maxItemsPerLevel);
            EXPECT_EQ(content.more->size(), maxItemsPerLevel);
            EXPECT_EQ(content.moreLeftOut, 200u);

            // The logging row first, then the whole presented list.
            MenuContent all = content;
            all.items = {content.items.front()};
            for (auto& item : presentation.presenting(whole.items)) {
                all.items.push_back(std::move(item));
            }
            all.more = whole.more;
            all.itemsLeftOut = 0;
            all.moreLeftOut = 0;
            EXPECT_EQ(menuAsText(layoutMenu(content)), menuAsText(layoutMenu(all)))
                << "update row at " << at << (rowPastTheCut ? ", one past the cut" : "");
        }
    }
}

// The report is meant to be pasted elsewhere, so it gives versions and the last failure but no
// titles from the payload. A good answer followed by a timeout leaves it both a CLI version and a
// failure to name.
TEST(DiagnosticsReport, CopyDiagnosticsNamesTheAppAndTheLastFailureButNoPayloadContent) {
    ControllerHarness h;
    h.start();
    json p = payload();
    p["items"] = json::array({json{{"type", "header"}, {"title", "Secret project"}}});
    h.answerJson(p);
    h.finishPolls();
    h.app->pollNow(PollTrigger::timer, std::nullopt);
    h.answer(timedOut());
    h.finishPolls();
    std::string copied;
    h.app->actionRunner(); // the runner's provider is the controller's report
    const std::string report = h.app->actionRunner().diagnostics();
    // rfind with position 0 can match only at the very start, so this checks how the report
    // begins.
    EXPECT_EQ(report.rfind("Hearthmill menu bar app 9.9.9 (production) / menu contract 1\n"
                           "System: test\n",
                           0),
              0u);
    EXPECT_NE(report.find("Last poll failure: hearthmill menu didn't answer within 90 seconds"),
              std::string::npos);
    EXPECT_NE(report.find("Hearthmill CLI 1.4.2"), std::string::npos);
    EXPECT_EQ(report.find("Secret project"), std::string::npos);
}

} // namespace
} // namespace hearthmill::testing
