/*
 * Checks the texts a CLI update shows in the menu and the version comparison. The texts come from
 * a table that combines phase, target, blocked flag and detail, and the action built from an
 * update has to carry that same update along. Versions are first split into three numbers and then
 * compared; text that cannot be split never counts as newer.
 */
#include "core/CliUpdate.hpp"
#include "core/MenuModel.hpp"
#include "core/Version.hpp"

#include <gtest/gtest.h>

namespace hearthmill {
namespace {

using Phase = CliUpdate::Phase;

// The installed version is always 1.4.2, different from the targets used, so a text that names the
// wrong one of the two is noticed.
CliUpdate makeUpdate(Phase phase, std::optional<std::string> target, bool blocked,
                     std::optional<std::string> detail = std::nullopt) {
    CliUpdate u;
    u.phase = phase;
    u.target = std::move(target);
    u.installedVersion = "1.4.2";
    u.detail = std::move(detail);
    u.isBlocked = blocked;
    u.run = {"update", "--yes"};
    u.logPath = "/tmp/update.log";
    return u;
}

struct TextCase {
    Phase phase;
    std::optional<std::string> target;
    bool blocked;
    std::optional<std::string> detail;
    const char* title;
    const char* subtitle;
    const char* actionTitle;
    bool canStart;
};

// Blocked wins over the phase in the action title and stops a start, but replaces the subtitle
// only while available: a blocked failure still shows its detail. A detail otherwise comes before
// the installed version, except while installing or after success. The success title names the
// installed 1.4.2, not the target 1.5.0.
TEST(CliUpdateTexts, EveryPhaseAndCondition) {
    const std::optional<std::string> none;
    const std::optional<std::string> t = "1.5.0";
    const std::optional<std::string> d = "Network unreachable.";
    const TextCase cases[] = {
        {Phase::available, t, false, none, "Hearthmill CLI 1.5.0 is available. Update?",
         "You have 1.4.2.", "Update Hearthmill CLI to 1.5.0", true},
        {Phase::available, t, true, none, "Hearthmill CLI 1.5.0 is available.",
         "Another command is running.", "Another command is running", false},
        {Phase::available, none, false, d, "A Hearthmill CLI update is available. Update?",
         "Network unreachable.", "Update Hearthmill CLI", true},
        {Phase::available, none, true, d, "A Hearthmill CLI update is available.",
         "Another command is running.", "Another command is running", false},
        {Phase::installing, t, false, none, "Hearthmill CLI 1.5.0 is available.",
         "Updating CLI\u2026", "Update Hearthmill CLI to 1.5.0", false},
        {Phase::installing, none, true, d, "A Hearthmill CLI update is available.",
         "Updating CLI\u2026", "Another command is running", false},
        {Phase::failed, t, false, d, "CLI update failed. Retry?", "Network unreachable.",
         "Retry update", true},
        {Phase::failed, none, false, none, "CLI update failed. Retry?", "You have 1.4.2.",
         "Retry update", true},
        {Phase::failed, t, true, none, "CLI update failed.", "You have 1.4.2.",
         "Another command is running", false},
        {Phase::failed, t, true, d, "CLI update failed.", "Network unreachable.",
         "Another command is running", false},
        {Phase::succeeded, t, false, d, "Hearthmill CLI updated to 1.4.2", "",
         "Update Hearthmill CLI to 1.5.0", false},
        {Phase::upToDate, none, false, none, "Hearthmill CLI is up to date", "You have 1.4.2.",
         "Update Hearthmill CLI", false},
        {Phase::upToDate, none, true, d, "Hearthmill CLI is up to date", "Network unreachable.",
         "Another command is running", false},
    };
    for (const auto& c : cases) {
        const auto u = makeUpdate(c.phase, c.target, c.blocked, c.detail);
        SCOPED_TRACE(std::string(toWire(c.phase)) + " blocked=" + (c.blocked ? "1" : "0"));
        EXPECT_EQ(u.title(), c.title);
        EXPECT_EQ(u.subtitle(), c.subtitle);
        EXPECT_EQ(u.actionTitle(), c.actionTitle);
        // Only an available or failed update that is not blocked can start.
        EXPECT_EQ(u.canStart(), c.canStart);
    }
}

TEST(CliUpdateTexts, ActionCarriesTheUpdateAndIsPlain) {
    const auto u = makeUpdate(Phase::available, "2.0.0", false);
    const MenuAction a = u.action();
    // Compares the whole action, so the update inside the verb must be equal as well, not just the
    // title.
    EXPECT_EQ(a, MenuAction("Update Hearthmill CLI to 2.0.0", MenuVerb::Update{u}));
    EXPECT_FALSE(a.reportClick);
    EXPECT_FALSE(a.badge);
    EXPECT_TRUE(a.isEnabled);
}

TEST(Version, PartsOnlyForThreeDigitRuns) {
    using Parts = std::array<std::int64_t, 3>;
    EXPECT_EQ(versionParts("1.10.0"), (Parts{1, 10, 0}));
    // The largest signed 64-bit number is still accepted as a part. One more, in the list below,
    // is refused and does not wrap around.
    EXPECT_EQ(versionParts("0.0.9223372036854775807"), (Parts{0, 0, 9223372036854775807}));
    // Exactly three parts made of digits alone are accepted: empty parts, signs, spaces, prefixes
    // and suffixes are each refused.
    for (const char* bad :
         {"1.2", "1.2.3.4", "1.2.x", "1.2.3-beta", "1..3", "v1.2.3", "", ".1.2", "1.2.", "1.2.3.",
          "1. 2.3", "+1.2.3", "1.2.9223372036854775808", "\xd9\xa1.2.3"}) {
        EXPECT_FALSE(versionParts(bad)) << bad;
    }
}

TEST(Version, NewerComparesPartsInOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Parts compare as numbers from the left, so 1.10.0 is newer than 1.9.9 although text order
    // would say otherwise. If either side cannot be split, the answer is false, as for 1.5.0
    // against 1.4. Leading zeros do no harm: 01.0.0 reads as 1.0.0.
    const Case cases[] = {
        {"1.10.0", "1.9.9", true},  {"2.0.0", "2.0.0", false}, {"1.9.9", "1.10.0", false},
        {"2.0.0", "1.99.99", true}, {"1.4.10", "1.4.2", true}, {"1.4.2-beta.1", "1.4.1", false},
        {"1.5.0", "1.4", false},    {"01.0.0", "0.9.0", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    }
}

} // namespace
} // namespace hearthmill
