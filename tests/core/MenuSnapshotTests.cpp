/*
 * Covers the path from a snapshot file's bytes to the decision whether its menu may be drawn.
 * decodeMenuSnapshot turns the bytes into a stamp and a payload, or nothing, and the first group
 * of tests changes one key of a fixture at a time to find its limits. readMenuSnapshot then weighs
 * the content against the expected identity, the clock, the writer process and a pending refresh,
 * giving either Draw or Skip with a reason. The fixed instants and identity below match the
 * fixture, so changing the fixture means changing them too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/MenuSnapshot.hpp"
#include "core/PayloadDecoding.hpp"
#include "core/SnapshotReader.hpp"
#include "tests/support/Fixtures.hpp"
#include "tests/support/TestClock.hpp"

using namespace hearthmill;
using hearthmill::test_support::at;
using nlohmann::json;

namespace {

// Lies after readStartedAt and before staleAfter, so the unmodified fixture counts as fresh.
const Instant now = at("2026-03-01T09:30:00Z");
const Instant staleAfter = at("2026-03-01T09:31:00Z");
const Instant readStartedAt = at("2026-03-01T09:29:58.120Z");
const std::chrono::milliseconds oneMs{1};

std::string fixtureText(const char* name = "snapshot.json") {
    return test_support::fixtureText(std::string("snapshots/") + name);
}

// Parses anew on each call, so a test can edit its copy without touching the next case.
json fixture() {
    return json::parse(fixtureText());
}

const SnapshotIdentity identity{"production", "1.4.2", "https://api.hearthmill.example",
                                "https://hearthmill.example", SnapshotEnrollment{"m-1", "o-9"}};

std::optional<MenuSnapshot> decode(const json& document) {
    return decodeMenuSnapshot(document.dump(), now);
}

} // namespace

TEST(MenuSnapshot, DecodesTheStampIdentityAndPayload) {
    auto snapshot = decodeMenuSnapshot(fixtureText(), now);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->stamp,
              (SnapshotStamp{"3f1c2a9e-5d7b-4e8a-9c61-0b2d4f6a8e10", 4242, 12,
                             at("2026-03-01T09:29:58.500Z"), staleAfter, readStartedAt, identity}));
    // The payload part reads exactly as the same document read as a payload.
    auto payload = decodeMenuPayload(fixtureText(), now);
    ASSERT_TRUE(payload.is<MenuDecodeResult::Payload>());
    EXPECT_EQ(snapshot->payload, payload.as<MenuDecodeResult::Payload>()->payload);
    EXPECT_EQ(snapshot->payload.items.size(), 2U);
}

// The environment and version come from the top level, the URLs and enrollment from "snapshot". A
// null enrollment is valid and means none; leaving the key out is refused further down.
TEST(MenuSnapshot, TakesIdentityFromThePayloadsOwnKeys) {
    json doc = fixture();
    doc["appEnv"] = "staging";
    doc["cliVersion"] = "2.0.0";
    doc["snapshot"]["enrollment"] = nullptr;
    doc["snapshot"]["appEnv"] = "production"; // not a key of "snapshot": ignored
    auto snapshot = decode(doc);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->stamp.identity,
              (SnapshotIdentity{"staging", "2.0.0", "https://api.hearthmill.example",
                                "https://hearthmill.example", std::nullopt}));
}

TEST(MenuSnapshot, AcceptsWhatTheStampAllows) {
    struct Case {
        const char* key;
        json value;
    };
    // These are values at the edge of what is taken. 2147483647 is the largest signed 32-bit pid,
    // and one more is refused in the next test. A negative sequence and an empty bootId pass, and
    // decoding does not judge whether staleAfter has already gone by.
    const Case cases[] = {
        {"writtenAt", "2026-03-01T09:29:58Z"}, // no fraction
        {"staleAfter", "2026-03-01T08:00:00+01:00"},
        {"staleAfter", "2020-01-01T00:00:00Z"}, // earlier than writtenAt: still decodes
        {"pid", 2147483647},
        {"sequence", -3},
        {"bootId", ""},
    };
    for (const auto& c : cases) {
        json doc = fixture();
        doc["snapshot"][c.key] = c.value;
        EXPECT_TRUE(decode(doc)) << c.key << " " << c.value.dump();
    }
}

TEST(MenuSnapshot, RejectsUnusableFiles) {
    struct Case {
        const char* key;
        json value; // null removes the key
    };
    const Case stampCases[] = {
        {"version", 2},
        {"version", "1"},
        {"version", 1.5},
        {"version", nullptr},
        {"pid", 0},
        {"pid", -1},
        {"pid", 2147483648LL},
        {"pid", 12.0},
        {"pid", "4242"},
        {"sequence", nullptr},
        {"sequence", 1.5},
        {"bootId", 7},
        {"bootId", nullptr},
        {"writtenAt", "soon"},
        {"writtenAt", 1700000000},
        {"staleAfter", "2026-03-01T09:31:00"},
        {"readStartedAt", nullptr},
        {"apiUrl", nullptr},
        {"webUrl", 3},
        {"enrollment", nullptr},
        {"enrollment", "m-1"},
        {"enrollment", json::object()},
    };
    for (const auto& c : stampCases) {
        json doc = fixture();
        // Null stands for an absent key because a literal null can be a valid value, as it is for
        // enrollment.
        if (c.value.is_null()) {
            doc["snapshot"].erase(c.key);
        } else {
            doc["snapshot"][c.key] = c.value;
        }
        EXPECT_FALSE(decode(doc)) << c.key << " " << c.value.dump();
    }

    json plain = fixture();
    plain.erase("snapshot");
    EXPECT_FALSE(decode(plain)) << "an ordinary payload";

    json notObject = fixture();
    notObject["snapshot"] = json::array();
    EXPECT_FALSE(decode(notObject));

    json otherContract = fixture();
    // The contract number sits outside the stamp, yet a foreign one makes the whole snapshot
    // undecodable, however complete the stamp is.
    otherContract["contract"] = 2;
    EXPECT_FALSE(decode(otherContract)) << "a complete stamp on a contract 2 payload";

    json invalidPayload = fixture();
    invalidPayload.erase("items");
    EXPECT_FALSE(decode(invalidPayload));

    for (const char* bytes : {"", "{", "null", "[]", "{\"snapshot\":{}}"}) {
        EXPECT_FALSE(decodeMenuSnapshot(bytes, now)) << bytes;
    }
    const std::string text = fixtureText();
    // Half of the text leaves its braces open, which is how a file looks when read in the middle
    // of being written.
    EXPECT_FALSE(decodeMenuSnapshot(text.substr(0, text.size() / 2), now)) << "a torn read";
}

TEST(MenuSnapshot, AStaleTimeInTheLastYearMeansNeverStale) {
    const std::string bytes = fixtureText("far-future.json");
    const auto snapshot = decodeMenuSnapshot(bytes, now);
    ASSERT_TRUE(snapshot);
    // A signed 64-bit count of nanoseconds since 1970 runs out in 2262, so writing the time back
    // as text also shows that it did not wrap around.
    EXPECT_EQ(iso8601Seconds(snapshot->stamp.staleAfter), "9999-12-31T23:59:59Z");
    // Passing the snapshot's own identity and a running writer leaves staleness as the one check
    // that could prevent drawing.
    const auto read = readMenuSnapshot(bytes, snapshot->stamp.identity, std::nullopt, now,
                                       [](std::int32_t) { return true; });
    EXPECT_TRUE(read.is<SnapshotRead::Draw>());
}

namespace {

// isRunning that records whether it was asked.
struct Liveness {
    bool running = true;
    mutable int asked = 0;
    std::function<bool(std::int32_t)> operation() const {
        // The returned function captures this object by pointer, so the Liveness must outlive it.
        // The counter is mutable because operation() is const.
        return [this](std::int32_t pid) {
            ++asked;
            EXPECT_EQ(pid, 4242);
            return running;
        };
    }
};

SnapshotRead::Skip skip(SnapshotSkip reason) {
    return {reason};
}

} // namespace

// What is drawn must equal what a direct decode of the same bytes gives, after a single question
// about the writer.
TEST(SnapshotReader, DrawsATrustedSnapshot) {
    const std::string bytes = fixtureText();
    Liveness alive;
    auto read = readMenuSnapshot(bytes, identity, std::nullopt, now, alive.operation());
    ASSERT_TRUE(read.is<SnapshotRead::Draw>());
    EXPECT_EQ(read.as<SnapshotRead::Draw>()->snapshot, *decodeMenuSnapshot(bytes, now));
    EXPECT_EQ(alive.asked, 1);
}

// The reason given is that of the first check to fail: missing, unreadable, other identity, stale,
// stopped, refresh pending. The process is asked about only after staleness has passed, so "stale
// and stopped" reports stale and never asks.
TEST(SnapshotReader, ChecksInOrder) {
    const std::string bytes = fixtureText();
    SnapshotIdentity otherVersion = identity;
    otherVersion.cliVersion = "1.4.3";
    SnapshotIdentity unenrolled = identity;
    unenrolled.enrollment.reset();
    SnapshotIdentity otherOrg = identity;
    // Removes the organization while keeping the enrollment, so a difference inside the enrollment
    // has to be noticed too.
    otherOrg.enrollment->orgId.reset();

    struct Case {
        const char* name;
        // No value means there is no file; an empty string is a file without content. They lead to
        // different reasons.
        std::optional<std::string> data;
        std::optional<SnapshotIdentity> expected;
        // When a refresh was asked for; empty means none is pending.
        std::optional<Instant> requestedAt;
        Instant now;
        bool running;
        std::optional<SnapshotSkip> skipped; // none: drawn
        bool asksLiveness;
    };
    const std::nullopt_t drawn = std::nullopt;
    // Both time limits are tried one millisecond to either side. A snapshot is stale from
    // staleAfter itself onward. A refresh counts as pending only if asked strictly after the read
    // began, so a request at exactly readStartedAt still draws.
    const Case cases[] = {
        {"no file", std::nullopt, identity, {}, now, true, (SnapshotSkip::missing), false},
        {"empty file", "", identity, {}, now, true, (SnapshotSkip::unreadable), false},
        {"no expected identity",
         bytes,
         std::nullopt,
         {},
         now,
         true,
         (SnapshotSkip::otherIdentity),
         false},
        {"other CLI version",
         bytes,
         otherVersion,
         {},
         now,
         true,
         (SnapshotSkip::otherIdentity),
         false},
        {"expected without enrollment",
         bytes,
         unenrolled,
         {},
         now,
         true,
         (SnapshotSkip::otherIdentity),
         false},
        {"enrollment in another org",
         bytes,
         otherOrg,
         {},
         now,
         true,
         (SnapshotSkip::otherIdentity),
         false},
        {"at staleAfter", bytes, identity, {}, staleAfter, true, (SnapshotSkip::stale), false},
        {"stale and stopped",
         bytes,
         identity,
         {},
         staleAfter + oneMs,
         false,
         (SnapshotSkip::stale),
         false},
        {"just before staleAfter", bytes, identity, {}, staleAfter - oneMs, true, drawn, true},
        {"writer stopped", bytes, identity, {}, now, false, (SnapshotSkip::stopped), true},
        {"stopped with a pending refresh", bytes, identity, readStartedAt + oneMs, now, false,
         (SnapshotSkip::stopped), true},
        {"refresh asked after the read began", bytes, identity, readStartedAt + oneMs, now, true,
         (SnapshotSkip::refreshPending), true},
        {"refresh asked as the read began", bytes, identity, readStartedAt, now, true, drawn, true},
        {"refresh asked before", bytes, identity, readStartedAt - oneMs, now, true, drawn, true},
    };
    for (const auto& c : cases) {
        Liveness liveness{c.running};
        // Stays empty for a missing file; otherwise it views the case's own string, which outlives
        // the call.
        std::optional<std::string_view> data;
        if (c.data) {
            data = *c.data;
        }
        auto read = readMenuSnapshot(data, c.expected, c.requestedAt, c.now, liveness.operation());
        if (c.skipped) {
            EXPECT_EQ(read, skip(*c.skipped)) << c.name;
        } else {
            ASSERT_TRUE(read.is<SnapshotRead::Draw>()) << c.name;
            EXPECT_EQ(read.as<SnapshotRead::Draw>()->snapshot, decodeMenuSnapshot(bytes, c.now));
        }
        // Checks whether the process was asked about at all, not how often.
        EXPECT_EQ(liveness.asked > 0, c.asksLiveness) << c.name;
    }
}
