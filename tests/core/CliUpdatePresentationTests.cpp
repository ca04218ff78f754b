/*
 * Follows one CLI update from its start until its outcome has been seen, with the times passed in
 * so that nothing waits. start() records the time, version and path; observe(), expire(),
 * launcherFailed() and endIfOfferedAgain() then move the phase, and didShowMenu() followed by
 * didCloseMenu() clears a finished one. presenting() and presentingFirst() place its row in a
 * menu. The later tests write the same value as JSON, read it back and keep it in user defaults
 * per environment, so an update can be followed across a restart.
 */
#include "core/CliUpdatePresentation.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/Fixtures.hpp"

namespace hearthmill {
namespace {

using Phase = CliUpdate::Phase;
using json = nlohmann::json;

const std::string cliPath = "/usr/local/bin/hearthmill";

// Times count in seconds from the 2001 reference date. Most tests start at 1000, so the limit of
// fifteen minutes, 900 s, falls at 1900.
Instant at(double secondsSince2001) {
    return instantFromSecondsSinceReferenceDate(secondsSince2001);
}

// The installed version 1.4.2 is what start() records as the source version, and so what a later
// CLI has to be newer than.
CliUpdate offered(std::optional<std::string> target = "1.5.0", Phase phase = Phase::available) {
    CliUpdate u;
    u.phase = phase;
    u.target = std::move(target);
    u.installedVersion = "1.4.2";
    u.run = {"update", "--yes"};
    u.logPath = "/tmp/hearthmill-update.log";
    return u;
}

MenuItem section(const char* title) {
    return MenuItem::Section{title};
}

MenuPayload payloadWith(std::string cliVersion, std::vector<MenuItem> items = {}) {
    MenuPayload p;
    p.appEnv = "production";
    p.cliVersion = std::move(cliVersion);
    p.refreshSeconds = 60;
    p.items = std::move(items);
    return p;
}

// An update started at t = 1000 from 1.4.2, with its row third in the menu.
CliUpdatePresentation started(std::optional<std::string> target = "1.5.0") {
    CliUpdatePresentation p;
    // Three sections stand before the update row, so the index recorded is 3, counted from zero.
    // The tests that place the row rely on it.
    const std::vector<MenuItem> items = {section("a"), section("b"), section("c"),
                                         MenuItem::Update{offered(target)}, section("d")};
    p.start(offered(target), items, cliPath, at(1000));
    return p;
}

// The update passed in is failed and has a detail, while the row in the menu is a plain offer:
// index 1 is found by looking for an update row, not for an equal one. start() also clears the
// detail and successWasShown. Without an update row the index is 0.
TEST(CliUpdatePresentation, StartRecordsSourceAndPosition) {
    auto withDetail = offered();
    withDetail.detail = "old failure";
    withDetail.phase = Phase::failed;
    CliUpdatePresentation p;
    p.successWasShown = true;
    p.start(withDetail, {section("a"), MenuItem::Update{offered()}}, cliPath, at(1000.25));

    auto expected = offered();
    expected.phase = Phase::installing;
    EXPECT_EQ(p.update, expected);
    EXPECT_EQ(p.index, 1);
    EXPECT_EQ(p.startedAt, at(1000.25));
    EXPECT_EQ(p.sourceVersion, "1.4.2");
    EXPECT_EQ(p.sourcePath, cliPath);
    EXPECT_FALSE(p.successWasShown);
    EXPECT_TRUE(p.isInstalling());

    CliUpdatePresentation none;
    none.start(offered(), {section("a")}, "", at(0));
    EXPECT_EQ(none.index, 0);
    EXPECT_EQ(none.sourcePath, "");
}

TEST(CliUpdatePresentation, ExpiresOnlyAfterMoreThanFifteenMinutes) {
    auto p = started();
    // 1900 is exactly 900 s after the start and still counts as installing; one millisecond more
    // makes it failed.
    p.expire(at(1900));
    EXPECT_TRUE(p.isInstalling());
    p.expire(at(1900.001));
    ASSERT_TRUE(p.update);
    EXPECT_EQ(p.update->phase, Phase::failed);
    EXPECT_EQ(p.update->detail, "The update has not been confirmed. Reopen the menu to check, or "
                                "view the update log.");
    EXPECT_EQ(p.update->actionTitle(), "Retry update");

    // Expiry never touches a presentation that is not installing.
    const auto failed = p;
    p.expire(at(99999));
    EXPECT_EQ(p, failed);
}

// A start the clock has gone back past, or none at all (a damaged stored
// value), must not hold the row installing for good.
TEST(CliUpdatePresentation, AnInstallationThatCannotBeTimedIsNotConfirmed) {
    // The limit works both ways: a clock 900 s behind the start, at 100, is accepted, and 99.999
    // is too far back. Without a start time the installation ends at the first check, here at time
    // 0.
    struct Case {
        std::optional<double> startedAt;
        double now;
        bool expires;
    };
    const Case cases[] = {
        {1000, 998, false},   {1000, 100, false},      {1000, 99.999, true},
        {1000, -50000, true}, {std::nullopt, 0, true},
    };
    for (const auto& c : cases) {
        auto p = started();
        p.startedAt.reset();
        if (c.startedAt) {
            p.startedAt = at(*c.startedAt);
        }
        p.expire(at(c.now));
        ASSERT_TRUE(p.update);
        EXPECT_EQ(p.update->phase, c.expires ? Phase::failed : Phase::installing) << c.now;
        if (c.expires) {
            EXPECT_EQ(p.update->detail, "The update has not been confirmed. Reopen the menu to "
                                        "check, or view the update log.");
            EXPECT_TRUE(p.update->canStart());
        }
    }
}

TEST(CliUpdatePresentation, ExactlyFifteenMinutesNeverExpiresWhateverTheStartPrecision) {
    using namespace std::chrono;
    const auto reading = system_clock::time_point{} + seconds(1'772'357'400);
    // These fractions are ones that truncation or a trip through the stored number could shift. If
    // the stored start came back one microsecond early, the restored copy would be over 900 s old
    // at the first check and fail there, while the live one held.
    for (const auto digits : {nanoseconds(0), nanoseconds(1), nanoseconds(500), nanoseconds(999),
                              nanoseconds(250'000'001), nanoseconds(999'999'999)}) {
        // A start as the clock gives it, and the same start after a restart.
        const Instant start = time_point_cast<Instant::duration>(reading + digits);
        auto live = started();
        live.start(offered(), {}, cliPath, start);
        const auto restored = decodeCliUpdatePresentation(*encodeCliUpdatePresentation(live));
        ASSERT_TRUE(restored);
        for (auto p : {live, *restored}) {
            p.expire(start + seconds(900));
            EXPECT_TRUE(p.isInstalling()) << digits.count();
            p.expire(start + seconds(900) + microseconds(1));
            EXPECT_FALSE(p.isInstalling()) << digits.count();
        }
    }
}

TEST(CliUpdatePresentation, LauncherFailureOnlyEndsAnInstallation) {
    auto p = started();
    p.launcherFailed("The command didn't finish successfully (exit 1).");
    ASSERT_TRUE(p.update);
    EXPECT_EQ(p.update->phase, Phase::failed);
    EXPECT_EQ(p.update->detail, "The command didn't finish successfully (exit 1).");

    const auto failed = p;
    // The first failure text is kept; a second report changes nothing.
    p.launcherFailed("second");
    EXPECT_EQ(p, failed);

    // A launcher failure is not final: a payload from the new CLI still turns it into success,
    // which a late launcher failure cannot undo.
    p.observe(payloadWith("1.5.0"), cliPath, at(1010), true);
    ASSERT_EQ(p.update->phase, Phase::succeeded);
    const auto succeeded = p;
    p.launcherFailed("late");
    EXPECT_EQ(p, succeeded);

    CliUpdatePresentation empty;
    empty.launcherFailed("x");
    EXPECT_EQ(empty, CliUpdatePresentation{});
}

TEST(CliUpdatePresentation, SuccessNeedsANewerCliThatReachesTheTarget) {
    struct Case {
        std::optional<std::string> target;
        const char* cli;
        bool succeeds;
    };
    // Parts are compared as numbers: 1.4.10 is above 1.4.2 but short of 1.5.0, while 1.6.0 goes
    // past the target and counts. Without a target it is enough to be newer than 1.4.2, which its
    // own beta is not. The targets 1.5.0-rc and next are not plain versions, and the newer CLIs in
    // those rows do not confirm them.
    const Case cases[] = {
        {"1.5.0", "1.5.0", true},
        {"1.5.0", "1.4.10", false},
        {"1.5.0", "1.6.0", true},
        {"1.5.0", "1.4.2", false},
        {std::nullopt, "1.4.3", true},
        {std::nullopt, "2.0.0", true},
        {std::nullopt, "1.4.2-beta.1", false},
        {"1.5.0-rc", "1.5.0", false},
        {"next", "1.4.3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cli);
        // Failed updates go through the same check, so an installation that worked despite a
        // launcher error still ends in success. The detail, exit 1, has to be gone by then.
        for (const auto phase : {Phase::installing, Phase::failed}) {
            auto p = started(c.target);
            if (phase == Phase::failed) {
                p.launcherFailed("exit 1");
            }
            // The snapshot path hands payloads in the same way as a poll.
            p.observe(payloadWith(c.cli), cliPath, at(1010), false);
            ASSERT_TRUE(p.update);
            if (c.succeeds) {
                EXPECT_EQ(p.update->phase, Phase::succeeded);
                EXPECT_EQ(p.update->installedVersion, c.cli);
                EXPECT_FALSE(p.update->detail);
                EXPECT_EQ(p.update->title(), std::string("Hearthmill CLI updated to ") + c.cli);
            } else {
                EXPECT_EQ(p.update->phase, phase);
                EXPECT_EQ(p.update->installedVersion, "1.4.2");
            }
        }
    }
}

TEST(CliUpdatePresentation, SuccessIsCheckedBeforeExpiry) {
    auto p = started();
    // 5000 is 4000 s after the start, far beyond the limit, yet the new version decides and the
    // update is not left failed.
    p.observe(payloadWith("1.5.0"), cliPath, at(5000), true);
    EXPECT_EQ(p.update->phase, Phase::succeeded);
}

TEST(CliUpdatePresentation, OnlyTheSameCliPathCounts) {
    auto p = started();
    const auto before = p;
    p.observe(payloadWith("1.5.0"), "/opt/other/hearthmill", at(1010), true);
    EXPECT_EQ(p, before);
    // ... but it still lets an unconfirmed installation expire.
    p.observe(payloadWith("1.5.0"), "/opt/other/hearthmill", at(1900.5), true);
    EXPECT_EQ(p.update->phase, Phase::failed);

    auto noSource = started();
    // Without a recorded path there is nothing to compare the payload's path with, so even the
    // target version proves nothing.
    noSource.sourcePath.reset();
    noSource.observe(payloadWith("1.5.0"), cliPath, at(1010), true);
    EXPECT_TRUE(noSource.isInstalling());
}

TEST(CliUpdatePresentation, UpToDateSinceTheStartEndsAnInstallation) {
    struct Case {
        double upToDateAt;
        bool endsIt;
    };
    // A report made at the very moment of the start counts; one from 999.999 is older than the
    // installation and says nothing about it. The payload arrives at 1300, within the limit, so
    // expiry plays no part.
    for (const auto c : {Case{1000, true}, Case{1200, true}, Case{999.999, false}}) {
        auto p = started();
        auto payload = payloadWith("1.4.2");
        payload.cliUpToDateAt = at(c.upToDateAt);
        p.observe(payload, cliPath, at(1300), true);
        EXPECT_EQ(p.update->phase, c.endsIt ? Phase::upToDate : Phase::installing);
        EXPECT_EQ(p.update->installedVersion, "1.4.2");
    }
    // A failed update is not rescued by an up-to-date report.
    auto failed = started();
    failed.launcherFailed("exit 2");
    auto payload = payloadWith("1.4.2");
    payload.cliUpToDateAt = at(1200);
    failed.observe(payload, cliPath, at(1300), true);
    EXPECT_EQ(failed.update->phase, Phase::failed);
    EXPECT_EQ(failed.update->detail, "exit 2");
}

TEST(CliUpdatePresentation, ProgressFromTheCliReplacesTheUpdate) {
    // Target, detail and log path all differ from the started update, so the comparison below
    // shows that the whole update is replaced and not just its phase.
    auto reported = offered("1.5.1", Phase::installing);
    reported.detail = "Downloading";
    reported.logPath = "/tmp/other.log";
    auto reportedFailure = reported;
    reportedFailure.phase = Phase::failed;

    struct Case {
        CliUpdate item;
        bool allowFailure;
        bool replaces;
    };
    // The flag is the last argument of observe(): a reported failure is taken over when it is true
    // and ignored when it is false, while a reported installation is taken over without it. Offers
    // and successes in a row are ignored; success comes from the CLI version instead.
    const Case cases[] = {
        {reported, false, true},
        {reportedFailure, true, true},
        {reportedFailure, false, false},
        {offered("1.5.1", Phase::available), true, false},
        {offered("1.5.1", Phase::succeeded), true, false},
    };
    for (const auto& c : cases) {
        auto p = started();
        const auto before = p;
        // The second update row is there to be ignored. When the first is an offer or a success,
        // observe() does not go on to the 9.9.9 row, although that one is installing.
        p.observe(payloadWith("1.4.2", {section("x"), MenuItem::Update{c.item},
                                        MenuItem::Update{offered("9.9.9", Phase::installing)}}),
                  cliPath, at(1010), c.allowFailure);
        EXPECT_EQ(p.update, c.replaces ? c.item : before.update) << toWire(c.item.phase);
    }

    // Only the payload's own items are read, not its extra ones.
    auto p = started();
    auto payload = payloadWith("1.4.2");
    payload.more = {MenuItem::Update{reported}};
    p.observe(payload, cliPath, at(1010), true);
    EXPECT_EQ(p.update->phase, Phase::installing);
    EXPECT_EQ(p.update->target, "1.5.0");

    // A reported installation still expires on the original start time.
    auto late = started();
    // Taking over the reported row does not move startedAt, so 900.5 s after the start the result
    // is failed and not installing.
    late.observe(payloadWith("1.4.2", {MenuItem::Update{reported}}), cliPath, at(1900.5), true);
    EXPECT_EQ(late.update->phase, Phase::failed);
}

// An installation inherited from an earlier run ends only when the same CLI
// offers the update again; progress, another CLI, or no update row leave it.
TEST(CliUpdatePresentation, AnInheritedInstallationEndsWhenOfferedAgain) {
    struct Case {
        const char* name;
        std::vector<MenuItem> items;
        std::string path;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"offered again", {section("a"), MenuItem::Update{offered()}}, cliPath, true},
        {"still installing",
         {MenuItem::Update{offered("1.5.0", Phase::installing)}},
         cliPath,
         false},
        {"another CLI", {MenuItem::Update{offered()}}, "/opt/other/hearthmill", false},
        {"no update row", {section("a")}, cliPath, false},
    };
    for (const auto& c : cases) {
        auto p = started();
        // observe() leaves an installation alone when the row is an offer; this method ends it on
        // that same row, with a detail like that of expiry and with a retry allowed.
        p.endIfOfferedAgain(payloadWith("1.4.2", c.items), c.path);
        ASSERT_TRUE(p.update.has_value()) << c.name;
        EXPECT_EQ(p.update->phase, c.ends ? Phase::failed : Phase::installing) << c.name;
        if (c.ends) {
            EXPECT_TRUE(p.update->canStart()) << c.name;
            EXPECT_NE(p.update->detail.value_or("").find("not been confirmed"), std::string::npos);
        }
    }
    // An outcome already reached stays.
    auto done = started();
    done.observe(payloadWith("1.5.0"), cliPath, at(1010), true);
    done.endIfOfferedAgain(payloadWith("1.5.0", {MenuItem::Update{offered()}}), cliPath);
    EXPECT_EQ(done.update->phase, Phase::succeeded);
}

TEST(CliUpdatePresentation, FinishedUpdatesIgnoreLaterPayloads) {
    auto p = started();
    p.observe(payloadWith("1.5.0"), cliPath, at(1010), true);
    const auto done = p;
    // This payload has a newer version, an installing row and a time far past the limit, and none
    // of the three may move a finished update.
    p.observe(payloadWith("1.6.0", {MenuItem::Update{offered("1.7.0", Phase::installing)}}),
              cliPath, at(99999), true);
    EXPECT_EQ(p, done);

    // With no update being followed, a payload does not begin one, even if its row is installing.
    CliUpdatePresentation empty;
    empty.observe(payloadWith("1.6.0", {MenuItem::Update{offered("1.7.0", Phase::installing)}}),
                  cliPath, at(1010), true);
    EXPECT_EQ(empty, CliUpdatePresentation{});
}

TEST(CliUpdatePresentation, OutcomeStaysUntilSeenInAnOpenMenu) {
    auto p = started();
    // Showing counts only for an outcome. If the flag were set while installing, the close that
    // follows a later success could clear a result nobody had seen.
    p.didShowMenu();
    EXPECT_FALSE(p.successWasShown); // still installing
    p.didCloseMenu();
    EXPECT_TRUE(p.isInstalling());

    p.observe(payloadWith("1.5.0"), cliPath, at(1010), true);
    p.didCloseMenu(); // closed without having been shown while done
    EXPECT_EQ(p.update->phase, Phase::succeeded);

    // The outcome arrives while the menu is open: the rebuild counts as shown.
    p.didShowMenu();
    EXPECT_TRUE(p.successWasShown);
    // Showing twice changes nothing more. The close then resets every field to its default, the
    // value that storePresentation() stores by removing the key.
    p.didShowMenu();
    p.didCloseMenu();
    EXPECT_EQ(p, CliUpdatePresentation{});

    auto upToDate = started();
    auto payload = payloadWith("1.4.2");
    payload.cliUpToDateAt = at(1005);
    upToDate.observe(payload, cliPath, at(1010), true);
    upToDate.didShowMenu();
    upToDate.didCloseMenu();
    EXPECT_EQ(upToDate, CliUpdatePresentation{});
}

TEST(CliUpdatePresentation, FailedUpdateCanStartAgain) {
    auto p = started();
    p.launcherFailed("exit 1");
    ASSERT_TRUE(p.update->canStart());
    // start() is handed the presentation's own failed update, with its detail still set. No items
    // are given this time, so the index goes from 3 back to 0.
    p.start(*p.update, {}, cliPath, at(2000));
    EXPECT_TRUE(p.isInstalling());
    EXPECT_FALSE(p.update->detail);
    EXPECT_EQ(p.startedAt, at(2000));
    EXPECT_EQ(p.index, 0);
}

TEST(CliUpdatePresentation, PresentingKeepsTheRowInPlace) {
    const auto p = started();
    ASSERT_EQ(p.index, 3);
    const MenuItem row = MenuItem::Update{*p.update};
    const auto a = section("a"), b = section("b"), c = section("c"), d = section("d");

    // Without an update row in the list, the row goes in at the index, cut to the range from 0 to
    // the size: at 2 for {a, b}, at 0 for an index of -5. With one, the first is replaced where it
    // stands, the index is ignored and a second update row stays.
    EXPECT_EQ(p.presenting({a, b, c, d, a}), (std::vector<MenuItem>{a, b, c, row, d, a}));
    EXPECT_EQ(p.presenting({a, b}), (std::vector<MenuItem>{a, b, row}));
    EXPECT_EQ(p.presenting({}), (std::vector<MenuItem>{row}));
    const MenuItem other = MenuItem::Update{offered("2.0.0")};
    EXPECT_EQ(p.presenting({a, other, b, other}), (std::vector<MenuItem>{a, row, b, other}));

    auto negative = p;
    negative.index = -5;
    EXPECT_EQ(negative.presenting({a, b}), (std::vector<MenuItem>{row, a, b}));

    EXPECT_EQ(CliUpdatePresentation{}.presenting({a, other}), (std::vector<MenuItem>{a, other}));
}

// The first items of a huge list, without copying the rest, are those the
// whole list would present, and the count is the whole list's.
TEST(CliUpdatePresentation, PresentingTheFirstItemsAgreesWithTheWholeList) {
    const auto p = started();
    ASSERT_EQ(p.index, 3);
    const auto a = section("a"), b = section("b"), c = section("c"), d = section("d");
    const MenuItem other = MenuItem::Update{offered("2.0.0")};
    auto negative = p;
    negative.index = -5;
    const std::vector<std::vector<MenuItem>> lists = {
        {}, {a, b}, {a, b, c, d, a}, {a, other, b, other}, {a, b, c, d, a, b, other}};
    for (const CliUpdatePresentation& presentation : {p, negative, CliUpdatePresentation{}}) {
        for (const auto& list : lists) {
            const auto whole = presentation.presenting(list);
            // Going to one past the size also covers a limit larger than the list; min() then
            // keeps the expected range from running past the end of whole.
            for (std::size_t limit = 0; limit <= whole.size() + 1; ++limit) {
                std::size_t total = 0;
                const auto first = presentation.presentingFirst(list, limit, total);
                const std::vector<MenuItem> expected(
                    whole.begin(),
                    whole.begin() + static_cast<std::ptrdiff_t>(std::min(limit, whole.size())));
                EXPECT_EQ(first, expected) << list.size() << " items, limit " << limit;
                EXPECT_EQ(total, whole.size()) << list.size() << " items, limit " << limit;
            }
            // The same when only the first `kept` items are held and the
            // rest counted, for every limit within them.
            for (std::size_t kept = 0; kept < list.size(); ++kept) {
                const std::vector<MenuItem> held(list.begin(),
                                                 list.begin() + static_cast<std::ptrdiff_t>(kept));
                // Tells presentingFirst() of an update row it cannot see. In the last list, with
                // index -5 and two items kept, the row belongs at 6, in place of the other update,
                // so the first items stay a and b and the total is 7. Without the flag the row
                // would go in first and the total would be 8.
                const bool updateLeftOut =
                    std::any_of(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end(),
                                [](const MenuItem& item) { return item.is<MenuItem::Update>(); });
                // Past kept there are no items to hand out, so larger limits are not asked for.
                // limit is below whole.size() here, so the expected range needs no min().
                for (std::size_t limit = 0; limit <= kept; ++limit) {
                    std::size_t total = 0;
                    const auto first = presentation.presentingFirst(
                        held, limit, total, list.size() - kept, updateLeftOut);
                    const std::vector<MenuItem> expected(
                        whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(limit));
                    EXPECT_EQ(first, expected) << list.size() << " items, " << kept << " kept";
                    EXPECT_EQ(total, whole.size()) << list.size() << " items, " << kept << " kept";
                }
            }
        }
    }
}

// ---- stored form

std::string fixture(const char* name) {
    return test_support::fixtureText(std::string("update-presentation/") + name);
}

// Fills in what started() leaves unset, and uses a non-ASCII character and a start with
// microseconds, both of which a careless encoding could change.
CliUpdatePresentation fullPresentation() {
    auto p = started();
    p.update->detail = "Downloading \u00b7 42%";
    p.update->isBlocked = true;
    p.startedAt = at(1000.123456);
    return p;
}

TEST(StoredCliUpdatePresentation, ReadsBackEqual) {
    const CliUpdatePresentation values[] = {
        fullPresentation(),
        started(std::nullopt),
        CliUpdatePresentation{},
        [] {
            CliUpdatePresentation p;
            p.update = offered(std::nullopt, Phase::upToDate);
            p.index = -3;
            p.successWasShown = true;
            return p;
        }(),
        [] {
            // A start more than a century before 2001, so the stored number is negative.
            auto p = started();
            p.startedAt = at(-3.9e9);
            return p;
        }(),
    };
    for (const auto& p : values) {
        const auto bytes = encodeCliUpdatePresentation(p);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(decodeCliUpdatePresentation(*bytes), p) << *bytes;
    }
    // A start time taken from the clock reads back equal as well.
    CliUpdatePresentation live;
    live.start(offered(), {}, cliPath, instantFromClock(std::chrono::system_clock::now()));
    EXPECT_EQ(decodeCliUpdatePresentation(*encodeCliUpdatePresentation(live)), live);
    // A stored start time far from 2001, found by fuzzing: the written form
    // must not round the microseconds it holds.
    const auto stored = decodeCliUpdatePresentation(fixture("start-far-from-2001.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(decodeCliUpdatePresentation(*encodeCliUpdatePresentation(*stored)), stored);
}

TEST(StoredCliUpdatePresentation, JsonShape) {
    auto p = started();
    const auto j = json::parse(*encodeCliUpdatePresentation(p));
    EXPECT_EQ(j["startedAt"], 1000.0);
    EXPECT_EQ(j["index"], 3);
    EXPECT_EQ(j["sourceVersion"], "1.4.2");
    EXPECT_EQ(j["sourcePath"], cliPath);
    EXPECT_EQ(j["successWasShown"], false);
    // Compared as parsed JSON, so key order does not matter. detail is unset and has no key at
    // all, since unset values are not written as null.
    EXPECT_EQ(j["update"],
              json::parse(R"({"phase":"installing","target":"1.5.0","installedVersion":"1.4.2",)"
                          R"("isBlocked":false,"run":["update","--yes"],)"
                          R"("logPath":"/tmp/hearthmill-update.log"})"));

    EXPECT_EQ(*encodeCliUpdatePresentation(CliUpdatePresentation{}),
              R"({"index":0,"successWasShown":false})");
}

TEST(StoredCliUpdatePresentation, UnreadableValuesAreNotRead) {
    // The smallest update that can be read: target and detail are missing because they are
    // optional. The ASSERT lines below make sure the base text is readable, since otherwise the
    // refusals made from it would prove nothing.
    const std::string update =
        R"({"phase":"installing","installedVersion":"1.4.2","isBlocked":false,"run":[],"logPath":""})";
    const std::string good = R"({"index":1,"successWasShown":false,"update":)" + update + "}";
    ASSERT_TRUE(decodeCliUpdatePresentation(good));
    ASSERT_TRUE(decodeCliUpdatePresentation(R"({"index":1,"successWasShown":true,"startedAt":5})"));

    // index must be written as an integer, so 1.0 is refused as well as 1.5, and
    // 9223372036854775808 is one above the largest signed 64-bit value. 1e400 does not fit a
    // double; 1e300 does, but is still refused as a start time. startedAt and update may be absent
    // but not null.
    const std::string cases[] = {
        "",
        "null",
        "[]",
        "\"text\"",
        good.substr(0, good.size() - 1),
        good.substr(0, 20),
        R"({"successWasShown":false})",
        R"({"index":0})",
        R"({"index":"0","successWasShown":false})",
        R"({"index":1.5,"successWasShown":false})",
        R"({"index":1.0,"successWasShown":false})",
        R"({"index":0,"successWasShown":0})",
        R"({"index":9223372036854775808,"successWasShown":false})",
        R"({"index":18446744073709551615,"successWasShown":false})",
        R"({"index":1e400,"successWasShown":false})",
        R"({"index":0,"successWasShown":false,"startedAt":1e400})",
        R"({"index":0,"successWasShown":false,"startedAt":-1e400})",
        R"({"index":0,"successWasShown":false,"startedAt":NaN})",
        R"({"index":0,"successWasShown":false,"startedAt":Infinity})",
        R"({"index":0,"successWasShown":false,"startedAt":1e300})",
        R"({"index":0,"successWasShown":false,"startedAt":"1000"})",
        R"({"index":0,"successWasShown":false,"startedAt":null})",
        R"({"index":0,"successWasShown":false,"sourceVersion":1})",
        R"({"index":0,"successWasShown":false,"sourcePath":[]})",
        R"({"index":0,"successWasShown":false,"update":null})",
        R"({"index":0,"successWasShown":false,"update":"installing"})",
        R"({"index":0,"successWasShown":false,"update":{}})",
    };
    for (const auto& bytes : cases) {
        EXPECT_FALSE(decodeCliUpdatePresentation(bytes)) << bytes;
    }

    // Each broken key of the update itself.
    const std::pair<const char*, json> broken[] = {
        {"phase", "done"},    {"phase", "Installing"},
        {"phase", 1},         {"installedVersion", 1},
        {"logPath", nullptr}, {"isBlocked", "false"},
        {"run", "update"},    {"run", json::array({"update", 2})},
        {"target", 1},        {"detail", false},
    };
    for (const auto& [key, value] : broken) {
        // Each round parses a new copy, so exactly one key is broken at a time.
        auto u = json::parse(update);
        u[key] = value;
        const json p = {{"index", 0}, {"successWasShown", false}, {"update", u}};
        EXPECT_FALSE(decodeCliUpdatePresentation(p.dump())) << p.dump();
    }
    for (const char* key : {"phase", "installedVersion", "isBlocked", "run", "logPath"}) {
        auto u = json::parse(update);
        u.erase(key);
        const json p = {{"index", 0}, {"successWasShown", false}, {"update", u}};
        EXPECT_FALSE(decodeCliUpdatePresentation(p.dump())) << key;
    }

    // A deep extra, as a later version might store, is passed over.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(
        decodeCliUpdatePresentation(good.substr(0, good.size() - 1) + R"(,"extra":)" + deep + "}"));
}

TEST(StoredCliUpdatePresentation, GoesThroughTheUserDefaults) {
    InMemoryUserDefaults store;
    EXPECT_EQ(readStoredPresentation(store, "staging").status,
              StoredPresentationRead::Status::absent);

    const auto p = fullPresentation();
    ASSERT_TRUE(storePresentation(store, "staging", p));
    EXPECT_TRUE(store.data("cliUpdatePresentation.staging"));
    const auto read = readStoredPresentation(store, "staging");
    EXPECT_EQ(read.status, StoredPresentationRead::Status::read);
    EXPECT_EQ(read.presentation, p);
    EXPECT_EQ(readStoredPresentation(store, "production").status,
              StoredPresentationRead::Status::absent);

    // Text that is not UTF-8 cannot be encoded: the previous value stays.
    auto bad = p;
    bad.sourcePath = std::string("/tmp/\xff");
    EXPECT_FALSE(storePresentation(store, "staging", bad));
    EXPECT_EQ(readStoredPresentation(store, "staging").presentation, p);

    // The default presentation is stored by removing the key, so a finished update leaves nothing
    // behind and the next read says absent.
    EXPECT_TRUE(storePresentation(store, "staging", CliUpdatePresentation{}));
    EXPECT_FALSE(store.contains("cliUpdatePresentation.staging"));

    store.setData("cliUpdatePresentation.staging", "{\"index\":");
    const auto unreadable = readStoredPresentation(store, "staging");
    // Unlike absent, this status says that bytes were there. The presentation handed back is the
    // default one in both cases, so a caller has to look at the status to tell them apart.
    EXPECT_EQ(unreadable.status, StoredPresentationRead::Status::notRead);
    EXPECT_EQ(unreadable.presentation, CliUpdatePresentation{});
    // Unreadable bytes stay until a presentation replaces them.
    EXPECT_TRUE(store.contains("cliUpdatePresentation.staging"));

    const auto d = updatePersistenceFailure("DECODE_FAILED");
    EXPECT_EQ(d.summary(), "cli.run failed Hearthmill DECODE_FAILED");
}

TEST(StoredCliUpdatePresentation, AnUpdateFollowedAcrossARestart) {
    InMemoryUserDefaults store;
    store.setData(cliUpdatePresentationKey("production"), fixture("installing.json"));
    auto read = readStoredPresentation(store, "production");
    ASSERT_EQ(read.status, StoredPresentationRead::Status::read);
    // A reference into read, so the calls below change read.presentation itself, and read has to
    // stay in scope.
    auto& p = read.presentation;
    EXPECT_EQ(p.startedAt, *instantFromUtc(2026, 1, 1, 0, 0, 0) + std::chrono::milliseconds(250));
    EXPECT_EQ(p.index, 3);
    EXPECT_TRUE(p.isInstalling());

    // The first payload after the restart comes from the new CLI.
    p.observe(payloadWith("1.5.0"), cliPath, *instantFromUtc(2026, 1, 1, 0, 5, 0), true);
    EXPECT_EQ(p.update->phase, Phase::succeeded);
    // The index is 3 but the list has one item, so the row goes at the end.
    EXPECT_EQ(p.presenting({section("a")}).back(), MenuItem(MenuItem::Update{*p.update}));
    // This store keeps the outcome, so a restart before the menu is opened would still have it.
    // After the show and the close the presentation is the default one, and storing that removes
    // the key.
    ASSERT_TRUE(storePresentation(store, "production", p));
    p.didShowMenu();
    p.didCloseMenu();
    ASSERT_TRUE(storePresentation(store, "production", p));
    EXPECT_FALSE(store.contains(cliUpdatePresentationKey("production")));

    // A shown outcome that was stored just before quitting goes at the next close.
    auto shown = decodeCliUpdatePresentation(fixture("succeeded-shown.json"));
    ASSERT_TRUE(shown);
    // The flag came back with the stored value, so this close clears the outcome without another
    // didShowMenu().
    shown->didCloseMenu();
    EXPECT_EQ(*shown, CliUpdatePresentation{});
}

} // namespace
} // namespace hearthmill
