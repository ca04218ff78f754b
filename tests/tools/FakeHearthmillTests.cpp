/*
 * Runs the fake command-line program as a child process and checks that what it prints and leaves
 * on disk fits what the real decoder reads. A run goes through fake(), and its output through
 * decodedMenu(), which turns it into a MenuPayload for the tests to inspect. Tests that need one
 * run to affect the next pass the same temporary folder in FAKE_HEARTHMILL_STATE, so the order of
 * their runs matters. The snapshot test instead keeps one run going on a second thread and talks
 * to it through files in that folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>

#include "core/PayloadDecoding.hpp"
#include "platform/ProcessRunner.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"

using namespace hearthmill;
using namespace hearthmill::testing;
using platform::ProcessRunner;

namespace {

const std::string searchPath = "/usr/bin:/bin";

// When the runner yields something other than an Outcome, the failure is recorded and an empty
// Outcome comes back, so the calling test goes on to its own checks.
ProcessRunner::Outcome fake(std::vector<std::string> args,
                            const std::map<std::string, std::string>& knobs = {}) {
    auto result = ProcessRunner::run(fakeCli, args, searchPath, 20, knobs);
    EXPECT_TRUE(std::holds_alternative<ProcessRunner::Outcome>(result));
    if (auto* o = std::get_if<ProcessRunner::Outcome>(&result)) {
        return *o;
    }
    return {};
}

// GoogleTest's ASSERT macros need a void function, so this helper uses EXPECT and falls back to an
// empty payload. The child's stderr or stdout is attached to the failure message.
MenuPayload decodedMenu(const ProcessRunner::Outcome& o) {
    EXPECT_EQ(o.exitCode, 0) << o.stderrText;
    auto decoded =
        decodeMenuPayload(o.stdoutText, instantFromClock(std::chrono::system_clock::now()));
    const auto* p = decoded.as<MenuDecodeResult::Payload>();
    EXPECT_NE(p, nullptr) << o.stdoutText;
    return p ? p->payload : MenuPayload{};
}

std::optional<Instant> timeAt(const nlohmann::json& j) {
    return j.is_string() ? parseMenuTime(std::optional<std::string>(j.get<std::string>()))
                         : std::nullopt;
}

// The pointer leads into p, so the payload must be a named object that outlives it. With several
// update rows, the first one counts.
const CliUpdate* updateRow(const MenuPayload& p) {
    for (const auto& item : p.items) {
        if (const auto* u = item.as<MenuItem::Update>()) {
            return &u->update;
        }
    }
    return nullptr;
}

} // namespace

TEST(FakeHearthmill, DemoMenuIsALivelyContractOnePayload) {
    const MenuPayload p = decodedMenu(fake({"menu"}));
    EXPECT_EQ(p.appEnv, "production");
    EXPECT_EQ(decodedMenu(fake({"menu", "--env", "staging"})).appEnv, "staging");

    // A set, so several agents of one harness count once and the check below asks for four
    // different icons.
    std::set<std::string> harnesses;
    int working = 0;
    bool header = false, section = false, dismissible = false, checkedConnection = false;
    for (const auto& item : p.items) {
        if (const auto* a = item.as<MenuItem::Agent>()) {
            harnesses.insert(a->row.icon);
            working += a->row.isWorking() ? 1 : 0;
        }
        header = header || item.is<MenuItem::Header>();
        section = section || item.is<MenuItem::Section>();
        if (const auto* s = item.as<MenuItem::Status>()) {
            dismissible = dismissible || s->dismiss.has_value();
        }
        if (const auto* c = item.as<MenuItem::Connection>()) {
            checkedConnection =
                checkedConnection || c->state.find(", checked ") != std::string::npos;
        }
    }
    EXPECT_GE(harnesses.size(), 4u);
    EXPECT_GE(working, 1);
    EXPECT_TRUE(header && section && dismissible && checkedConnection);
    ASSERT_NE(updateRow(p), nullptr);
    EXPECT_EQ(updateRow(p)->phase, CliUpdate::Phase::available);
    EXPECT_EQ(updateRow(p)->target, "1.5.0");
    bool submenu = false;
    for (const auto& item : p.more) {
        submenu = submenu || item.is<MenuItem::Submenu>();
    }
    EXPECT_TRUE(submenu);
    EXPECT_FALSE(p.snapshotFiles.has_value()); // no state folder, no snapshot channel
}

TEST(FakeHearthmill, UpdateInstallsAndThenReportsTheNewVersion) {
    TemporaryFolder dir;
    const std::map<std::string, std::string> knobs = {
        {"FAKE_HEARTHMILL_STATE", dir.path().string()}, {"FAKE_HEARTHMILL_INSTALL_SECONDS", "0.5"}};
    const MenuPayload before = decodedMenu(fake({"menu"}, knobs));
    ASSERT_NE(updateRow(before), nullptr);
    EXPECT_EQ(before.cliVersion, "1.4.2");

    // The command has to return while the half-second installation is still running, because the
    // next menu must show the installing phase.
    EXPECT_EQ(fake({"update", "--background"}, knobs).exitCode, 0);
    const MenuPayload installing = decodedMenu(fake({"menu"}, knobs));
    ASSERT_NE(updateRow(installing), nullptr);
    EXPECT_EQ(updateRow(installing)->phase, CliUpdate::Phase::installing);

    // The wait starts after the update command has returned, so 600 ms is sure to outlast the 0.5
    // s installation.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const MenuPayload after = decodedMenu(fake({"menu"}, knobs));
    EXPECT_EQ(after.cliVersion, "1.5.0");
    EXPECT_EQ(updateRow(after), nullptr);
    EXPECT_TRUE(after.cliUpToDateAt.has_value());
}

TEST(FakeHearthmill, AcceptsClickReportsOfThreeOrFiveArguments) {
    TemporaryFolder dir;
    const std::map<std::string, std::string> knobs = {
        {"FAKE_HEARTHMILL_STATE", dir.path().string()}};
    EXPECT_EQ(fake({"report-agent-click", "a1", "menu"}, knobs).exitCode, 0);
    EXPECT_EQ(fake({"report-agent-click", "a1", "menu", "row", "3"}, knobs).exitCode, 0);
    auto bad = fake({"report-agent-click", "a1", "menu", "row"}, knobs);
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_EQ(bad.stderrText.rfind("HEARTHMILL_DIAGNOSTIC {", 0), 0u);
    std::ifstream log(dir.file("clicks.log"));
    std::string all((std::istreambuf_iterator<char>(log)), {});
    // The refused call with "row" but no number must leave no line behind.
    EXPECT_EQ(all, "a1 menu\na1 menu row 3\n");
}

TEST(FakeHearthmill, SnapshotWriterStampsAndHonoursTheOpenRequest) {
    TemporaryFolder dir;
    std::thread writer([&] {
        // fake() blocks until the child exits, hence the thread. The interval of 30 set against 2
        // seconds of serving leaves the open request as the cause of the second snapshot.
        fake({"snapshot-writer"}, {{"FAKE_HEARTHMILL_STATE", dir.path().string()},
                                   {"FAKE_HEARTHMILL_SERVE_SECONDS", "2"},
                                   {"FAKE_HEARTHMILL_SNAPSHOT_EVERY", "30"}});
    });
    const auto snapshot = [&] { return readJson(dir.file("snapshot.json")); };
    const auto waitFor = [&](auto done) {
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!done() && std::chrono::steady_clock::now() < stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Asked once more after the deadline, so a condition met during the last sleep still
        // counts.
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return snapshot().is_object(); }));
    const auto first = snapshot();
    const auto& stamp = first["snapshot"];
    EXPECT_EQ(stamp["version"], 1);
    // Signal 0 delivers nothing; kill() just reports whether the process exists.
    EXPECT_EQ(::kill(stamp["pid"].get<pid_t>(), 0), 0); // the writer itself, alive
    const auto written = timeAt(stamp["writtenAt"]);
    const auto stale = timeAt(stamp["staleAfter"]);
    const auto readStarted = timeAt(stamp["readStartedAt"]);
    ASSERT_TRUE(written && stale && readStarted);
    EXPECT_LE(*readStarted, *written);
    EXPECT_LT(*written, *stale);
    // Decoded as of the moment of writing, which lies before staleAfter, so the machine's speed
    // cannot make the snapshot stale.
    const auto decoded = decodeMenuPayload(first.dump(), *written);
    EXPECT_NE(decoded.as<MenuDecodeResult::Payload>(), nullptr);

    // The app writes the open request when the menu opens.
    std::ofstream(dir.file("open-request")) << "now";
    ASSERT_TRUE(waitFor(
        [&] { return snapshot()["snapshot"]["sequence"] == stamp["sequence"].get<int>() + 1; }));
    const auto second = snapshot()["snapshot"];
    EXPECT_EQ(second["bootId"], stamp["bootId"]);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("refresh-request").c_str(), &st), 0);
    // The file time has nanoseconds and is cut to milliseconds for the comparison: a request at
    // 5.1239 s counts as 5.123 s, so a stamp of 5.123 s still passes.
    const Instant requestedAt =
        Instant{} + std::chrono::seconds(st.st_mtim.tv_sec) +
        std::chrono::duration_cast<Instant::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    // Gathered after the request, so the reader does not see it as pending.
    EXPECT_GE(*timeAt(second["readStartedAt"]),
              std::chrono::time_point_cast<std::chrono::milliseconds>(requestedAt));
    // The lambda refers to dir, and destroying a joinable thread ends the program, so the join has
    // to come before the scope closes.
    writer.join();
}
