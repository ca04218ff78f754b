// --print-menu's sequence against the scripted CLI: what is printed, when,
// and the exit status.
#include <gtest/gtest.h>

#include "controller/MenuPrinter.hpp"
#include "controller/MenuPrintout.hpp"
#include "tests/controller/ControllerHarness.hpp"

namespace hearthmill::testing {
namespace {

struct Printed {
    int calls = 0;
    std::string text;
    int status = -1;
};

Printed printOnce(ControllerHarness& h) {
    Printed printed;
    MenuPrintout::start(h.app, h.loop, [&printed](const std::string& text, int status) {
        ++printed.calls;
        printed.text = text;
        printed.status = status;
    });
    for (int i = 0; i < 4; ++i) {
        h.finishPolls();
    }
    return printed;
}

TEST(MenuPrintout, PrintsTheMenuAfterTheLaunchPollAndTheMenuOpenRefresh) {
    struct Case {
        const char* name;
        std::optional<CommandResult> answer; // none: no CLI found
        int status;
        std::string line;
        std::size_t runs;
    };
    // The menu-open refresh comes within 5 s of the launch poll and has no
    // snapshot: it is dropped, and the menu printed at once.
    const Case cases[] = {
        {"good payload", exited(payload().dump()), 0, "Hearthmill", 1},
        {"no CLI", std::nullopt, 1, "The Hearthmill CLI isn't installed", 0},
        {"exit 3", exited("", 3), 1, "Connecting to the Hearthmill CLI", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        if (c.answer) {
            h.answer(*c.answer);
        } else {
            h.cli.reset();
        }
        h.start(false);
        const Printed printed = printOnce(h);
        EXPECT_EQ(printed.calls, 1);
        EXPECT_EQ(printed.status, c.status);
        EXPECT_NE(printed.text.find(c.line), std::string::npos) << printed.text;
        ASSERT_TRUE(h.presenter.menu().has_value());
        EXPECT_EQ(printed.text, menuAsText(*h.presenter.menu()));
        EXPECT_EQ(h.runs.size(), c.runs);
        EXPECT_FALSE(h.app->menuIsOpen());
    }
}

TEST(MenuPrintout, MenuOpenServedFromTheSnapshotPrintsWithoutASecondRun) {
    ControllerHarness h;
    SnapshotChannel channel(h.files);
    h.answerJson(channel.namingPayload());
    h.start(false);
    channel.write(h.loop.now(), 5);
    const Printed printed = printOnce(h);
    EXPECT_EQ(printed.calls, 1);
    EXPECT_EQ(printed.status, 0);
    EXPECT_NE(printed.text.find("From snapshot"), std::string::npos) << printed.text;
    EXPECT_EQ(h.runs.size(), 1u);
    EXPECT_EQ(h.files.openRequests.size(), 1u); // opening asked the CLI for a fresh snapshot
}

} // namespace
} // namespace hearthmill::testing
