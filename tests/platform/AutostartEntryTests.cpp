// The login item as the programs that start it at login read it: GLib's
// launcher (GNOME, Xfce, Cinnamon, MATE) and systemd's autostart generator
// (systemd sessions, Plasma's among them). Each must start the executable
// for exactly the environment the entry was written for, whatever the name
// or the install path hold, and skip the entry once the executable is gone.
// A reader that is not installed skips its test.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Variant.hpp"
#include "platform/LaunchAtLogin.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/SpawnedApp.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill::platform {
namespace {

using testing::contentsOf;
using testing::spawnProgram;
using testing::TemporaryFolder;
using testing::waitForExit;

// Names with every kind of byte a desktop entry or its Exec line treats
// specially.
const std::vector<std::string>& names() {
    static const std::vector<std::string> list = {
        "staging", "a b",  " lead", "trail ", "a\\b", "a\nb", "a\tb",      "a\rb",
        "a=b",     "q\"'", "$HOME", "`id`",   "100%", "~",    "~/x;y#z&|", "\xc3\xa9t\xc3\xa9",
    };
    return list;
}

std::optional<std::string> firstExisting(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
        if (::access(path, X_OK) == 0) {
            return std::string(path);
        }
    }
    return std::nullopt;
}

// A program that writes its arguments, $0 first, each ended by a NUL, to
// the file named by HM_RECORD. It lives in a folder whose name Exec must
// quote.
struct Stub {
    TemporaryFolder dir;
    std::string folder = dir.file("my app=1 it's \"q\" #;~&");
    std::string path = folder + "/hearthmill-menubar";
    std::string record = dir.file("record");

    Stub() {
        std::filesystem::create_directories(folder);
        std::ofstream(path) << "#!/bin/sh\n"
                               "for a in \"$0\" \"$@\"; do printf '%s\\000' \"$a\"; done > "
                               "\"$HM_RECORD.tmp\"\n"
                               "mv \"$HM_RECORD.tmp\" \"$HM_RECORD\"\n";
        ::chmod(path.c_str(), 0755);
    }

    // The entry for `appEnv` in this stub's own config folder.
    AutostartEntry entryFor(const std::string& appEnv) const {
        const Variant variant{appEnv};
        return AutostartEntry(
            dir.file("config/autostart/" + AutostartEntry::idFor(variant) + ".desktop"), path,
            variant.displayName(), appEnv);
    }

    // The arguments the stub was started with, once it has run.
    std::optional<std::vector<std::string>> recorded(double seconds) const {
        const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!std::filesystem::exists(record)) {
            if (std::chrono::steady_clock::now() >= stop) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string bytes = contentsOf(record);
        std::vector<std::string> words;
        std::size_t at = 0;
        while (at < bytes.size()) {
            const auto end = bytes.find('\0', at);
            words.push_back(bytes.substr(at, end - at));
            at = end == std::string::npos ? bytes.size() : end + 1;
        }
        std::filesystem::remove(record);
        return words;
    }
};

// Runs a program to its end; its exit status, or -1.
int run(const std::string& program, const std::vector<std::string>& arguments,
        std::vector<std::string> env, const std::string& errorPath) {
    const pid_t pid = spawnProgram(program, arguments, std::move(env), errorPath);
    if (pid < 0) {
        return -1;
    }
    const auto status = waitForExit(pid, 60);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The words of an ExecStart= value as systemd's service manager splits
// them: double and single quotes, C escapes (an unknown one kept as
// written, as the manager does), "%%" for "%", the ':' prefix dropped.
// Appends what the escape at `at` (a backslash with a character after it)
// stands for; the index after it.
std::size_t appendUnitEscape(const std::string& value, std::size_t at, std::string& word) {
    const std::size_t n = value.size();
    const char e = value[at + 1];
    std::size_t i = at + 2;
    const std::string simple = "abfnrtv\\\"'s";
    const std::string meant = "\a\b\f\n\r\t\v\\\"' ";
    if (const auto k = simple.find(e); k != std::string::npos) {
        word += meant[k];
    } else if (e == 'x' && i + 2 <= n) {
        word += static_cast<char>(std::stoi(value.substr(i, 2), nullptr, 16));
        i += 2;
    } else if (e >= '0' && e <= '7' && i + 2 <= n) {
        word += static_cast<char>(std::stoi(value.substr(i - 1, 3), nullptr, 8));
        i += 2;
    } else {
        word += '\\';
        word += e;
    }
    return i;
}

std::vector<std::string> managerWords(const std::string& value) {
    std::vector<std::string> words;
    std::size_t i = value.find_first_not_of(":-@+!");
    const std::size_t n = value.size();
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (i < n) {
        while (i < n && isSpace(value[i])) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::string word;
        char quote = 0;
        while (i < n && (quote != 0 || !isSpace(value[i]))) {
            const char c = value[i];
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
                ++i;
            } else if (quote != 0 && c == quote) {
                quote = 0;
                ++i;
            } else if (c == '\\' && i + 1 < n) {
                i = appendUnitEscape(value, i, word);
            } else if (c == '%' && i + 1 < n && value[i + 1] == '%') {
                word += '%';
                i += 2;
            } else {
                word += c;
                ++i;
            }
        }
        words.push_back(word);
    }
    return words;
}

// What systemd's generator made of the config folder's autostart entries:
// the value of each key of the one unit it wrote, or none.
std::optional<std::vector<std::pair<std::string, std::string>>>
generatedUnit(const std::string& generator, const TemporaryFolder& dir) {
    const std::string out = dir.file("generated");
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(),
                                    "XDG_CONFIG_HOME=" + dir.file("config"),
                                    "XDG_CONFIG_DIRS=" + dir.file("no-system-config")};
    EXPECT_EQ(run(generator, {out, out, out}, env, dir.file("generator.err")), 0)
        << contentsOf(dir.file("generator.err"));
    std::optional<std::vector<std::pair<std::string, std::string>>> unit;
    for (const auto& file : std::filesystem::directory_iterator(out)) {
        if (!file.is_regular_file() || file.path().extension() != ".service") {
            continue;
        }
        EXPECT_FALSE(unit.has_value()) << "more than one unit";
        unit.emplace();
        std::ifstream in(file.path());
        std::string line;
        while (std::getline(in, line)) {
            if (const auto equals = line.find('='); equals != std::string::npos) {
                unit->emplace_back(line.substr(0, equals), line.substr(equals + 1));
            }
        }
    }
    return unit;
}

std::optional<std::string> valueOf(const std::vector<std::pair<std::string, std::string>>& unit,
                                   const std::string& key) {
    for (const auto& [k, v] : unit) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

// The environment the arguments after the program name start.
std::optional<std::string> startedEnvironment(const std::vector<std::string>& arguments) {
    const std::string option = "--environment-id=";
    if (arguments.size() != 2 || arguments[1].rfind(option, 0) != 0) {
        return std::nullopt;
    }
    return environmentFromId(arguments[1].substr(option.size()));
}

std::string shown(const std::string& name) {
    std::string text;
    for (const char c : name) {
        text += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    }
    return "[" + text + "]";
}

TEST(AutostartEntry, GLibStartsTheExecutableForTheEnvironmentItWasWrittenFor) {
    const auto gio = firstExisting({"/usr/bin/gio", "/bin/gio"});
    if (!gio) {
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    }
    Stub stub;
    for (const std::string& name : names()) {
        SCOPED_TRACE(shown(name));
        const AutostartEntry entry = stub.entryFor(name);
        ASSERT_EQ(entry.install(), std::nullopt);
        const std::vector<std::string> env = {
            "PATH=/usr/bin:/bin", "HOME=" + stub.dir.path().string(), "HM_RECORD=" + stub.record};
        ASSERT_EQ(run(*gio, {"launch", entry.path()}, env, stub.dir.file("gio.err")), 0)
            << contentsOf(stub.dir.file("gio.err"));
        const auto arguments = stub.recorded(20);
        ASSERT_TRUE(arguments.has_value()) << "the entry started nothing";
        EXPECT_EQ(arguments->front(), stub.path);
        EXPECT_EQ(startedEnvironment(*arguments), name);
        std::filesystem::remove(entry.path());
    }
}

TEST(AutostartEntry, SystemdsGeneratorStartsTheExecutableForTheEnvironmentItWasWrittenFor) {
    const auto generator =
        firstExisting({"/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator",
                       "/lib/systemd/user-generators/systemd-xdg-autostart-generator"});
    if (!generator) {
        GTEST_SKIP() << "systemd-xdg-autostart-generator (systemd) is not installed";
    }
    Stub stub;
    for (const std::string& name : names()) {
        SCOPED_TRACE(shown(name));
        const AutostartEntry entry = stub.entryFor(name);
        ASSERT_EQ(entry.install(), std::nullopt);
        const auto unit = generatedUnit(*generator, stub.dir);
        ASSERT_TRUE(unit.has_value()) << "the generator rejected the entry";
        const auto execStart = valueOf(*unit, "ExecStart");
        ASSERT_TRUE(execStart.has_value());
        const auto words = managerWords(*execStart);
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.front(), stub.path) << *execStart;
        EXPECT_EQ(startedEnvironment(words), name) << *execStart;
        // The generator writes Name into Description with only '%' escaped:
        // a line break splits the line and the unit reader trims blanks, so
        // only other names read back whole there.
        const std::string displayName = Variant{name}.displayName();
        if (displayName.find_first_of("\n\r") == std::string::npos && displayName.back() != ' ' &&
            displayName.back() != '\t') {
            auto description = valueOf(*unit, "Description");
            ASSERT_TRUE(description.has_value());
            for (auto at = description->find("%%"); at != std::string::npos;
                 at = description->find("%%", at + 1)) {
                description->erase(at, 1);
            }
            EXPECT_EQ(*description, displayName);
        }
        std::filesystem::remove(entry.path());
    }
}

TEST(AutostartEntry, DesktopFileValidateFindsNoErrorWhateverTheName) {
    const auto validate =
        firstExisting({"/usr/bin/desktop-file-validate", "/bin/desktop-file-validate"});
    if (!validate) {
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    }
    Stub stub;
    for (const std::string& name : names()) {
        SCOPED_TRACE(shown(name));
        const AutostartEntry entry = stub.entryFor(name);
        ASSERT_EQ(entry.install(), std::nullopt);
        EXPECT_EQ(
            run(*validate, {entry.path()}, {"PATH=/usr/bin:/bin"}, stub.dir.file("validate.err")),
            0);
        std::filesystem::remove(entry.path());
    }
}

// TryExec: after the app is uninstalled its login item stays in the user's
// folder, and no session may try to start what is no longer there.
TEST(AutostartEntry, OnceTheExecutableIsGoneNeitherReaderStartsTheEntry) {
    const auto gio = firstExisting({"/usr/bin/gio", "/bin/gio"});
    const auto generator =
        firstExisting({"/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator",
                       "/lib/systemd/user-generators/systemd-xdg-autostart-generator"});
    if (!gio && !generator) {
        GTEST_SKIP() << "neither gio nor systemd-xdg-autostart-generator is installed";
    }
    Stub stub;
    const AutostartEntry entry = stub.entryFor("staging");
    ASSERT_EQ(entry.install(), std::nullopt);
    if (generator) {
        EXPECT_TRUE(generatedUnit(*generator, stub.dir).has_value());
    }
    std::filesystem::remove(stub.path);
    if (gio) {
        const std::vector<std::string> env = {
            "PATH=/usr/bin:/bin", "HOME=" + stub.dir.path().string(), "HM_RECORD=" + stub.record};
        EXPECT_NE(run(*gio, {"launch", entry.path()}, env, stub.dir.file("gio.err")), 0);
        EXPECT_FALSE(stub.recorded(1).has_value());
    }
    if (generator) {
        EXPECT_FALSE(generatedUnit(*generator, stub.dir).has_value());
    }
}

} // namespace
} // namespace hearthmill::platform
