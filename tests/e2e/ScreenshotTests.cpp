// The real binary with --screenshot against the stand-in CLI: every picture
// is written as a PNG of the expected size, without a display.
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ProcessRunner.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill::testing {
namespace {

using nlohmann::json;
using platform::ProcessRunner;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Width and height from a PNG's header; none when it is not a PNG.
std::optional<Size> pngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Enough for the 8-byte signature, the first chunk's 4-byte length, its type at offset 12, the
    // width at 16 and the height at 20.
    unsigned char header[24] = {};
    // A missing file and one shorter than 24 bytes both fail this read, so both give no size.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
        return std::nullopt;
    }
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!std::equal(signature, signature + 8, header) ||
        std::string(reinterpret_cast<char*>(header + 12), 4) != "IHDR") {
        return std::nullopt;
    }
    // PNG stores numbers with the high byte first. Bytes 0, 0, 1, 64 give 256 + 64 = 320. Each
    // byte is widened to 32 unsigned bits before the shift, so a high byte cannot run into a sign
    // bit.
    auto word = [&](int at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 |
               std::uint32_t(header[at + 2]) << 8 | std::uint32_t(header[at + 3]);
    };
    return Size{word(16), word(20)};
}

json agentItem(const std::string& id, bool working) {
    return json{{"type", "action"},
                {"title", "Agent " + id},
                {"run", {"show", id}},
                {"agent",
                 {{"id", id},
                  {"icon", "claude"},
                  {"status", working ? "working" : "idle"},
                  {"harness", {{"title", "Open in Claude"}, {"run", {"open", id}}}}}}};
}

TEST(Screenshot, WritesTheIconInEveryStateAndTheOpenMenuWithoutADisplay) {
    TemporaryFolder home;
    const json payload{{"contract", 1},
                       {"appEnv", "production"},
                       {"cliVersion", "1.4.2"},
                       {"icon", "running"},
                       {"refreshSeconds", 30},
                       {"watchPaths", json::array()},
                       {"items", json::array({json{{"type", "header"}, {"title", "Hearthmill"}},
                                              agentItem("a1", true), agentItem("a2", false)})},
                       {"more", json::array()}};
    // The unnamed stream closes at the end of this statement, so the payload is on disk before the
    // app starts.
    std::ofstream(home.file("payload.json")) << payload.dump();
    const std::map<std::string, std::string> env{
        {"HEARTHMILL_CLI_PATH", fakeCli},
        {"HEARTHMILL_MENUBAR_ENV", "production"},
        {"FAKE_HEARTHMILL_PAYLOAD", home.file("payload.json")},
        {"HOME", home.path().string()},
        {"XDG_CONFIG_HOME", home.file("config")},
        {"XDG_STATE_HOME", home.file("state")},
        {"XDG_RUNTIME_DIR", home.path().string()}};
    // Neither "pictures" nor "new" exists yet, so the app has to create both levels.
    const std::string folder = home.file("pictures/new");

    const auto result =
        ProcessRunner::run(HEARTHMILL_MENUBAR, {"--screenshot", folder}, "/usr/bin:/bin", 60, env);
    const auto* outcome = std::get_if<ProcessRunner::Outcome>(&result);
    ASSERT_NE(outcome, nullptr);
    ASSERT_EQ(outcome->exitCode, 0) << outcome->stderrText;

    // Two looks with four states make eight icons, and two menu prefixes for each look make four
    // menus: twelve files in total.
    for (const char* look : {"light", "dark"}) {
        for (const char* state : {"running", "attention", "paused", "unknown"}) {
            const std::string name = std::string("icon-") + state + "-" + look + ".png";
            const auto size = pngSize(folder + "/" + name);
            ASSERT_TRUE(size.has_value()) << name;
            EXPECT_EQ(size->width, 80u) << name;
        }
        for (const std::string prefix : {"menu-", "menu-bolt-"}) {
            const std::string name = prefix + look + ".png";
            const auto size = pngSize(folder + "/" + name);
            ASSERT_TRUE(size.has_value()) << name;
            // At least as wide as a row; as tall as a header, two agents and
            // the "More" entry.
            EXPECT_GE(size->width, 320u) << name;
            EXPECT_GE(size->height, 100u) << name;
        }
    }
}

TEST(Screenshot, AFolderThatCannotBeMadeIsAFailureWithAMessage) {
    TemporaryFolder home;
    // A regular file where a parent folder is needed makes the creation fail even for root, whom
    // permission bits would not stop.
    std::ofstream(home.file("file")) << "x";
    const std::map<std::string, std::string> env{{"HEARTHMILL_CLI_PATH", fakeCli},
                                                 {"HOME", home.path().string()},
                                                 {"XDG_CONFIG_HOME", home.file("config")},
                                                 {"XDG_STATE_HOME", home.file("state")},
                                                 {"XDG_RUNTIME_DIR", home.path().string()}};
    const auto result = ProcessRunner::run(
        HEARTHMILL_MENUBAR, {"--screenshot", home.file("file/below")}, "/usr/bin:/bin", 60, env);
    const auto* outcome = std::get_if<ProcessRunner::Outcome>(&result);
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->exitCode, 1);
    EXPECT_NE(outcome->stderrText.find("could not create"), std::string::npos)
        << outcome->stderrText;
}

} // namespace
} // namespace hearthmill::testing
