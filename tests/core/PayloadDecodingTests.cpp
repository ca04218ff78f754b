/*
 * Feeds JSON documents to decodeMenuPayload and checks which of three outcomes results: a payload,
 * a contract mismatch or an invalid document. Most tests start from minimal(), change some keys
 * and decode the dumped text. The rule running through them is that a bad strict key ruins the
 * whole document, while a bad lenient key costs just itself. The rest covers the nesting bound,
 * the parsing of times and durations, the limits on diagnostics, and decoding that keeps a given
 * number of rows and counts the remainder.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/PayloadDecoding.hpp"
#include "tests/support/Fixtures.hpp"
#include "tests/support/TestClock.hpp"

using namespace hearthmill;
using hearthmill::test_support::at;
using nlohmann::json;

namespace {

const Instant now = at("2026-03-01T09:30:00Z");

// A document that decodes to a payload with empty lists. Tests change it key by key, so a
// different outcome can be put down to the change.
json minimal() {
    return json::parse(R"({"contract":1,"appEnv":"production","cliVersion":"1.4.2","icon":"running",
        "refreshSeconds":30,"watchPaths":[],"items":[],"more":[]})");
}

MenuDecodeResult decode(const json& doc) {
    return decodeMenuPayload(doc.dump(), now);
}

MenuPayload payloadOf(const json& doc) {
    auto r = decode(doc);
    // The pointer leads into the local result, so the payload is copied out before returning.
    // EXPECT is used because ASSERT needs a function returning void; on failure the caller goes on
    // with an empty payload.
    const auto* p = r.as<MenuDecodeResult::Payload>();
    EXPECT_NE(p, nullptr) << doc.dump();
    return p ? p->payload : MenuPayload{};
}

std::string fixture(const char* name) {
    return test_support::fixtureText(std::string("payloads/") + name);
}

} // namespace

TEST(PayloadDecoding, DecodesAFullPayload) {
    auto r = decodeMenuPayload(fixture("full.json"), now);
    ASSERT_TRUE(r.is<MenuDecodeResult::Payload>());
    // Refers into r, which therefore has to stay in scope for the rest of the test.
    const MenuPayload& p = r.as<MenuDecodeResult::Payload>()->payload;
    EXPECT_EQ(p.appEnv, "production");
    EXPECT_EQ(p.cliVersion, "1.4.2");
    EXPECT_EQ(p.icon, MenuIcon::running);
    EXPECT_EQ(p.refreshSeconds, 30);
    EXPECT_EQ(p.watchPaths, std::vector<std::string>{"/home/ada/.hearthmill/sessions"});
    EXPECT_EQ(p.cliUpToDateAt, at("2026-03-01T09:30:00.250Z"));
    ASSERT_TRUE(p.snapshotFiles);
    EXPECT_EQ(p.snapshotFiles->openRequest, "/home/ada/.hearthmill/menu/open-request");
    ASSERT_TRUE(p.snapshotIdentity);
    EXPECT_EQ(*p.snapshotIdentity,
              (SnapshotIdentity{"production", "1.4.2", "https://api.hearthmill.example",
                                "https://hearthmill.example", SnapshotEnrollment{"m-1", "o-9"}}));
    ASSERT_TRUE(p.desktopDiagnostic);
    EXPECT_EQ(p.desktopDiagnostic->summary(), "claude.desktop-registry available");
    ASSERT_TRUE(p.refreshReport);
    // The stages come back as a map of whole milliseconds, so their order in the file plays no
    // part.
    EXPECT_EQ(p.refreshReport->stageMs,
              (std::map<std::string, std::int64_t>{{"connections", 3}, {"sessions", 13}}));
    ASSERT_EQ(p.refreshReport->requests.size(), 1u);
    EXPECT_EQ(p.refreshReport->requests[0], (MenuApiRequest{"agents", 200, "req-1", 41}));

    // header, update row (replacing "Update"), section, agent, separator,
    // connection, status, submenu
    ASSERT_EQ(p.items.size(), 8u);
    EXPECT_TRUE(p.items[0].is<MenuItem::Header>());
    ASSERT_TRUE(p.items[1].is<MenuItem::Update>());
    // Compared as a whole value, so a change to any compared field of the update shows here,
    // including the absent fourth one.
    EXPECT_EQ(p.items[1].as<MenuItem::Update>()->update,
              (CliUpdate{CliUpdate::Phase::available,
                         "1.5.0",
                         "1.4.2",
                         std::nullopt,
                         false,
                         {"update", "--background"},
                         "/home/ada/.hearthmill/update.log"}));
    const auto* agent = p.items[3].as<MenuItem::Agent>();
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->row.hearthmill.title, "Fix the flaky test \u00B7 just now");
    EXPECT_TRUE(agent->row.isWorking());
    ASSERT_TRUE(agent->row.harness);
    EXPECT_EQ(agent->row.harness->verb, MenuVerb(MenuVerb::Url{"claude://session/s-1"}));
    EXPECT_EQ(agent->row.hearthmill.verb,
              MenuVerb(MenuVerb::Focus{"/dev/ttys004", 4242, Argv{"attach", "s-1"}}));
    EXPECT_EQ(agent->row.hearthmill.reportClick, (Argv{"report-agent-click", "s-1", "menu"}));
    EXPECT_EQ(p.items[5].as<MenuItem::Connection>()->state, "connected, checked 5m ago");
    const auto* status = p.items[6].as<MenuItem::Status>();
    // Checks both the item's type and the presence of its dismiss action before the next line
    // dereferences them.
    ASSERT_TRUE(status && status->dismiss);
    EXPECT_EQ(*status->dismiss, MenuAction("Dismiss", MenuVerb::Run{{"dismiss", "review"}}));
    EXPECT_EQ(p.items[7].as<MenuItem::Submenu>()->items.size(), 1u);
    ASSERT_EQ(p.more.size(), 2u);
    EXPECT_EQ(p.more[1].as<MenuItem::Action>()->action.badge, "paused");
}

// The table sorts keys by what a wrong type does. A null in a strict item key counts as absent,
// but a null contract or icon at the top level is invalid.
TEST(PayloadDecoding, StrictKeysRejectAndLenientKeysAreSkipped) {
    enum Kind { payload, mismatch, invalid };
    struct Case {
        const char* name;
        // Edits a fresh minimal document in place before it is decoded.
        std::function<void(json&)> change;
        Kind expected;
    };
    const Case cases[] = {
        {"another contract", [](json& d) { d["contract"] = 2; }, mismatch},
        {"another contract without items",
         [](json& d) {
             // A mismatch is reported only if the remainder of the document is sound. With "items"
             // gone as well, the outcome is invalid.
             d["contract"] = 2;
             d.erase("items");
         },
         invalid},
        {"another contract with a bad item",
         [](json& d) {
             d["contract"] = 2;
             // Braces holding key and value pairs would build an object, so json::array is spelled
             // out to get a list with one object: [{"title":3}].
             d["items"] = json::array({{{"title", 3}}});
         },
         invalid},
        {"contract missing", [](json& d) { d.erase("contract"); }, invalid},
        {"contract null", [](json& d) { d["contract"] = nullptr; }, invalid},
        {"contract as text", [](json& d) { d["contract"] = "1"; }, invalid},
        {"contract as 1.0", [](json& d) { d["contract"] = 1.0; }, invalid},
        {"contract beyond 64 bits", [](json& d) { d["contract"] = 18446744073709551615ull; },
         invalid},
        {"unknown icon", [](json& d) { d["icon"] = "sparkles"; }, payload},
        {"icon null", [](json& d) { d["icon"] = nullptr; }, invalid},
        {"icon a number", [](json& d) { d["icon"] = 1; }, invalid},
        {"more missing", [](json& d) { d.erase("more"); }, invalid},
        {"watchPaths holding a number",
         [](json& d) {
             // One entry of the wrong type makes the whole list, and with it the document,
             // invalid.
             d["watchPaths"] = {"/a", 1};
         },
         invalid},
        {"refreshSeconds fractional", [](json& d) { d["refreshSeconds"] = 2.5; }, payload},
        {"refreshSeconds text", [](json& d) { d["refreshSeconds"] = "30"; }, invalid},
        {"appEnv a number", [](json& d) { d["appEnv"] = 1; }, invalid},
        {"unknown keys",
         [](json& d) {
             // Keys the decoder does not know are ignored, so a newer writer may add some without
             // breaking this reader.
             d["future"] = {{"x", 1}};
         },
         payload},
        {"an item not an object", [](json& d) { d["items"] = {1}; }, invalid},
        {"an item title of another type",
         [](json& d) {
             d["items"] = json::array({{{"type", "section"}, {"title", 3}}});
         },
         invalid},
        {"a nested item of another type",
         [](json& d) {
             // Strictness reaches down the tree: a url of false inside a submenu in "more" rejects
             // the complete document.
             d["more"] = json::array({{{"type", "submenu"},
                                       {"title", "S"},
                                       {"items", json::array({{{"url", false}}})}}});
         },
         invalid},
        {"diagnostics as text",
         [](json& d) {
             d["items"] = json::array({{{"type", "action"}, {"diagnostics", "yes"}}});
         },
         invalid},
        {"null strict item keys",
         [](json& d) {
             d["items"] = json::array({{{"type", "section"},
                                        {"title", "A"},
                                        {"subtitle", nullptr},
                                        {"items", nullptr}}});
         },
         payload},
        {"unreadable lenient item keys",
         [](json& d) {
             // The type, title and url are readable and the other keys are not, yet the document
             // still decodes.
             d["items"] = json::array({{{"type", "action"},
                                        {"title", "A"},
                                        {"url", "u"},
                                        {"agent", 5},
                                        {"focus", "x"},
                                        {"background", json::array()},
                                        {"dismiss", {{"title", 5}}},
                                        {"presentation", {{"type", 7}}},
                                        {"reportClick", {1, 2, 3}}}});
         },
         payload},
        {"unreadable side objects",
         [](json& d) {
             // These top-level objects are lenient, so a value of the wrong type leaves the
             // payload decodable.
             d["cliUpdate"] = "soon";
             d["cliUpToDateAt"] = 5;
             d["desktopDiagnostic"] = json::array();
             d["snapshotFiles"] = 1;
             d["snapshotIdentity"] = "x";
         },
         payload},
    };
    for (const auto& c : cases) {
        json doc = minimal();
        c.change(doc);
        auto r = decode(doc);
        // Whatever is neither a payload nor a mismatch is counted as invalid.
        const Kind got = r.is<MenuDecodeResult::Payload>()            ? payload
                         : r.is<MenuDecodeResult::ContractMismatch>() ? mismatch
                                                                      : invalid;
        EXPECT_EQ(got, c.expected) << c.name;
        // Both sides are tested so that a failed expectation above does not lead to a null
        // dereference below. The one case expecting a mismatch sets the contract to 2.
        if (c.expected == mismatch && got == mismatch) {
            EXPECT_EQ(r.as<MenuDecodeResult::ContractMismatch>()->found, 2);
        }
    }
    // The table shows just that an unknown icon text is accepted; this shows that the payload then
    // has no icon.
    json doc = minimal();
    doc["icon"] = "sparkles";
    EXPECT_FALSE(payloadOf(doc).icon);
}

TEST(PayloadDecoding, MalformedDocumentsAreInvalidNotFatal) {
    const std::string full = minimal().dump();
    // The long runs of open brackets would exhaust the stack of a parser that recursed without a
    // limit. In the last text, full.substr(1) drops the opening brace so that the earlier "a"
    // member joins the same object, leaving the one missing bracket as its defect.
    std::vector<std::string> inputs = {
        "",
        "null",
        "[]",
        "\"text\"",
        "{",
        full.substr(0, full.size() / 2),
        R"({"contract":1,"appEnv":"\q"})",
        "{\"contract\":1e999999}",
        std::string(5, '\0'),
        std::string(200000, '['),
        std::string(100000, '{'),
        // A dropped subtree still has to be well-formed JSON.
        "{\"a\":" + std::string(70, '[') + std::string(69, ']') + "," + full.substr(1),
    };
    for (const auto& input : inputs) {
        auto r = decodeMenuPayload(input, now);
        // Prints at most 60 characters, as some inputs are 200,000 long.
        EXPECT_TRUE(r.is<MenuDecodeResult::Invalid>()) << input.substr(0, 60);
    }
}

// A submenu's item list is strict, so an item lost to the depth bound makes the document invalid
// rather than shorter.
TEST(PayloadDecoding, NestingIsBoundedButRealisticDepthsRead) {
    auto nested = [](int levels) {
        json item = {{"type", "action"}, {"title", "leaf"}, {"copy", "x"}};
        for (int i = 0; i < levels; ++i) {
            // Each pass adds two levels, the submenu object and its list. With the leaf starting
            // at level 3, 20 passes put it at 43, within the bound of 64, and 40 put it at 83.
            item = {{"type", "submenu"}, {"title", "S"}, {"items", json::array({item})}};
        }
        json doc = minimal();
        doc["items"] = json::array({item});
        return doc;
    };
    EXPECT_TRUE(decode(nested(20)).is<MenuDecodeResult::Payload>());
    EXPECT_TRUE(decode(nested(40)).is<MenuDecodeResult::Invalid>());

    // Chains of presentations, deep enough to overflow a naive reader's
    // stack, are cut at the depth bound while parsing; presentation is a
    // lenient key, so the cut costs only the part beyond the bound.
    std::string chain = R"({"type":"status","title":"t"})";
    // Works from the inside out: the former chain becomes the presentation of a new action, which
    // leaves the status 5000 objects down.
    for (int i = 0; i < 5000; ++i) {
        chain = R"({"type":"action","title":"t","copy":"c","presentation":)" + chain + "}";
    }
    std::string doc = minimal().dump();
    // The 10 is the length of "items":[] with its quotes. The search relies on dump() writing no
    // spaces when called without an indent.
    doc.replace(doc.find("\"items\":[]"), 10, "\"items\":[" + chain + "]");
    auto r = decodeMenuPayload(doc, now);
    ASSERT_TRUE(r.is<MenuDecodeResult::Payload>());
    // The outermost action survives with its title and copy verb.
    EXPECT_EQ(r.as<MenuDecodeResult::Payload>()->payload.items,
              std::vector<MenuItem>{MenuItem::Action{MenuAction("t", MenuVerb::Copy{"c"})}});
}

TEST(PayloadDecoding, DepthBeyondTheBoundCostsOnlyTheKeysThatMeetIt) {
    // One hundred arrays exceed the bound of 64 wherever they are placed.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // The document is level 1, "items" 2 and a top-level item 3; each
    // submenu puts its items two levels further down.
    auto inSubmenus = [](json leaf, int submenus) {
        for (int i = 0; i < submenus; ++i) {
            leaf = {{"type", "submenu"}, {"title", "S"}, {"items", json::array({leaf})}};
        }
        json doc = minimal();
        doc["items"] = json::array({leaf});
        return doc;
    };
    // Follows the first entry of each submenu down to the first item that is not one, and returns
    // a copy. at() throws on an empty list, so a lost item fails the test instead of reading past
    // the end.
    auto innermost = [](const std::vector<MenuItem>& items) {
        const MenuItem* item = &items.at(0);
        while (const auto* submenu = item->as<MenuItem::Submenu>()) {
            item = &submenu->items.at(0);
        }
        return *item;
    };
    const json status = {{"type", "status"}, {"title", "t"}};
    json dismissed = status;
    // At level 63 the status's dismiss object is level 64 and its "run" array 65.
    dismissed["dismiss"] = {{"title", "Dismiss"}, {"run", json::array({"dismiss"})}};

    // Compares the innermost item rather than the nested menu around it.
    struct Case {
        const char* what;
        std::string document;
        std::optional<MenuItem> expectedItem; // nullopt: the document is invalid
    };
    // Splices JSON text into a dumped document. Assigning through the pointer creates the key if
    // needed, so "/items/0/debug" adds a member to the first item. The placeholder occupies four
    // characters once dumped, counting its quotes.
    auto withRaw = [](json doc, const std::string& pointer, const std::string& raw) {
        // Puts raw text where the placeholder string stands.
        doc[json::json_pointer(pointer)] = "@@";
        std::string text = doc.dump();
        text.replace(text.find("\"@@\""), 4, raw);
        return text;
    };
    // With 30 submenus the status is at level 3 + 60 = 63, so the "run" of its dismiss falls on 65
    // and is cut. That spoils the dismiss, which is lenient on the status, so the status stays
    // without it. With 29, "run" is at 63 and survives; with 31 the status itself is at 65, in a
    // strict list, and the document is invalid.
    const Case cases[] = {
        {"an ignored top-level key", withRaw(inSubmenus(status, 0), "/debug", deep),
         MenuItem::Status{StatusMark::muted, "t", std::nullopt, std::nullopt, std::nullopt}},
        {"an ignored key of an item", withRaw(inSubmenus(status, 0), "/items/0/debug", deep),
         MenuItem::Status{StatusMark::muted, "t", std::nullopt, std::nullopt, std::nullopt}},
        {"a lenient item whose strict key is beyond the bound", inSubmenus(dismissed, 30).dump(),
         MenuItem::Status{StatusMark::muted, "t", std::nullopt, std::nullopt, std::nullopt}},
        {"the same item one level higher keeps its dismiss", inSubmenus(dismissed, 29).dump(),
         MenuItem::Status{StatusMark::muted, "t", std::nullopt,
                          MenuAction("Dismiss", MenuVerb::Run{{"dismiss"}}), std::nullopt}},
        {"an item beyond the bound in a strict list", inSubmenus(status, 31).dump(), std::nullopt},
        {"a strict key of an item beyond the bound",
         withRaw(inSubmenus(status, 0), "/items/0/run", deep), std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = decodeMenuPayload(c.document, now);
        // An invalid result carries no payload, so the item comparison has to be skipped.
        if (!c.expectedItem) {
            EXPECT_TRUE(r.is<MenuDecodeResult::Invalid>()) << c.what;
            continue;
        }
        const auto* p = r.as<MenuDecodeResult::Payload>();
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(innermost(p->payload.items), *c.expectedItem) << c.what;
    }

    // A lenient side object keeps what it can read around a deep extra.
    json doc = minimal();
    doc["snapshotFiles"] = {{"snapshot", "/s"}, {"refreshRequest", "/r"}, {"openRequest", "/o"}};
    // The deep extra value is dropped by the parser, and the three paths beside it are still read.
    auto r = decodeMenuPayload(withRaw(doc, "/snapshotFiles/extra", deep), now);
    ASSERT_TRUE(r.is<MenuDecodeResult::Payload>());
    EXPECT_EQ(r.as<MenuDecodeResult::Payload>()->payload.snapshotFiles,
              (SnapshotFiles{"/s", "/r", "/o"}));
}

// A side object is taken whole or not at all: without openRequest, the two paths that are present
// are not kept either. Such a loss never invalidates the surrounding payload.
TEST(PayloadDecoding, SideObjectsAreReadOrAbsent) {
    json doc = minimal();
    doc["snapshotFiles"] = {{"snapshot", "/s"}, {"refreshRequest", "/r"}};
    doc["snapshotIdentity"] = {{"apiUrl", "a"}, {"webUrl", "w"}};
    auto p = payloadOf(doc);
    EXPECT_FALSE(p.snapshotFiles);
    EXPECT_FALSE(p.snapshotIdentity);

    doc["snapshotFiles"]["openRequest"] = "/o";
    // Null says outright that there is no enrollment, which is enough to complete the identity.
    // The missing key before it was not.
    doc["snapshotIdentity"]["enrollment"] = nullptr;
    p = payloadOf(doc);
    EXPECT_EQ(p.snapshotFiles, (SnapshotFiles{"/s", "/r", "/o"}));
    // The environment and version are filled in from the document's top level, as the object
    // itself holds neither.
    EXPECT_EQ(p.snapshotIdentity,
              (SnapshotIdentity{"production", "1.4.2", "a", "w", std::nullopt}));

    // An orgId of null means no organization. An orgId of another type, or a missing machineId,
    // makes the whole identity absent rather than just its enrollment.
    doc["snapshotIdentity"]["enrollment"] = {{"machineId", "m"}, {"orgId", nullptr}};
    EXPECT_EQ(payloadOf(doc).snapshotIdentity->enrollment, (SnapshotEnrollment{"m", std::nullopt}));
    doc["snapshotIdentity"]["enrollment"] = {{"machineId", "m"}, {"orgId", 4}};
    EXPECT_FALSE(payloadOf(doc).snapshotIdentity);
    doc["snapshotIdentity"]["enrollment"] = {{"orgId", "o"}};
    EXPECT_FALSE(payloadOf(doc).snapshotIdentity);

    // This field requires a fraction: 09:30:00Z is refused here although parseMenuTime accepts it.
    // Offsets are applied, so 11:30 at +02:00 is the same instant as 09:30 at Z.
    for (auto [value, expected] :
         std::vector<std::pair<json, bool>>{{"2026-03-01T09:30:00.250Z", true},
                                            {"2026-03-01T11:30:00.250+02:00", true},
                                            {"2026-03-01T09:30:00Z", false},
                                            {"2026-03-01 09:30:00.250Z", false},
                                            {5, false},
                                            {"2026-03-01T09:30:00.Z", false}}) {
        doc["cliUpToDateAt"] = value;
        auto got = payloadOf(doc).cliUpToDateAt;
        EXPECT_EQ(got.has_value(), expected) << value.dump();
        if (expected && got) {
            EXPECT_EQ(*got, at("2026-03-01T09:30:00Z") + std::chrono::milliseconds(250));
        }
    }
}

// Digits after the third are cut, not rounded: .9999 gives 999 ms and .000001 gives 0. Short
// fractions are scaled, so .29 is 290 ms and .5 is 500 ms. A zone is required, and so is a digit
// after the point.
TEST(PayloadDecoding, MenuTimesKeepMillisecondsAndTruncate) {
    const Instant base = at("2026-03-01T09:30:00Z");
    using std::chrono::milliseconds;
    struct Case {
        const char* text;
        std::optional<Instant> expected;
    };
    const Case cases[] = {
        {"2026-03-01T09:30:00Z", base},
        {"2026-03-01T09:30:00.250+00:00", base + milliseconds(250)},
        {"2026-03-01T09:30:00.9999Z", base + milliseconds(999)},
        {"2026-03-01T09:30:00.29Z", base + milliseconds(290)},
        {"2026-03-01T09:30:00.000001Z", base},
        {"2026-03-01T10:30:00.5+01:00", base + milliseconds(500)},
        {"2026-03-01 09:30:00", std::nullopt},
        {"2026-03-01T09:30:00", std::nullopt},
        {"2026-03-01T09:30:00.Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseMenuTime(std::string_view(c.text)), c.expected) << c.text;
    }
    // An absent text gives no time, just as an unreadable one does.
    EXPECT_FALSE(parseMenuTime(std::optional<std::string>()));
}

// Halves round up: 0.5 becomes 1 and 12.5 becomes 13, where rounding to even would give 0 and 12.
// One day, 86,400,000 ms, is the largest accepted value. The limit applies before rounding, since
// 86,400,000.1 would otherwise round back onto it. Negative values, NaN and infinity give nothing,
// but -0.0 counts as zero.
TEST(PayloadDecoding, MillisecondsOfReportedDurations) {
    const std::pair<double, std::optional<std::int64_t>> cases[] = {
        {0.5, 1},
        {12.5, 13},
        {0.0, 0},
        {86'400'000.0, 86'400'000},
        {86'400'000.1, std::nullopt},
        {-1.0, std::nullopt},
        {-0.0, 0},
        {std::nan(""), std::nullopt},
        {HUGE_VAL, std::nullopt},
    };
    for (auto [value, expected] : cases) {
        EXPECT_EQ(milliseconds(value), expected) << value;
    }
}

// The outcome has to be a known one, and for "denied" the domain and code must be acceptable too:
// a code of 32 letters passes, while 33 or a space inside does not. A bad detail removes the whole
// diagnostic instead of shortening its summary. With "not-needed", a domain of the wrong type does
// no harm.
TEST(PayloadDecoding, DesktopDiagnosticIsBelievedOnlyWhenWellFormed) {
    struct Case {
        json value;
        std::optional<std::string> summary;
    };
    const Case cases[] = {
        {{{"outcome", "denied"}, {"domain", "POSIX"}, {"code", "EACCES"}},
         "claude.desktop-registry denied POSIX EACCES"},
        {{{"outcome", "denied"}, {"domain", "NSPOSIXErrorDomain"}, {"code", "EACCES"}},
         std::nullopt},
        {{{"outcome", "denied"}, {"domain", "POSIX"}, {"code", "EAC CES"}}, std::nullopt},
        {{{"outcome", "denied"}, {"domain", "POSIX"}, {"code", std::string(33, 'A')}},
         std::nullopt},
        {{{"outcome", "denied"}, {"domain", "POSIX"}, {"code", std::string(32, 'A')}},
         "claude.desktop-registry denied POSIX " + std::string(32, 'A')},
        {{{"outcome", "failed"}}, "claude.desktop-registry failed"},
        {{{"outcome", "not-needed"}, {"domain", 4}}, "claude.desktop-registry not-needed"},
        {{{"outcome", "broken"}}, std::nullopt},
        {{{"domain", "POSIX"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        json doc = minimal();
        doc["desktopDiagnostic"] = c.value;
        auto p = payloadOf(doc);
        // Turns the diagnostic into an optional summary, so one comparison covers both its
        // presence and its text.
        EXPECT_EQ(p.desktopDiagnostic ? std::optional(p.desktopDiagnostic->summary())
                                      : std::nullopt,
                  c.summary)
            << c.value.dump();
        // None of these objects has stages or requests, and a diagnostic alone does not create a
        // report.
        EXPECT_FALSE(p.refreshReport);
    }
}

// The limit on requests counts entries looked at, not entries kept. Of the first sixteen, three
// are dropped: one without a duration, one with a capital in its route and one that is not an
// object. That leaves 13, and the seventeenth is not used to fill the gap.
TEST(PayloadDecoding, RefreshReportKeepsAtMostSixteenOfEach) {
    json doc = minimal();
    json stages = json::object();
    // Makes twenty names, "stagea" to "staget", four more than are kept.
    for (int i = 0; i < 20; ++i) {
        stages["stage" + std::string(1, static_cast<char>('a' + i))] = i;
    }
    json requests = json::array();
    requests.push_back({{"route", "agents"}}); // no duration: dropped
    requests.push_back(
        {{"route", "agents"}, {"status", 700}, {"requestId", "bad id"}, {"durationMs", 2}});
    requests.push_back({{"route", "Agents"}, {"durationMs", 2}});
    requests.push_back("not an object");
    while (requests.size() < 16) {
        requests.push_back({{"route", "sessions"}, {"status", 200}, {"durationMs", 1}});
    }
    requests.push_back({{"route", "seventeenth"}, {"durationMs", 1}});
    doc["desktopDiagnostic"] = {
        {"outcome", "available"}, {"stageMs", stages}, {"requests", requests}};
    auto p = payloadOf(doc);
    ASSERT_TRUE(p.refreshReport);
    EXPECT_EQ(p.refreshReport->stageMs.size(), 16u);
    ASSERT_EQ(p.refreshReport->requests.size(), 13u);
    // This was the second entry pushed. Its status of 700 and its requestId with a space are
    // discarded one by one, while the request itself stays.
    EXPECT_EQ(p.refreshReport->requests[0],
              (MenuApiRequest{"agents", std::nullopt, std::nullopt, 2}));
    for (const auto& r : p.refreshReport->requests) {
        EXPECT_NE(r.route, "seventeenth");
    }

    // Numeric stages are judged singly: a capitalized name, a negative value and 9e7, which is
    // above the one-day limit, each drop out, and 12.5 rounds to 13. Without an outcome there is
    // no diagnostic, yet the report stands on its own.
    doc["desktopDiagnostic"] = {
        {"stageMs", {{"Capital", 1}, {"negative", -1}, {"huge", 9e7}, {"ok", 12.5}}}};
    p = payloadOf(doc);
    EXPECT_FALSE(p.desktopDiagnostic);
    ASSERT_TRUE(p.refreshReport);
    EXPECT_EQ(p.refreshReport->stageMs, (std::map<std::string, std::int64_t>{{"ok", 13}}));

    doc["desktopDiagnostic"] = {{"stageMs", json::object()}};
    // An empty stage object is still readable, so there is a report, though with nothing in it.
    EXPECT_EQ(payloadOf(doc).refreshReport, (CliRefreshReport{}));
    // One value that is not a number makes the whole stage object unreadable.
    doc["desktopDiagnostic"] = {{"stageMs", {{"a", 1}, {"b", "2"}}}};
    EXPECT_FALSE(payloadOf(doc).refreshReport);
    // The stages are as unreadable as before, but a readable request list is enough for a report.
    doc["desktopDiagnostic"] = {{"stageMs", {{"a", 1}, {"b", "2"}}}, {"requests", json::array()}};
    EXPECT_EQ(payloadOf(doc).refreshReport, (CliRefreshReport{}));
}

// Decoding with a bound keeps what decoding everything and cutting at the
// bound keeps, with the rest counted: twins absorbed across the cut, items
// that make no row, and the update row before, at or past the cut.
TEST(PayloadDecoding, ABoundKeepsTheFirstRowsAndCountsTheRest) {
    const json status = {{"type", "status"}, {"title", "Token expired"}};
    // Its presentation is the very status object pushed just before it, which makes the two a pair
    // that a cut may fall between.
    const json twin = {
        {"type", "action"}, {"title", "Reconnect"}, {"run", {"connect"}}, {"presentation", status}};
    json items = json::array();
    // Yields 22 raw items: twelve agents, a status and its twin after agents 1, 5 and 9, and an
    // action without a verb plus a bare header after agents 2 and 7. Raw positions and decoded
    // rows therefore drift apart.
    for (int i = 0; i < 12; ++i) {
        items.push_back({{"type", "action"},
                         {"title", "Agent " + std::to_string(i)},
                         {"agent", {{"id", "s-" + std::to_string(i)}, {"icon", "claude"}}},
                         {"terminal", {"attach", "s-" + std::to_string(i)}}});
        if (i % 4 == 1) {
            items.push_back(status);
            items.push_back(twin);
        }
        if (i % 5 == 2) {
            items.push_back({{"type", "action"}, {"title", "No verb"}});
            items.push_back({{"type", "header"}});
        }
    }
    json doc = minimal();
    doc["items"] = items;
    doc["more"] = items;
    // The document is shared between passes, so -1 has to come first: it leaves cliUpdate unset,
    // and the later values overwrite one another. The last start, 20, covers the final two of the
    // 22 raw items.
    for (const std::int64_t start : {-1, 0, 3, 9, 20}) {
        if (start >= 0) {
            doc["cliUpdate"] = {{"startIndex", start},
                                {"itemCount", 2},
                                {"state", "available"},
                                {"run", {"update", "--background"}},
                                {"logPath", "/tmp/u.log"}};
        }
        // Decoding without a bound supplies the reference that the bounded results are measured
        // against.
        const MenuPayload whole = payloadOf(doc);
        // Runs from keeping nothing to one more than there are rows, where the bound must have no
        // effect.
        for (std::size_t keep = 0; keep <= whole.items.size() + 1; ++keep) {
            const auto r = decodeMenuPayload(doc.dump(), now, keep);
            const auto* bounded = r.as<MenuDecodeResult::Payload>();
            ASSERT_NE(bounded, nullptr);
            const MenuPayload& p = bounded->payload;
            const std::string where =
                "update at " + std::to_string(start) + ", keep " + std::to_string(keep);
            // The plain prefix of the full result; min keeps the end iterator inside the list when
            // keep exceeds its size.
            std::vector<MenuItem> expected(
                whole.items.begin(), whole.items.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(keep, whole.items.size())));
            const auto update =
                std::find_if(whole.items.begin(), whole.items.end(),
                             [](const MenuItem& m) { return m.is<MenuItem::Update>(); });
            // An update row at or past the cut is kept anyway, after the prefix, so the result may
            // hold keep + 1 rows. One before the cut is already in the prefix and must not be
            // added twice.
            if (update != whole.items.end() &&
                static_cast<std::size_t>(update - whole.items.begin()) >= keep) {
                expected.push_back(*update);
            }
            EXPECT_EQ(p.items, expected) << where;
            // The rescued update row counts as kept. Were there 15 rows, with keep 3 and the
            // update at index 9, four would be returned and 11 counted as left out.
            EXPECT_EQ(p.items.size() + p.itemsLeftOut, whole.items.size()) << where;
            // The second list is a plain prefix with no update row to rescue. Its size may differ
            // from that of the first list, hence a min of its own.
            EXPECT_EQ(p.more, std::vector<MenuItem>(whole.more.begin(),
                                                    whole.more.begin() +
                                                        static_cast<std::ptrdiff_t>(
                                                            std::min(keep, whole.more.size()))))
                << where;
            EXPECT_EQ(p.more.size() + p.moreLeftOut, whole.more.size()) << where;
        }
    }
}
