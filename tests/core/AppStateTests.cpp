/*
 * Pins how the results of polling the CLI become a menu state, an icon and a set of built-in menu
 * entries. The tests fill an AppStateInputs, hand it to appMenuState and compare the AppMenuState
 * that comes back by value, while iconState and bakedMenuItems are checked on states built by
 * hand. Times are offsets in seconds from one fixed launch instant, so no result depends on the
 * real clock. Payloads come from one helper, which keeps two of them equal unless a test changes a
 * field on purpose.
 */
#include "core/AppState.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace hearthmill {
namespace {

const Instant launched = instantFromSecondsSince1970(1'772'357'400);

Instant after(double seconds) {
    return addingSeconds(launched, seconds);
}

// The default period of 30 s puts the staleness limit at 60 s after the last success, and the time
// cases below are built around that number.
MenuPayload payload(double refreshSeconds = 30, std::optional<MenuIcon> icon = MenuIcon::running) {
    MenuPayload p;
    p.appEnv = "production";
    p.cliVersion = "1.4.2";
    p.icon = icon;
    p.refreshSeconds = refreshSeconds;
    p.items = {MenuItem::Section{"Agents"}};
    return p;
}

// Now is 10 s after launch and the remaining fields keep their defaults, so a case sets only the
// facts its rule looks at.
AppStateInputs inputs() {
    AppStateInputs in;
    in.launchedAt = launched;
    in.now = after(10);
    return in;
}

TEST(AppMenuState, FirstRuleThatAppliesWins) {
    struct Case {
        const char* name;
        AppStateInputs in;
        AppMenuState expected;
    };
    // The order of the rules shows in the cases that satisfy several at once: a contract mismatch
    // comes before a missing CLI, and both come before a payload. Only after these do failures and
    // silence count.
    auto mismatchNotFound = inputs();
    mismatchNotFound.contractMismatch = 2;
    mismatchNotFound.cliLocated = false;

    auto mismatchWithPayload = inputs();
    mismatchWithPayload.contractMismatch = 7;
    mismatchWithPayload.cliLocated = true;
    mismatchWithPayload.lastPayload = payload();
    mismatchWithPayload.lastSuccessAt = after(5);

    // cliLocated stays unset, and that alone holds the state at Checking. With a located CLI, five
    // failures or 500 s of silence would each be enough for Unresponsive.
    auto unknownYet = inputs();
    unknownYet.consecutivePollFailures = 5;
    unknownYet.now = after(500);

    // The payload is only 5 s old, yet the missing CLI wins, so entries that can no longer be
    // acted on are not shown as current.
    auto notFound = inputs();
    notFound.cliLocated = false;
    notFound.lastPayload = payload();
    notFound.lastSuccessAt = after(5);

    // Age alone decides while a payload exists: 5 s is well under the limit of 60 s, so nine
    // failures in a row change nothing.
    auto fresh = inputs();
    fresh.cliLocated = true;
    fresh.lastPayload = payload();
    fresh.lastSuccessAt = after(5);
    fresh.consecutivePollFailures = 9;

    // The last success at 5 s plus twice the 30 s period gives 65 s. The limit itself still counts
    // as fresh, so 65 keeps the payload and 65.001 makes it stale.
    auto atTwicePeriod = fresh;
    atTwicePeriod.now = after(65);
    auto justAfter = fresh;
    justAfter.now = after(65.001);

    // Without a success time no age can be worked out, so the payload counts neither as fresh nor
    // as stale. There are no failures and only 10 s have passed, which leaves Checking.
    auto payloadWithoutTime = inputs();
    payloadWithoutTime.cliLocated = true;
    payloadWithoutTime.lastPayload = payload();

    // A single failure is forgiven during the first 120 s after launch, which gives a slow first
    // answer a chance. Two failures are not forgiven, even 1 s after launch.
    auto oneFailureEarly = inputs();
    oneFailureEarly.cliLocated = true;
    oneFailureEarly.consecutivePollFailures = 1;
    oneFailureEarly.lastFailureDetail = "hearthmill menu didn't answer within 90 seconds";
    oneFailureEarly.now = after(119);
    auto oneFailureLate = oneFailureEarly;
    oneFailureLate.now = after(121);
    auto twoFailures = oneFailureEarly;
    twoFailures.consecutivePollFailures = 2;
    twoFailures.now = after(1);
    // Silence with no failure reported ends in Unresponsive too, but only past 120 s: at exactly
    // 120 the state is still Checking. No poll left a message, so the detail is nullopt.
    auto noFailureLate = inputs();
    noFailureLate.cliLocated = true;
    noFailureLate.now = after(120.5);
    auto noFailureAt120 = noFailureLate;
    noFailureAt120.now = after(120);

    const Case cases[] = {
        {"mismatch beats not found", mismatchNotFound, AppMenuState::ContractMismatch{2}},
        {"mismatch beats a payload", mismatchWithPayload, AppMenuState::ContractMismatch{7}},
        {"no poll finished yet", unknownYet, AppMenuState::Checking{}},
        {"no CLI, old payload kept", notFound, AppMenuState::CliNotFound{}},
        {"fresh payload despite failures", fresh, AppMenuState::Payload{payload()}},
        {"exactly twice the period", atTwicePeriod, AppMenuState::Payload{payload()}},
        {"just past twice the period", justAfter, AppMenuState::StalePayload{payload(), after(5)}},
        {"payload without a time", payloadWithoutTime, AppMenuState::Checking{}},
        {"one failure at 119 s", oneFailureEarly, AppMenuState::Checking{}},
        {"one failure at 121 s", oneFailureLate,
         AppMenuState::Unresponsive{"hearthmill menu didn't answer within 90 seconds"}},
        {"two failures", twoFailures,
         AppMenuState::Unresponsive{"hearthmill menu didn't answer within 90 seconds"}},
        {"silent past two minutes", noFailureLate, AppMenuState::Unresponsive{std::nullopt}},
        {"silent at two minutes", noFailureAt120, AppMenuState::Checking{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appMenuState(c.in), c.expected) << c.name;
    }
}

TEST(AppMenuState, StatesCompareByAlternativeAndValues) {
    auto other = payload();
    other.cliVersion = "1.4.3";
    EXPECT_NE(AppMenuState(AppMenuState::Payload{payload()}), AppMenuState::Payload{other});
    EXPECT_NE(AppMenuState(AppMenuState::Payload{payload()}),
              (AppMenuState::StalePayload{payload(), launched}));
    // A missing detail and an empty one are different states, although bakedMenuItems shows the
    // same entry for both.
    EXPECT_NE(AppMenuState(AppMenuState::Unresponsive{}), AppMenuState::Unresponsive{""});
    EXPECT_EQ(AppMenuState(AppMenuState::Checking{}), AppMenuState::Checking{});
}

// The refresh timer never repeats faster than once a second, so staleness
// must not judge a shorter period raw: it would call every payload stale.
TEST(AppMenuState, FreshnessUsesTheSameBoundedPeriodAsTheTimer) {
    struct Case {
        double refreshSeconds;
        double age;
        bool fresh;
    };
    // The limit is twice the bounded period. The periods 0.2, 0 and -5 are all raised to the
    // shortest one, so each of them turns stale just past 2 s. NaN needs the bound as well: a
    // check that the age is at most a NaN limit would be false, and a new payload would look
    // stale.
    const Case cases[] = {
        {30, 60, true},
        {30, 60.001, false},
        {0.2, 1.5, true},
        {0.2, 2, true},
        {0.2, 2.001, false},
        {0, 0.5, true},
        {0, 2, true},
        {0, 2.001, false},
        {-5, 1.9, true},
        {-5, 2.001, false},
        {std::numeric_limits<double>::quiet_NaN(), 1.9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.refreshSeconds) + " s period, age " + std::to_string(c.age));
        auto in = inputs();
        in.cliLocated = true;
        in.lastPayload = payload(c.refreshSeconds);
        in.lastSuccessAt = after(5);
        in.now = after(5 + c.age);
        // The state and the helper are asked about the same instants, so the menu cannot follow
        // another limit than payloadIsFresh does.
        EXPECT_EQ(appMenuState(in).is<AppMenuState::Payload>(), c.fresh);
        EXPECT_EQ(payloadIsFresh(after(5), c.refreshSeconds, after(5 + c.age)), c.fresh);
    }
    EXPECT_EQ(boundedRefreshSeconds(0.2), shortestRefreshSeconds);
    EXPECT_EQ(boundedRefreshSeconds(45), 45);
}

// A stale payload loses its icon even when that icon was attention, because the menu bar must not
// claim a status that is no longer confirmed. A fresh payload that brings no icon also ends as
// unknown.
TEST(IconState, OnlyAFreshPayloadShowsItsIcon) {
    struct Case {
        AppMenuState state;
        IconState icon;
    };
    const Case cases[] = {
        {AppMenuState::Payload{payload(30, MenuIcon::running)}, IconState::running},
        {AppMenuState::Payload{payload(30, MenuIcon::attention)}, IconState::attention},
        {AppMenuState::Payload{payload(30, MenuIcon::paused)}, IconState::paused},
        {AppMenuState::Payload{payload(30, std::nullopt)}, IconState::unknown},
        {AppMenuState::StalePayload{payload(30, MenuIcon::attention), launched},
         IconState::unknown},
        {AppMenuState::Unresponsive{"x"}, IconState::unknown},
        {AppMenuState::ContractMismatch{2}, IconState::unknown},
        {AppMenuState::Checking{}, IconState::unknown},
        {AppMenuState::CliNotFound{}, IconState::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iconState(c.state), c.icon);
    }
}

// Builds an expected entry whose fourth field is always nullopt. The strings and the action are
// taken by value so that they can be moved into the Status.
MenuItem status(StatusMark mark, std::string title, std::optional<std::string> subtitle,
                std::optional<MenuAction> action) {
    return MenuItem::Status{mark, std::move(title), std::move(subtitle), std::nullopt,
                            std::move(action)};
}

TEST(BakedMenuItems, EveryStateHasItsExactEntries) {
    const MenuAction diagnostics("Copy Diagnostics", MenuVerb::Diagnostics{});
    const MenuAction install(
        "Copy Install Command",
        MenuVerb::Copy{"npm install -g @usehearthmill/cli && hearthmill init"});
    const auto problem = StatusMark::problem;
    const auto muted = StatusMark::muted;
    // This is 190 s after launch. The stale case had its last success at 10 s, so its payload is
    // 180 s old and the subtitle must say 3 minutes.
    const Instant now = after(3 * 60 + 10);

    struct Case {
        const char* name;
        AppMenuState state;
        std::optional<std::vector<MenuItem>> items;
    };
    // A fresh payload gives nullopt and not an empty list, which tells the caller that nothing is
    // baked for that state. An empty failure detail is treated like a missing one, while a detail
    // with text adds a second, muted entry without an action. The mismatch text takes its first
    // number from the state, here 2.
    const Case cases[] = {
        {"payload", AppMenuState::Payload{payload()}, std::nullopt},
        {"checking", AppMenuState::Checking{},
         std::vector<MenuItem>{
             status(muted, "Connecting to the Hearthmill CLI\u2026", std::nullopt, std::nullopt)}},
        {"not found", AppMenuState::CliNotFound{},
         std::vector<MenuItem>{status(problem, "The Hearthmill CLI isn't installed",
                                      "Install the CLI to connect this app.", install)}},
        {"unresponsive, no detail", AppMenuState::Unresponsive{std::nullopt},
         std::vector<MenuItem>{status(problem, "The Hearthmill CLI isn't responding",
                                      "It hasn't answered since this app started.", diagnostics)}},
        {"unresponsive, empty detail", AppMenuState::Unresponsive{""},
         std::vector<MenuItem>{status(problem, "The Hearthmill CLI isn't responding",
                                      "It hasn't answered since this app started.", diagnostics)}},
        {"unresponsive, detail",
         AppMenuState::Unresponsive{"hearthmill menu didn't answer within 90 seconds"},
         std::vector<MenuItem>{status(problem, "The Hearthmill CLI isn't responding",
                                      "It hasn't answered since this app started.", diagnostics),
                               status(muted, "hearthmill menu didn't answer within 90 seconds",
                                      std::nullopt, std::nullopt)}},
        {"contract mismatch", AppMenuState::ContractMismatch{2},
         std::vector<MenuItem>{status(
             problem, "This app is too old for the installed Hearthmill CLI",
             "The CLI now speaks menu format 2; this app speaks 1. Update the app.", diagnostics)}},
        {"stale", AppMenuState::StalePayload{payload(), after(10)},
         std::vector<MenuItem>{
             status(problem, "The Hearthmill CLI isn't responding",
                    "No answer for 3 minutes. This menu can't show current status.", diagnostics)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bakedMenuItems(c.state, now), c.items) << c.name;
    }
    // Baked actions report no click, carry no badge and are enabled.
    for (const auto& c : cases) {
        // The payload case has no list, so value_or turns it into an empty one and the loop body
        // is skipped. value_or returns a new vector, which the loop keeps alive until it ends.
        for (const auto& item : bakedMenuItems(c.state, now).value_or(std::vector<MenuItem>{})) {
            const auto* s = item.as<MenuItem::Status>();
            // An ASSERT is needed here because the lines below read through s, which is null if
            // the entry is not a Status.
            ASSERT_TRUE(s);
            EXPECT_FALSE(s->dismiss);
            if (s->action) {
                EXPECT_FALSE(s->action->reportClick);
                EXPECT_FALSE(s->action->badge);
                EXPECT_TRUE(s->action->isEnabled);
            }
        }
    }
}

} // namespace
} // namespace hearthmill
