/*
 * Checks the in-memory store, where a key holds one value, either data or a boolean, and setting
 * the other kind replaces it.
 */
#include "core/UserDefaults.hpp"

#include <gtest/gtest.h>

namespace hearthmill {
namespace {

TEST(InMemoryUserDefaults, KeepsEachKindUnderItsKeyAndForgetsOnRemove) {
    InMemoryUserDefaults store;
    EXPECT_FALSE(store.data("a"));
    EXPECT_FALSE(store.boolean("a"));

    // The length is given because the text starts with a NUL, where a plain literal would end.
    store.setData("a", std::string("\0\xff{", 3));
    store.setBoolean("b", false);
    EXPECT_EQ(store.data("a"), std::string("\0\xff{", 3));
    // A stored false is present, unlike a missing key.
    EXPECT_EQ(store.boolean("b"), false);
    // A value of the other kind reads as absent.
    EXPECT_FALSE(store.boolean("a"));
    EXPECT_FALSE(store.data("b"));

    store.setBoolean("a", true);
    EXPECT_EQ(store.boolean("a"), true);
    EXPECT_FALSE(store.data("a"));

    store.remove("a");
    store.remove("missing");
    EXPECT_FALSE(store.contains("a"));
    EXPECT_TRUE(store.contains("b"));
    EXPECT_TRUE(store.synchronize());
}

} // namespace
} // namespace hearthmill
