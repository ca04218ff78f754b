#include <gtest/gtest.h>

#include "core/Utf8.hpp"

using namespace hearthmill;

namespace {
const std::string fffd = "\xEF\xBF\xBD";
}

TEST(Utf8, ValidTextPassesThroughUnchanged) {
    const std::string text = "plain, caf\xC3\xA9, \xE2\x80\xA6, \xF0\x9F\x94\xA5, \xF4\x8F\xBF\xBF";
    EXPECT_EQ(repairUtf8(text), text);
    EXPECT_EQ(repairUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(repairUtf8(""), "");
    EXPECT_EQ(repairUtf8InPlace(text), text);
}

TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\xFF", fffd},
        {"a\xFE"
         "b",
         "a" + fffd + "b"},
        {"\x80\x80", fffd + fffd}, // stray continuations
        {"\xC3", fffd},            // truncated at the end
        {"\xE2\x80"
         "x",
         fffd + "x"},                                    // truncated 3-byte sequence
        {"\xF0\x9F\x94", fffd},                          // truncated 4-byte sequence
        {"\xC0\xAF", fffd + fffd},                       // overlong lead never valid
        {"\xE0\x80\x80", fffd + fffd + fffd},            // overlong 3-byte
        {"\xED\xA0\x80", fffd + fffd + fffd},            // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\xF5\x80", fffd + fffd},
        {"ok \xE2\x80\xA6\xE2 end", "ok \xE2\x80\xA6" + fffd + " end"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repairUtf8(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(repairUtf8InPlace(c.in), c.out) << testing::PrintToString(c.in);
    }
}

// Long ASCII runs are skipped a word at a time: a bad byte or a valid
// sequence at any offset in or after such a run is still seen where it is.
TEST(Utf8, SequencesAnywhereInLongAsciiRunsAreSeen) {
    const std::string ascii(19, 'x');
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
        SCOPED_TRACE(at);
        const std::string head = ascii.substr(0, at);
        const std::string tail = ascii.substr(at);
        EXPECT_EQ(repairUtf8(head + "\xFF" + tail), head + fffd + tail);
        EXPECT_EQ(repairUtf8(head + "\xE2\x80" + tail), head + fffd + tail);
        EXPECT_EQ(repairUtf8(head + "\xC3\xA9" + tail), head + "\xC3\xA9" + tail);
        EXPECT_EQ(repairUtf8(head + "\xE2\x80"), head + fffd);
        EXPECT_EQ(repairUtf8InPlace(head + "\xFF" + tail), head + fffd + tail);
        EXPECT_EQ(repairUtf8InPlace(head + "\xC3\xA9" + tail), head + "\xC3\xA9" + tail);
    }
}
