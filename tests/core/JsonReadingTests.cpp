/*
 * Checks a JSON reader that bounds nesting depth, and the typed accessors used on its values.
 * Subtrees beyond maxDocumentDepth are replaced by a marker while the rest is still read, and text
 * that is not one valid document is refused with a description. For ordinary input the result must
 * equal what nlohmann's own parser builds. The accessors are also tried on small values parsed by
 * that library.
 */
#include <gtest/gtest.h>

#include "core/JsonReading.hpp"

using namespace hearthmill;
using nlohmann::json;

namespace {

// arrays(2, "7") gives [[7]]. With an empty inner the innermost array is empty, as in [[]].
std::string arrays(int levels, const std::string& inner = "") {
    return std::string(static_cast<std::size_t>(levels), '[') + inner +
           std::string(static_cast<std::size_t>(levels), ']');
}

// How many arrays deep the first elements go, and what is at the bottom.
std::pair<int, const json*> bottom(const json& value) {
    int levels = 0;
    // Points into value, so the caller must keep the document alive while it uses the result.
    const json* at = &value;
    while (at->is_array()) {
        ++levels;
        // An empty array counts as a level and is itself the bottom; calling front() on it would
        // be undefined.
        if (at->empty()) {
            break;
        }
        at = &at->front();
    }
    return {levels, at};
}

} // namespace

TEST(JsonReading, KeepsTheBoundAndDropsOnlyWhatIsBeyondIt) {
    auto kept = parseJsonDocument(arrays(maxDocumentDepth, "7"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(bottom(*kept).first, maxDocumentDepth);
    EXPECT_EQ(*bottom(*kept).second, 7);

    auto cut = parseJsonDocument(arrays(maxDocumentDepth + 1, "7"));
    ASSERT_TRUE(cut);
    const auto [levels, marker] = bottom(*cut);
    // The marker stands where the one array too many was and is no array itself, so the count
    // stops at the bound. The 7 went with the dropped array.
    EXPECT_EQ(levels, maxDocumentDepth);
    EXPECT_TRUE(isDroppedSubtree(*marker));
    // The marker is of no type a reader accepts.
    EXPECT_FALSE(marker->is_null() || marker->is_object() || marker->is_array() ||
                 marker->is_string() || marker->is_number() || marker->is_boolean());
    EXPECT_FALSE(readInteger(*marker));
    EXPECT_FALSE(lenientText(*marker));
    EXPECT_FALSE(readStringArray(*marker));

    // Reading goes on after a dropped subtree, at the right level.
    auto siblings = parseJsonDocument(R"({"a":)" + arrays(maxDocumentDepth + 30) + R"(,"b":[1,)" +
                                      arrays(maxDocumentDepth + 5) + R"(,2]})");
    ASSERT_TRUE(siblings);
    const auto [aLevels, aBottom] = bottom(siblings->at("a"));
    // The outer object uses up one level of the bound, which leaves one fewer for the arrays under
    // "a".
    EXPECT_EQ(aLevels, maxDocumentDepth - 1);
    EXPECT_TRUE(isDroppedSubtree(*aBottom));
    EXPECT_EQ(siblings->at("b").size(), 3u);
    EXPECT_EQ(siblings->at("b")[0], 1);
    EXPECT_EQ(siblings->at("b")[2], 2);
    // Here the object and the array "b" use two levels.
    EXPECT_EQ(bottom(siblings->at("b")[1]).first, maxDocumentDepth - 2);

    // A very deep document costs nothing beyond the bound and stays a value.
    auto huge = parseJsonDocument(arrays(200'000));
    ASSERT_TRUE(huge);
    EXPECT_EQ(bottom(*huge).first, maxDocumentDepth);
}

// Beyond plain syntax errors, this covers two documents in a row, a number too large for a double,
// an unpaired surrogate escape and a byte that is not UTF-8. arrays(70) without its first
// character has 69 opening and 70 closing brackets.
TEST(JsonReading, RefusesTextThatIsNotOneDocument) {
    for (const std::string& text :
         {std::string(), std::string("{"), std::string("[1,]"), std::string("{} {}"),
          std::string("{\"a\":1e999}"), arrays(70).substr(1), std::string("\"\\ud800\""),
          std::string("nul"), std::string("[\xff]")}) {
        std::string description;
        EXPECT_FALSE(parseJsonDocument(text, &description)) << text.substr(0, 40);
        EXPECT_FALSE(description.empty());
    }
}

TEST(JsonReading, BuildsTheSameValueAsTheLibrary) {
    // 18446744073709551615 is the largest unsigned 64-bit number and would not fit a signed one.
    // The repeated key "dup" keeps its last value.
    const std::string text =
        R"({"s":"é\u00e9\n","i":-3,"u":18446744073709551615,"f":1.5,"t":true,"n":null,)"
        R"("a":[{},[],{"k":[1,{"x":"y"}]}],"dup":1,"dup":2})";
    auto ours = parseJsonDocument(text);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, json::parse(text));
    EXPECT_EQ(ours->at("dup"), 2);
}

TEST(JsonReading, TypedReaders) {
    // One past INT64_MAX is refused, not wrapped. 1.0 and 1e3 are floats to the library although
    // their values are whole, so they are refused as well.
    const std::pair<const char*, std::optional<std::int64_t>> integers[] = {
        {"0", 0},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"\"1\"", std::nullopt},
        {"null", std::nullopt},
    };
    for (auto [text, expected] : integers) {
        EXPECT_EQ(readInteger(json::parse(text)), expected) << text;
    }

    using Strings = std::vector<std::string>;
    // One entry that is not a string spoils the whole array, while an empty array is valid.
    // isStringArray must agree with readStringArray in each case.
    const std::pair<const char*, std::optional<Strings>> arraysOfStrings[] = {
        {R"(["a","b"])", Strings{"a", "b"}},
        {"[]", Strings{}},
        {R"(["a",1])", std::nullopt},
        {R"(["a",null])", std::nullopt},
        {R"("a")", std::nullopt},
        {R"({"0":"a"})", std::nullopt},
    };
    for (const auto& [text, expected] : arraysOfStrings) {
        EXPECT_EQ(readStringArray(json::parse(text)), expected) << text;
        EXPECT_EQ(isStringArray(json::parse(text)), expected.has_value()) << text;
    }

    const json object = json::parse(R"({"n":null,"s":"x","i":2})");
    // A key holding null looks the same as a missing key, so callers need one check for both.
    // Asking a value that is not an object also gives nullptr.
    EXPECT_EQ(member(object, "n"), nullptr);
    EXPECT_EQ(member(object, "missing"), nullptr);
    ASSERT_NE(member(object, "i"), nullptr);
    EXPECT_EQ(*member(object, "i"), 2);
    EXPECT_EQ(member(json::array({1}), "0"), nullptr);
    EXPECT_EQ(*lenientText(object.at("s")), "x");
    // A number is not turned into text; the result is a null pointer.
    EXPECT_EQ(lenientText(object.at("i")), nullptr);
}
