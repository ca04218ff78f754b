/*
 * Compares the project's JSON parser with the nlohmann library by running the same text through
 * JsonDocument::parse and parseJsonDocument. asLibrary turns the first result into a library
 * value, so acceptance, content and root type can be set side by side. The later tests pin what
 * that comparison cannot show: the number kinds that readInteger relies on, where string bytes
 * live, and what the typed readers return for null, missing or foreign values. A parsed document
 * points into its input, so the tests keep that text alive for as long as they read from the
 * document.
 */
#include <gtest/gtest.h>

#include "core/JsonDocument.hpp"
#include "core/JsonReading.hpp"

using namespace hearthmill;
using nlohmann::json;

namespace {

// Our value as the library's, the dropped marker included, so the two can be
// compared whole.
json asLibrary(const JsonValue& v) {
    switch (v.type()) {
    case JsonValue::Type::null:
        return nullptr;
    case JsonValue::Type::boolean:
        return v.boolean();
    case JsonValue::Type::integer:
        return v.integer();
    case JsonValue::Type::unsignedInteger:
        return v.unsignedInteger();
    case JsonValue::Type::floating:
        return v.number();
    case JsonValue::Type::string:
        return std::string(v.text());
    case JsonValue::Type::array: {
        // Starting from an explicit array keeps an empty one as []; a default-constructed library
        // value would be null and compare unequal.
        json out = json::array();
        for (const auto& e : v.elements()) {
            out.push_back(asLibrary(e));
        }
        return out;
    }
    case JsonValue::Type::object: {
        // The library's object sorts its keys, so this conversion hides member order from the
        // comparison. Assigning through operator[] would also let a later duplicate overwrite an
        // earlier one.
        json out = json::object();
        for (const auto& m : v.members()) {
            out[std::string(m.key)] = asLibrary(m.value);
        }
        return out;
    }
    case JsonValue::Type::dropped:
        // JSON text cannot produce a binary value in the library, so an empty one marks a dropped
        // subtree without being mistaken for real content.
        return json::binary({});
    }
    // Reached only for a type outside the listed ones, since each case above returns.
    return nullptr;
}

} // namespace

// Texts where a reader of JSON easily parts from the library: each must be
// accepted or refused as the library does, with the same value.
TEST(JsonDocument, AcceptsAndRefusesAsTheLibraryDoes) {
    // Elements are std::string rather than char pointers so that texts may hold NUL bytes. Those
    // need an explicit length: "{}\0trailing" is 2 + 1 + 8 = 11 bytes, and without the 11 the
    // string would end after "{}".
    const std::string cases[] = {
        // The text around the value.
        "",
        " ",
        "\xEF\xBB\xBF{}",
        "\xEF\xBB{}",
        "\xEF\xBB\xBF",
        "{} ",
        "{} x",
        "{}{}",
        std::string("{}\0trailing", 11),
        std::string("\0{}", 3),
        std::string("[1\0]", 4),
        "\f{}",
        "7",
        "\"top\"",
        // Literals and structure.
        "nul",
        "nullx",
        "true",
        "[true,false,null]",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\"}",
        "{1:2}",
        "[}",
        "{]",
        "[[]",
        "{\"a\":{}}}",
        // Numbers.
        "-0",
        "0",
        "01",
        "-",
        "1.",
        ".5",
        "+1",
        "1e",
        "1e+",
        "1E-2",
        "-1.5e3",
        "1e999",
        "-1e999",
        "1e-400",
        "-1e-400",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "0.1000000000000000055511151231257827021181583404541015625",
        "123456789012345678901234567890e-10",
        // Strings: escapes and UTF-8.
        R"("\u0000")",
        R"("\uD83D\uDE00")",
        R"("\ud83d\ude00")",
        R"("\uD83D")",
        R"("\uDE00")",
        R"("\uD83Dx")",
        R"("\uD83D\u0041")",
        R"("\u00e9\/\b\f\n\r\t\"\\")",
        R"("\x")",
        R"("\u12")",
        R"("\u12G4")",
        "\"a\tb\"",
        "\"\x7F\"",
        "\"\xC3\xA9\"",
        "\"\xC0\x80\"",
        "\"\xC2\"",
        "\"\xE0\x80\x80\"",
        "\"\xE0\xA0\x80\"",
        "\"\xED\xA0\x80\"",
        "\"\xED\x9F\xBF\"",
        "\"\xF0\x8F\xBF\xBF\"",
        "\"\xF0\x90\x80\x80\"",
        "\"\xF4\x8F\xBF\xBF\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xF5\x80\x80\x80\"",
        "\"\xFF\"",
        "\"\\u00e9\xC3\"",
        "\"unclosed",
        "\"\\",
        // Objects: a repeated key keeps its last value, members come sorted.
        R"({"b":1,"a":2,"b":3})",
        std::string(R"({"z":0,"y":1,"x":2,"w":3,"v":4,"u":5,"t":6,"s":7,"r":8,"q":9,)") +
            R"("p":10,"o":11,"n":12,"m":13,"l":14,"k":15,"j":16,"i":17,"z":18})",
        R"({"\u0061":1,"a":2})",
        R"({"":1})",
        // Deep nesting, kept to the bound, dropped beyond it, still checked.
        std::string(64, '[') + std::string(64, ']'),
        std::string(65, '[') + std::string(65, ']'),
        "{\"a\":" + std::string(70, '[') + "1e999" + std::string(70, ']') + "}",
        "{\"a\":" + std::string(70, '[') + "\"\xFF\"" + std::string(70, ']') + "}",
        std::string(70, '[') + "{\"k\":[}" + std::string(70, ']'),
        std::string(70, '[') + std::string(69, ']'),
    };
    for (const auto& text : cases) {
        const auto ours = JsonDocument::parse(text);
        const auto theirs = parseJsonDocument(text);
        // Stops at the first disagreement. Past this point both have a value or neither has, so
        // testing ours is enough before theirs is dereferenced.
        ASSERT_EQ(ours.has_value(), theirs.has_value()) << text;
        if (ours) {
            const json value = asLibrary(ours->root());
            EXPECT_EQ(value, *theirs) << text;
            // The library treats numbers of different kinds as equal, so a signed 0 equals an
            // unsigned 0. Comparing the root's type as well catches a text such as 7 read as the
            // wrong kind.
            EXPECT_EQ(value.type(), theirs->type()) << text;
        }
    }
}

// A whole number without a sign is unsigned up to 2^64-1, and a minus sign makes it signed, even
// for -0. Beyond those ranges it becomes floating, as does any text with a fraction or exponent,
// so 1e3 is not an integer.
TEST(JsonDocument, NumbersKeepTheKindTheReadersTellApart) {
    const std::pair<const char*, JsonValue::Type> kinds[] = {
        {"0", JsonValue::Type::unsignedInteger},
        {"-0", JsonValue::Type::integer},
        {"-1", JsonValue::Type::integer},
        {"18446744073709551615", JsonValue::Type::unsignedInteger},
        {"18446744073709551616", JsonValue::Type::floating},
        {"-9223372036854775809", JsonValue::Type::floating},
        {"1.0", JsonValue::Type::floating},
        {"1e3", JsonValue::Type::floating},
    };
    for (auto [text, kind] : kinds) {
        const auto doc = JsonDocument::parse(text);
        ASSERT_TRUE(doc) << text;
        EXPECT_EQ(doc->root().type(), kind) << text;
    }
    // readInteger goes by the signed 64-bit range, not the stored kind: 2^63-1 is held as unsigned
    // yet fits, while 2^63 does not. A floating 2.0 is refused although its value is whole.
    EXPECT_EQ(readInteger(JsonDocument::parse("9223372036854775807")->root()), INT64_MAX);
    EXPECT_EQ(readInteger(JsonDocument::parse("9223372036854775808")->root()), std::nullopt);
    EXPECT_EQ(readInteger(JsonDocument::parse("-9223372036854775808")->root()), INT64_MIN);
    EXPECT_EQ(readInteger(JsonDocument::parse("2.0")->root()), std::nullopt);
    // A double cannot hold 2^64-1, so number() rounds it to 2^64. The literal on the right rounds
    // the same way, which is why exact equality holds.
    EXPECT_EQ(JsonDocument::parse("18446744073709551615")->root().number(), 18446744073709551615.0);
}

TEST(JsonDocument, PlainStringsAreViewsIntoTheInputAndEscapedOnesCopies) {
    // In this raw string \n is a backslash and a letter, so the parser has to turn the four
    // characters a\nb into three. The decoded form does not occur in the input and needs storage
    // of its own.
    const std::string text = R"({"plain":"abc","escaped":"a\nb"})";
    const auto doc = JsonDocument::parse(text);
    ASSERT_TRUE(doc);
    const auto* plain = lenientText(*member(doc->root(), "plain"));
    const auto* escaped = lenientText(*member(doc->root(), "escaped"));
    ASSERT_TRUE(plain && escaped);
    EXPECT_EQ(*plain, "abc");
    EXPECT_EQ(*escaped, "a\nb");
    // Half-open range check: the address one past the last byte counts as outside.
    const auto inside = [&](const char* p) {
        return p >= text.data() && p < text.data() + text.size();
    };
    EXPECT_TRUE(inside(plain->data()));
    EXPECT_FALSE(inside(escaped->data()));
}

TEST(JsonDocument, TypedReadersMeanWhatTheyMeanForTheLibrary) {
    // The document views its input, which must stay alive.
    const std::string text = R"({"n":null,"s":"x","i":2,"a":["a","b"],"m":["a",1],"deep":)" +
                             std::string(70, '[') + std::string(70, ']') + "}";
    const auto doc = JsonDocument::parse(text);
    ASSERT_TRUE(doc);
    const JsonValue& object = doc->root();
    // member treats a null value like a missing key, while find still tells them apart.
    EXPECT_EQ(member(object, "n"), nullptr);
    EXPECT_NE(object.find("n"), nullptr);
    EXPECT_EQ(member(object, "missing"), nullptr);
    EXPECT_EQ(readInteger(*member(object, "i")), 2);
    EXPECT_EQ(lenientText(*member(object, "i")), nullptr);
    // Any other value has no text, though its bytes share the place of one.
    for (const char* key : {"i", "a", "m"}) {
        EXPECT_TRUE(member(object, key)->text().empty()) << key;
    }
    // Reading a string array is all or nothing: the 1 in ["a",1] fails the whole array instead of
    // being skipped.
    EXPECT_EQ(readStringArray(*member(object, "a")), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(readStringArray(*member(object, "m")));
    // "0" is a key here, not an index, and an array has no members to look up.
    EXPECT_EQ(member(*member(object, "a"), "0"), nullptr);

    // The marker left for a subtree beyond the bound is of no type a reader takes.
    const JsonValue* bottom = member(object, "deep");
    // Each kept array holds exactly one element, so front() has something to return. The walk ends
    // at the marker, which is not an array.
    while (bottom->isArray()) {
        bottom = &bottom->elements().front();
    }
    EXPECT_TRUE(isDroppedSubtree(*bottom));
    EXPECT_FALSE(bottom->isNull() || bottom->isNumber() || bottom->isString() ||
                 bottom->isObject() || bottom->isArray() || bottom->isBoolean());
    EXPECT_FALSE(readInteger(*bottom));
    EXPECT_FALSE(lenientText(*bottom));
    EXPECT_FALSE(readStringArray(*bottom));

    // A very deep document costs nothing beyond the bound.
    EXPECT_TRUE(JsonDocument::parse(std::string(200'000, '[') + std::string(200'000, ']')));
}
