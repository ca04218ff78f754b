/*
 * Feeds JSON menu payloads through the item decoder and compares the typed menu items, verbs and
 * titles that come out, then checks the age wording used in those titles. The helpers at the top
 * write a JSON value out as text, parse it again, read raw items from the document and convert
 * them against one fixed instant. Raw items point into the parsed document, so each helper keeps
 * that document alive until conversion is done. The update-window test goes through the whole-list
 * reader instead, because the window is described by separate metadata.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/AgeText.hpp"
#include "core/ItemConversion.hpp"
#include "core/PayloadDecoding.hpp"
#include "tests/support/TestClock.hpp"

using namespace hearthmill;
using nlohmann::json;

namespace {

// Every age below is measured from this fixed instant and not from the system clock, so an
// expected text such as "5m ago" stays true whenever the tests run.
const Instant now = test_support::at("2026-03-01T09:30:00Z");

// A larger argument gives an older timestamp: 300 is five minutes before now, at 09:25.
std::string ago(int seconds) {
    return iso8601Milliseconds(now - std::chrono::seconds(seconds));
}

// A value as the decoder reads it: written out and parsed as a document,
// which the raw items read from it point into.
struct Parsed {
    // Members are initialised in declaration order, so text has to stay declared above document:
    // parse reads the finished string.
    explicit Parsed(const json& value) : text(value.dump()), document(JsonDocument::parse(text)) {}
    // Dereferences the optional unchecked, so it needs a successful parse. The reference is good
    // only while this Parsed exists.
    const JsonValue& root() const { return document->root(); }
    std::string text;
    std::optional<JsonDocument> document;
};

// Converts a list of item objects as the payload's "more" list is converted.
std::vector<MenuItem> convert(const json& list) {
    RawReadError error;
    // Named rather than passed as a temporary, because raw points into it and is still read by
    // menuItems two lines down.
    const Parsed parsed(list);
    auto raw = readRawItems(parsed.root(), 1, error);
    EXPECT_TRUE(raw) << error.description;
    return raw ? menuItems(*raw, now) : std::vector<MenuItem>{};
}

// Nullopt means the item was left out. A failed read gives nullopt too, but convert has then
// already recorded a test failure.
std::optional<MenuItem> convertOne(const json& item) {
    auto items = convert(json::array({item}));
    return items.empty() ? std::nullopt : std::optional(items.front());
}

// Stops at the raw item, so the verb rules can be tested on objects that have neither a type nor a
// title.
std::optional<MenuVerb> verbOf(const json& item) {
    RawReadError error;
    const Parsed parsed(item);
    auto raw = readRawItem(parsed.root(), 1, error);
    return raw ? menuVerb(*raw) : std::nullopt;
}

// On a mismatch this records a failure and returns a placeholder action, so the caller can read
// its fields without dereferencing an empty optional.
MenuAction actionOf(const json& item) {
    auto m = convertOne(item);
    EXPECT_TRUE(m && m->is<MenuItem::Action>()) << item.dump();
    return m && m->is<MenuItem::Action>() ? m->as<MenuItem::Action>()->action
                                          : MenuAction("", MenuVerb::Diagnostics{});
}

} // namespace

TEST(ItemConversion, ItemsLackingWhatTheirKindNeedsAreLeftOut) {
    // Each entry is either of a type that a list may not name, or lacks something its type needs.
    // Types are case-sensitive, so "Header" is no header. The last action has a title but no verb,
    // since a false "diagnostics" does not count as one.
    const json leftOut[] = {
        {{"type", "agent"}, {"title", "x"}},
        {{"type", "cliUpdate"}, {"title", "x"}},
        {{"type", "Header"}, {"title", "x"}},
        {{"title", "no type"}, {"url", "u"}},
        {{"type", "header"}},
        {{"type", "section"}},
        {{"type", "status"}},
        {{"type", "connection"}, {"name", "GitHub"}},
        {{"type", "submenu"}, {"title", "S"}},
        {{"type", "action"}, {"url", "u"}},
        {{"type", "action"}, {"title", "Nothing to do"}, {"diagnostics", false}},
    };
    for (const auto& item : leftOut) {
        EXPECT_FALSE(convertOne(item)) << item.dump();
    }
    // Leaving one out does not disturb its neighbours.
    auto items = convert(json::array(
        {{{"type", "section"}, {"title", "A"}}, {{"type", "section"}}, {{"type", "separator"}}}));
    EXPECT_EQ(items, (std::vector<MenuItem>{MenuItem::Section{"A"}, MenuItem::Separator{}}));
}

TEST(ItemConversion, MarksFallBackToMuted) {
    auto status = convertOne({{"type", "status"}, {"title", "t"}, {"mark", "bright"}});
    EXPECT_EQ(status->as<MenuItem::Status>()->mark, StatusMark::muted);
    auto warn = convertOne({{"type", "status"}, {"title", "t"}, {"mark", "warn"}});
    EXPECT_EQ(warn->as<MenuItem::Status>()->mark, StatusMark::warn);
    // The two kinds of row know different marks: "problem" is valid on a status row but falls back
    // here. Case matters as well, so "OK" is unknown.
    for (const char* mark : {"problem", "paused", "OK"}) {
        auto c =
            convertOne({{"type", "connection"}, {"name", "n"}, {"state", "s"}, {"mark", mark}});
        EXPECT_EQ(c->as<MenuItem::Connection>()->mark, ConnectionMark::muted) << mark;
    }
}

TEST(ItemConversion, ConnectionStateCarriesItsCheckAge) {
    auto state = [](json checkedAt, const char* text) {
        json item = {{"type", "connection"}, {"name", "GitHub"}, {"state", text}};
        // A null argument stands for a missing key, not for a JSON null in the item.
        if (!checkedAt.is_null()) {
            item["checkedAt"] = checkedAt;
        }
        // The lambda's return type is deduced as a value, so the string is copied out before the
        // temporary item is destroyed.
        return convertOne(item)->as<MenuItem::Connection>()->state;
    };
    EXPECT_EQ(state(ago(300), "connected"), "connected, checked 5m ago");
    // A known check time replaces the age already in the text: the part after the last ", " is cut
    // and 7200 seconds becomes "checked 2h ago". An unreadable time, as in the next case, leaves
    // the text untouched.
    EXPECT_EQ(state(ago(7200), "ok, checked 5m ago"), "ok, checked 2h ago");
    EXPECT_EQ(state("last week", "ok, checked 5m ago"), "ok, checked 5m ago");
    EXPECT_EQ(state(nullptr, "ok"), "ok");
    // Any four-digit year is a time.
    EXPECT_EQ(state("1650-03-01T09:30:00Z", "ok"), "ok, checked 137331d ago");
}

TEST(ItemConversion, VerbIsTheFirstRuleThatApplies) {
    // In these brace lists two plain strings make a JSON array. A list made up of pairs that each
    // start with a string makes an object.
    const json terminal = {"attach", "s-1"};
    struct Case {
        json item;
        std::optional<MenuVerb> expected;
    };
    // A malformed member is skipped and the next rule is tried. A focus needs a tty and a positive
    // integer appPid: 0, 2147483648 (one above the 32-bit signed maximum) and 12.0 all fall
    // through. A background needs a non-empty argv and a detail. A sound focus beats run, and
    // focus and background both carry the terminal command along. An empty run still counts and
    // beats terminal.
    const Case cases[] = {
        {{{"run", {"a"}}, {"focus", {{"tty", "/dev/ttys1"}, {"appPid", 0}}}}, MenuVerb::Run{{"a"}}},
        {{{"run", {"a"}},
          {"focus", {{"tty", "/dev/ttys1"}, {"appPid", 4242}}},
          {"terminal", terminal}},
         MenuVerb::Focus{"/dev/ttys1", 4242, Argv{"attach", "s-1"}}},
        {{{"run", {"a"}}, {"focus", {{"tty", "/dev/ttys1"}, {"appPid", 4242}}}},
         MenuVerb::Focus{"/dev/ttys1", 4242, std::nullopt}},
        {{{"focus", {{"tty", "/dev/t"}, {"appPid", 2147483648ll}}}, {"url", "u"}},
         MenuVerb::Url{"u"}},
        {{{"focus", {{"tty", "/dev/t"}, {"appPid", 12.0}}}, {"url", "u"}}, MenuVerb::Url{"u"}},
        {{{"focus", {{"appPid", 7}}}, {"copy", "c"}}, MenuVerb::Copy{"c"}},
        {{{"background", {{"argv", json::array()}, {"progress", "p"}, {"detail", "d"}}},
          {"url", "u"}},
         MenuVerb::Url{"u"}},
        {{{"background", {{"argv", {"sync"}}, {"progress", "Syncing"}, {"detail", "d"}}},
          {"terminal", terminal}},
         MenuVerb::Background{BackgroundAction{{"sync"}, "Syncing", "d"}, Argv{"attach", "s-1"}}},
        {{{"background", {{"argv", {"sync"}}, {"progress", "Syncing"}}}, {"file", "/f"}},
         MenuVerb::File{"/f"}},
        {{{"run", json::array()}, {"terminal", terminal}}, MenuVerb::Run{{}}},
        {{{"terminal", terminal}, {"url", "u"}}, MenuVerb::Terminal{{"attach", "s-1"}}},
        {{{"diagnostics", true}}, MenuVerb::Diagnostics{}},
        {{{"diagnostics", false}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verbOf(c.item), c.expected) << c.item.dump();
    }
}

TEST(ItemConversion, ClickReportsNeedTheirExactShape) {
    auto report = [](json value) {
        // The copy verb is there only to keep the action from being left out, so that reportClick
        // is the one thing that varies.
        return actionOf({{"type", "action"}, {"title", "t"}, {"copy", "c"}, {"reportClick", value}})
            .reportClick;
    };
    // The accepted lists have three or five strings and start with exactly "report-agent-click".
    // Four entries, a number among them or a bare string give no report, yet the action itself
    // survives.
    EXPECT_EQ(report({"report-agent-click", "a", "b"}), (Argv{"report-agent-click", "a", "b"}));
    EXPECT_TRUE(report({"report-agent-click", "a", "b", "c", "d"}));
    EXPECT_FALSE(report({"report-agent-click", "a", "b", "c"}));
    EXPECT_FALSE(report({"report-click", "a", "b"}));
    EXPECT_FALSE(report({"report-agent-click", 1, "b"}));
    EXPECT_FALSE(report("report-agent-click"));
}

TEST(ItemConversion, AgentRows) {
    json item = {{"type", "action"},
                 {"title", "Refactor parser \u00B7 3m ago"},
                 {"copy", "c"},
                 {"badge", "paused"},
                 {"agent",
                  {{"id", "s-9"},
                   {"icon", "codex"},
                   {"status", "idle"},
                   {"lastActivityAt", ago(90)},
                   {"harness", {{"url", "codex://s-9"}}}}}};
    // Copies the row, as the converted item is a temporary that ends with this statement.
    auto row = convertOne(item)->as<MenuItem::Agent>()->row;
    EXPECT_EQ(row.id, "s-9");
    // The "3m ago" in the title is stale: lastActivityAt lies 90 seconds back, which truncates to
    // one minute and replaces the text after the last dot separator.
    EXPECT_EQ(row.hearthmill.title, "Refactor parser \u00B7 1m ago");
    EXPECT_EQ(row.hearthmill.badge, "paused");
    // This harness has a url but no title, so it yields no action. The row is kept without it.
    EXPECT_FALSE(row.harness);
    EXPECT_FALSE(row.isWorking());

    // With a title the harness becomes an action of its own. Its unknown type does not matter.
    item["agent"]["harness"] = {{"type", "whatever"},
                                {"title", "Open in Codex"},
                                {"url", "codex://s-9"},
                                {"reportClick", {"report-agent-click", "s-9", "harness"}}};
    row = convertOne(item)->as<MenuItem::Agent>()->row;
    ASSERT_TRUE(row.harness);
    EXPECT_EQ(*row.harness, MenuAction("Open in Codex", MenuVerb::Url{"codex://s-9"},
                                       Argv{"report-agent-click", "s-9", "harness"}));

    // Without an id the agent only lends its age to a plain action.
    item["agent"].erase("id");
    auto plain = actionOf(item);
    EXPECT_EQ(plain.title, "Refactor parser \u00B7 1m ago");
}

TEST(ItemConversion, PresentationBorrowsARowAndAbsorbsItsTwin) {
    const json status = {{"type", "status"},
                         {"mark", "problem"},
                         {"title", "GitHub token expired"},
                         {"dismiss", {{"title", "Dismiss"}, {"run", {"dismiss", "gh"}}}}};
    json action = {{"type", "action"},
                   {"title", "Reconnect"},
                   {"run", {"connect", "gh"}},
                   {"presentation", status},
                   {"dismiss", {{"title", "Ignored"}, {"url", "u"}}}};
    // Two items go in and one comes out: the action takes over the look of its presentation, and
    // the plain status row equal to that presentation disappears.
    auto items = convert(json::array({status, action}));
    ASSERT_EQ(items.size(), 1u);
    const auto* row = items[0].as<MenuItem::Status>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mark, StatusMark::problem);
    // The dismiss comes from the presentation. The action's own one, "Ignored", is dropped.
    EXPECT_EQ(row->dismiss, MenuAction("Dismiss", MenuVerb::Run{{"dismiss", "gh"}}));
    EXPECT_EQ(row->action, MenuAction("Reconnect", MenuVerb::Run{{"connect", "gh"}}));

    // An action without a verb is left out; the plain row stays.
    action.erase("run");
    items = convert(json::array({status, action}));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].as<MenuItem::Status>()->action);

    // A different row is not absorbed, and a presentation of another type
    // leaves an ordinary action.
    action["run"] = {"connect", "gh"};
    json other = status;
    other["title"] = "Something else";
    EXPECT_EQ(convert(json::array({other, action})).size(), 2u);
    action["presentation"] = {{"type", "header"}, {"title", "H"}};
    EXPECT_TRUE(convertOne(action)->is<MenuItem::Action>());
}

TEST(ItemConversion, UpdateWindowReplacesItsItemsOnlyWhenSound) {
    json items = json::array();
    for (int i = 0; i < 5; ++i) {
        items.push_back({{"type", "section"}, {"title", "S" + std::to_string(i)}});
    }
    // Covers one item, S2, at index 2. The unsound variants below each change a single field of
    // this value.
    const json good = {{"startIndex", 2},
                       {"itemCount", 1},
                       {"state", "available"},
                       {"run", {"update", "--background"}},
                       {"logPath", "/tmp/update.log"}};
    auto decodeWith = [&](const json& meta) {
        RawReadError error;
        // Both documents are named locals so that they outlive the readMenuItems call that reads
        // from them.
        const Parsed parsedItems(items);
        const Parsed parsedMeta(meta);
        std::size_t leftOut = 0;
        auto decoded = readMenuItems(parsedItems.root(), readCliUpdateMetadata(parsedMeta.root()),
                                     "1.4.2", now, keepEveryItem, leftOut, error);
        // Items replaced by the update window are not counted as left out.
        EXPECT_EQ(leftOut, 0u);
        // A failed read turns into an empty list, which the size assertions in the callers then
        // report.
        return decoded.value_or(std::vector<MenuItem>{});
    };
    auto windowed = decodeWith(good);
    ASSERT_EQ(windowed.size(), 5u);
    EXPECT_EQ(windowed[1], MenuItem(MenuItem::Section{"S1"}));
    ASSERT_TRUE(windowed[2].is<MenuItem::Update>());
    EXPECT_EQ(windowed[2].as<MenuItem::Update>()->update.installedVersion, "1.4.2");
    EXPECT_EQ(windowed[3], MenuItem(MenuItem::Section{"S3"}));

    auto with = [&](const char* key, json value) {
        json m = good;
        m[key] = value;
        return m;
    };
    // The window must lie inside the five items: start 2 with count 4 would end at 6. Indexes must
    // be written as integers, so 2.0 is refused, and the log path must be absolute. One bad field
    // drops the whole update and leaves all the items in place.
    const json unsound[] = {
        with("state", "succeeded"), with("state", "upToDate"),
        with("state", "Available"), with("logPath", "tmp/update.log"),
        with("run", {"update"}),    with("run", {"--background", "update"}),
        with("startIndex", 5),      with("startIndex", -1),
        with("itemCount", 0),       with("itemCount", 4),
        with("target", 3),          with("startIndex", 2.0),
    };
    for (const auto& meta : unsound) {
        auto plain = decodeWith(meta);
        ASSERT_EQ(plain.size(), 5u) << meta.dump();
        EXPECT_EQ(plain[2], MenuItem(MenuItem::Section{"S2"})) << meta.dump();
    }
    // Three items give way to one update: 5 - 3 + 1 = 3.
    EXPECT_EQ(decodeWith(with("itemCount", 3)).size(), 3u);
}

TEST(AgeText, DurationsAgesAndWordedAges) {
    // Seconds are rounded first, so 59.5 becomes 60 and reads "1 minute". Larger units are
    // truncated: 3599 seconds stay at 59 minutes. Negative durations count as zero.
    const std::pair<double, const char*> durations[] = {
        {0, "0 seconds"},  {1, "1 second"},  {59.5, "1 minute"},
        {-3, "0 seconds"}, {90, "1 minute"}, {3599, "59 minutes"},
        {7200, "2 hours"}, {86401, "1 day"}, {3 * 86400, "3 days"},
    };
    for (auto [s, text] : durations) {
        EXPECT_EQ(durationText(s), text) << s;
    }
    // Unlike durations, ages are not rounded up: 59.999 is still "just now". Negative, infinite
    // and NaN ages have no sensible wording and share one fallback text.
    const std::pair<double, const char*> ages[] = {
        {59.999, "just now"},
        {0, "just now"},
        {60, "1m ago"},
        {3599, "59m ago"},
        {3600, "1h ago"},
        {86399, "23h ago"},
        {86400, "1d ago"},
        {-1, "at an unknown time"},
        {HUGE_VAL, "at an unknown time"},
        {std::nan(""), "at an unknown time"},
    };
    for (auto [s, text] : ages) {
        EXPECT_EQ(menuAge(s), text) << s;
    }
    EXPECT_EQ(wordedAge("a, b, old", ", ", "new"), "a, b, new");
    EXPECT_EQ(wordedAge("plain", ", ", "new"), "plain, new");
}

// The replacement starts at the last separator, overlapping ones included,
// exactly as a search from the end finds it.
TEST(AgeText, WordedAgeCutsAtTheLastSeparator) {
    struct Case {
        const char* text;
        const char* separator;
        const char* expected;
    };
    // In "aaa" the last "aa" starts at index 1, so "a" is kept and "aa" and "new" follow, giving
    // "aaanew". A scan that skipped past the match at index 0 would give "aanew". A lone comma is
    // not the two-character separator, so it is kept and the separator is added after it.
    const Case cases[] = {
        {"", ", ", ", new"},
        {", ", ", ", ", new"},
        {",", ", ", ",, new"},
        {"a,b", ", ", "a,b, new"},
        {"aaa", "aa", "aaanew"},
        {"x \u00B7 4m ago", " \u00B7 ", "x \u00B7 new"},
        {"x \u00B7 y \u00B7 ", " \u00B7 ", "x \u00B7 y \u00B7 new"},
        {"x", "", "xnew"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wordedAge(c.text, c.separator, "new"), c.expected)
            << c.text << '|' << c.separator;
    }
    // Every short text over a small alphabet against a search from the end.
    const std::string alphabet = ", a\xC2\xB7";
    for (const std::string separator : {", ", ",", " ,,", " \xC2\xB7 ", "a a"}) {
        // Length n has 5^n texts, so lengths 0 to 6 make 19531 texts for each separator. Raising
        // the limit by one multiplies the work by about five.
        for (int n = 0; n <= 6; ++n) {
            int count = 1;
            for (int i = 0; i < n; ++i) {
                count *= static_cast<int>(alphabet.size());
            }
            for (int k = 0; k < count; ++k) {
                std::string text;
                // Reads k as a number in base 5, lowest digit first, so each k below count spells
                // a different text. For n = 2 and k = 7 the digits are 2 and 1, which spell "a"
                // and a space.
                for (int i = 0, rest = k; i < n; ++i, rest /= static_cast<int>(alphabet.size())) {
                    text += alphabet[static_cast<std::size_t>(rest) % alphabet.size()];
                }
                // The reference result: rfind gives the last match even where matches overlap, and
                // with no match the whole text is kept.
                const auto at = text.rfind(separator);
                const std::string expected =
                    (at == std::string::npos ? text : text.substr(0, at)) + separator + "new";
                EXPECT_EQ(wordedAge(text, separator, "new"), expected) << text << '|' << separator;
            }
        }
    }
}
