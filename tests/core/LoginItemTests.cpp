/*
 * Tests what the first launch does about launching at login, and the stored flag that records the
 * attempt. The decision depends on the executable's path, on whether an attempt was made before
 * and on whether the item is already enabled. The flag has its own key per environment, and an
 * in-memory store stands in for the user's settings.
 */
#include <gtest/gtest.h>

#include "core/LoginItem.hpp"

namespace hearthmill {
namespace {

TEST(FirstLaunchLaunchAtLogin, DecisionTable) {
    using A = FirstLaunchLaunchAtLogin;
    struct Case {
        const char* path;
        bool attempted;
        bool enabled;
        A expected;
    };
    // An earlier attempt outranks everything else, so a user who turned the item off is not signed
    // up again. After that, an enabled item is remembered even from a build folder. Only then does
    // the path count: a bundle directly inside an Applications folder or a program in one of the
    // listed bin folders registers, while a subfolder, a mounted volume, a build tree and a bare
    // name skip.
    const Case cases[] = {
        {"/Applications/Hearthmill.app", true, false, A::skip},
        {"/Applications/Hearthmill.app", true, true, A::skip},
        {"/tmp/build/Hearthmill.app", false, true, A::remember},
        {"/Applications/Hearthmill.app", false, false, A::registerItem},
        {"/Users/me/Applications/Hearthmill.app", false, false, A::registerItem},
        {"/usr/bin/hearthmill-menubar", false, false, A::registerItem},
        {"/usr/local/bin/hearthmill-menubar", false, false, A::registerItem},
        {"/home/me/.local/bin/hearthmill-menubar", false, false, A::registerItem},
        {"/home/me/src/build/asan/apps/hearthmill-menubar", false, false, A::skip},
        {"/Volumes/Hearthmill/Hearthmill.app", false, false, A::skip},
        {"/Applications/Sub/Hearthmill.app", false, false, A::skip},
        {"hearthmill-menubar", false, false, A::skip},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firstLaunchLaunchAtLoginAction(c.path, c.attempted, c.enabled), c.expected)
            << c.path << " " << c.attempted << " " << c.enabled;
    }
}

TEST(FirstLaunchLaunchAtLogin, ForgettingRemovesOnlyTheKey) {
    InMemoryUserDefaults defaults;
    defaults.setBoolean(firstLaunchAttemptKey, true);
    defaults.setBoolean("other", true);
    forgetFirstLaunchAttempt(defaults, "production");
    EXPECT_FALSE(defaults.contains(firstLaunchAttemptKey));
    EXPECT_TRUE(defaults.contains("other"));
}

TEST(FirstLaunchLaunchAtLogin, EachEnvironmentKeepsItsOwnKeyAndProductionKeepsTheStoredOne) {
    // Production has no suffix, so a flag stored under the plain name is still found. Other
    // environments add a dot and their name.
    EXPECT_EQ(firstLaunchAttemptKeyFor("production"), "registeredLaunchAtLoginOnFirstLaunch");
    EXPECT_EQ(firstLaunchAttemptKeyFor("staging"), "registeredLaunchAtLoginOnFirstLaunch.staging");
    EXPECT_NE(firstLaunchAttemptKeyFor("dev"), firstLaunchAttemptKeyFor("staging"));

    InMemoryUserDefaults defaults;
    for (const char* env : {"production", "staging", "dev"}) {
        defaults.setBoolean(firstLaunchAttemptKeyFor(env), true);
    }
    // With all three flags set, forgetting one must leave the other two in place.
    forgetFirstLaunchAttempt(defaults, "staging");
    EXPECT_FALSE(defaults.contains(firstLaunchAttemptKeyFor("staging")));
    EXPECT_TRUE(defaults.contains(firstLaunchAttemptKeyFor("production")));
    EXPECT_TRUE(defaults.contains(firstLaunchAttemptKeyFor("dev")));
}

} // namespace
} // namespace hearthmill
