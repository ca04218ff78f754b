// Where a copied text goes: Qt's clipboard on X11, wl-copy in a Wayland
// session (Qt's own request is dropped there), Qt's again when wl-copy is
// missing or fails.
#include <sys/stat.h>

#include <QClipboard>
#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TemporaryFolder.hpp"
#include "tray/DesktopOperations.hpp"

namespace hearthmill {
namespace {

std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets a variable for one scope and puts back what was there.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DesktopOperations, CopyTakesWlCopyInAWaylandSessionAndQtsClipboardOtherwise) {
    testing::TemporaryFolder dir;
    std::filesystem::create_directories(dir.file("bin"));
    const std::string tool = dir.file("bin/wl-copy");
    const std::string taken = dir.file("taken");
    const auto writeTool = [&](int exitCode) {
        std::ofstream(tool) << "#!/bin/sh\ncat > '" << taken << "'\nexit " << exitCode << "\n";
        ::chmod(tool.c_str(), 0755);
    };
    const char* path = std::getenv("PATH");
    const ScopedVariable onPath("PATH", dir.file("bin") + ":" + (path != nullptr ? path : "/bin"));
    ActionRunner::Operations operations;
    addDesktopOperations(operations, "Hearthmill");
    ASSERT_TRUE(operations.copyText);
    QClipboard* clipboard = QGuiApplication::clipboard();
    writeTool(0);

    {
        const ScopedVariable x11("WAYLAND_DISPLAY", std::nullopt);
        operations.copyText("on X11");
        EXPECT_EQ(clipboard->text().toStdString(), "on X11");
        EXPECT_FALSE(std::filesystem::exists(taken));
    }
    {
        const ScopedVariable wayland("WAYLAND_DISPLAY", std::string("wayland-1"));
        operations.copyText("hearthmill attach 'my task' \xc3\xa9");
        EXPECT_EQ(contentsOf(taken), "hearthmill attach 'my task' \xc3\xa9");
        EXPECT_EQ(clipboard->text().toStdString(), "on X11");

        // wl-copy could not take it: Qt's clipboard is still worth a try.
        writeTool(1);
        operations.copyText("fallback");
        EXPECT_EQ(clipboard->text().toStdString(), "fallback");
    }
}

} // namespace
} // namespace hearthmill
