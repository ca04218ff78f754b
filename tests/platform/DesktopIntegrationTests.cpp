// The per-user store, the login item, the open-request file, the terminal
// launcher and the Wayland clipboard tool, against real files and processes in a temporary folder.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/TerminalText.hpp"
#include "platform/ClientLogFiles.hpp"
#include "platform/FileUserDefaults.hpp"
#include "platform/LaunchAtLogin.hpp"
#include "platform/OpenRequest.hpp"
#include "platform/SystemFacts.hpp"
#include "platform/TerminalLauncher.hpp"
#include "platform/WaylandClipboard.hpp"
#include "tests/platform/HelperProcess.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"

namespace hearthmill::platform {
namespace {

using testing::TemporaryFolder;

// Helper program for a second process on the same store. Its first argument picks the role:
// "write" adds numbered keys, "hold" stops in the middle of a write with the lock taken, and
// "spin" keeps writing until it is killed.
const std::string settingsChild = SETTINGS_CHILD;

unsigned modeOf(const std::string& path) {
    // Starting from zero makes a failed lstat come out as mode 0, which no check here accepts.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// depend on absence ask the filesystem instead.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates and rewrites the file in place instead of renaming a new one over it. It creates no
// folders, so the parent must exist.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(FileUserDefaults, ValuesSurviveANewStoreOnTheSameFile) {
    TemporaryFolder dir;
    const std::string path = dir.file("conf/Hearthmill/defaults.json");
    // The length is needed because the text holds a NUL: 7 bytes of JSON, the NUL, 2 bytes that
    // are not valid UTF-8 and 5 of " tail" make 15. Without it the string would end after 7 bytes.
    const std::string bytes("{\"a\":1}\0\xff\x80 tail", 15);
    {
        // The first store is destroyed before the second one opens, so the values below can come
        // from the file alone. The two folders above the file do not exist yet and are created by
        // the write.
        FileUserDefaults store(path);
        store.setData("cliUpdatePresentation.production", bytes);
        store.setBoolean("registeredLaunchAtLoginOnFirstLaunch", true);
        store.setData("gone", "x");
        store.remove("gone");
        EXPECT_TRUE(store.synchronize());
    }
    FileUserDefaults again(path);
    EXPECT_FALSE(again.foundDamaged());
    EXPECT_EQ(again.data("cliUpdatePresentation.production"), bytes);
    EXPECT_EQ(again.boolean("registeredLaunchAtLoginOnFirstLaunch"), true);
    EXPECT_EQ(again.data("gone"), std::nullopt);
    // A value of the other kind reads as absent.
    EXPECT_EQ(again.data("registeredLaunchAtLoginOnFirstLaunch"), std::nullopt);
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(FileUserDefaults, DamagedFileReadsAsEmptyAndIsKeptAsideAtTheFirstWrite) {
    // Five kinds of damage: text that is not JSON, JSON that is not an object, an empty file, an
    // entry whose data cannot be decoded, and NUL bytes. An empty file counts as damage, while an
    // absent one does not.
    const std::vector<std::string> damaged = {
        "{not json", "[1,2]", "", "{\"k\": {\"data\": \"***\"}}", std::string("\0\0\0", 3)};
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        TemporaryFolder dir;
        const std::string path = dir.file("defaults.json");
        writeFile(path, text);
        FileUserDefaults store(path);
        EXPECT_TRUE(store.foundDamaged());
        EXPECT_EQ(store.data("k"), std::nullopt);
        store.setBoolean("b", true);
        // The write must preserve the old bytes under the .damaged name before a new file takes
        // the path. The second store then reads a sound file, which shows that the damage is not
        // reported again.
        EXPECT_EQ(contentsOf(path + ".damaged"), text);
        FileUserDefaults again(path);
        EXPECT_FALSE(again.foundDamaged());
        EXPECT_EQ(again.boolean("b"), true);
    }
}

TEST(FileUserDefaults, MissingFileIsAnEmptyStoreNotDamage) {
    TemporaryFolder dir;
    FileUserDefaults store(dir.file("none/defaults.json"));
    EXPECT_FALSE(store.foundDamaged());
    EXPECT_EQ(store.boolean("x"), std::nullopt);
}

TEST(FileUserDefaults, UnwritableFolderReportsThroughSynchronize) {
    TemporaryFolder dir;
    writeFile(dir.file("file"), "x");
    // The parent of the store's path is a regular file, so neither the folder nor the file can be
    // created, even by root.
    FileUserDefaults store(dir.file("file/defaults.json"));
    store.setBoolean("b", true);
    EXPECT_FALSE(store.synchronize());
    // The value stays readable in this store although it never reached the disk; synchronize() is
    // what tells the caller that it was not saved.
    EXPECT_EQ(store.boolean("b"), true);
}

// Two stores on one file stand for two processes (the app in two
// environments, or the app and --unregister-login-item).
TEST(FileUserDefaults, StoresSharingAFileSeeAndKeepEachOthersChanges) {
    TemporaryFolder dir;
    const std::string path = dir.file("Hearthmill/defaults.json");
    const std::string record = "cliUpdatePresentation.production";
    const std::string firstLaunch = "registeredLaunchAtLoginOnFirstLaunch";
    FileUserDefaults a(path);
    a.setBoolean(firstLaunch, true);
    a.setData(record, "installing");
    FileUserDefaults b(path);
    EXPECT_EQ(b.data(record), "installing");

    // A cleared update record stays cleared when the other store writes.
    b.remove(record);
    // Store a read this key before b removed it, so it has to notice that the file changed instead
    // of answering from its own copy.
    EXPECT_EQ(a.data(record), std::nullopt);
    a.setData("cliUpdatePresentation.staging", "x");
    // The temporary store reads the file afresh. If a had written out its whole remembered
    // content, the removed record would be back; its write has to apply just its own change to
    // what the file holds now.
    EXPECT_EQ(FileUserDefaults(path).data(record), std::nullopt);
    EXPECT_EQ(b.data("cliUpdatePresentation.staging"), "x");

    // A removed first-launch key does not come back.
    b.remove(firstLaunch);
    a.setData(record, "again");
    FileUserDefaults fresh(path);
    EXPECT_EQ(fresh.boolean(firstLaunch), std::nullopt);
    EXPECT_EQ(fresh.data(record), "again");
    EXPECT_EQ(b.data(record), "again");

    // A file rewritten in place (same file, new time) is read again too.
    writeFile(path, "{\"edited\": true}");
    EXPECT_EQ(a.boolean("edited"), true);
    // The rewrite dropped this key, so a must replace its remembered values with the file's
    // content and not merge the two.
    EXPECT_EQ(a.data(record), std::nullopt);
}

TEST(FileUserDefaults, TwoProcessesWritingAtOnceLoseNoKey) {
    TemporaryFolder dir;
    const std::string path = dir.file("Hearthmill/defaults.json");
    const int count = 60;
    {
        // Both processes add 60 keys of their own to one file. If either wrote back a copy read
        // before the other's last write, that key would vanish, so each write must read and
        // replace the file under the lock.
        testing::HelperProcess child(settingsChild,
                                     {"write", path, "child.", std::to_string(count)});
        FileUserDefaults store(path);
        for (int i = 0; i < count; ++i) {
            store.setBoolean("parent." + std::to_string(i), true);
            EXPECT_TRUE(store.synchronize());
        }
        EXPECT_EQ(child.wait(), 0);
    }
    FileUserDefaults after(path);
    EXPECT_FALSE(after.foundDamaged());
    // Counts absent keys from both writers, so a failure gives one number out of 120 instead of a
    // separate message for each key.
    int missing = 0;
    for (int i = 0; i < count; ++i) {
        missing += after.boolean("parent." + std::to_string(i)) ? 0 : 1;
        missing += after.boolean("child." + std::to_string(i)) ? 0 : 1;
    }
    EXPECT_EQ(missing, 0);
}

TEST(FileUserDefaults, AWriteInProgressElsewhereIsWaitedForAndItsFileLeftAlone) {
    TemporaryFolder dir;
    const std::string path = dir.file("defaults.json");
    // Leftovers of writers that were killed mid-write.
    writeFile(path + ".tmp-12345", "{");
    writeFile(path + ".tmp-9", "");
    writeFile(dir.file("other.json.tmp-1"), "not ours");
    FileUserDefaults store(path);
    // The write clears abandoned temporaries that begin with this store's own file name plus
    // ".tmp-". The one belonging to other.json must survive.
    store.setBoolean("first", true);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp-12345"));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp-9"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("other.json.tmp-1")));

    // Another process is between writing its temporary file and renaming it.
    testing::HelperProcess holder(settingsChild, {"hold", path});
    ASSERT_EQ(holder.readLine(), "locked");
    // The call blocks until the helper lets go of the lock, so it runs on a thread of its own
    // while the test checks the helper's temporary file and then releases it.
    std::thread writer([&] { store.setBoolean("mine", true); });
    // Gives the writer time to reach the lock. Had it cleared temporaries before getting the lock,
    // .tmp-held would be gone by now and the helper's rename would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(std::filesystem::exists(path + ".tmp-held"));
    holder.closeInput();
    EXPECT_EQ(holder.wait(), 0); // its rename found its file
    // The store is used again below, so the thread must be finished first.
    writer.join();
    EXPECT_TRUE(store.synchronize());
    FileUserDefaults after(path);
    // Both values are there, so the waiting writer read the file again after it got the lock and
    // did not overwrite what the helper had put in place.
    EXPECT_EQ(after.boolean("held"), true);
    EXPECT_EQ(after.boolean("mine"), true);
}

TEST(FileUserDefaults, ALockHeldTooLongFailsTheWriteWhichGoesOutWithTheNext) {
    TemporaryFolder dir;
    const std::string path = dir.file("defaults.json");
    FileUserDefaults store(path);
    testing::HelperProcess holder(settingsChild, {"hold", path});
    ASSERT_EQ(holder.readLine(), "locked");
    const auto start = std::chrono::steady_clock::now();
    store.setBoolean("late", true);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the store waited for the lock instead of giving up at once, with
    // 50 ms allowed for timing. The upper bound leaves 2 seconds for a slow machine.
    EXPECT_GE(waited.count(), FileUserDefaults::lockWaitSeconds - 0.05);
    EXPECT_LT(waited.count(), FileUserDefaults::lockWaitSeconds + 2);
    EXPECT_FALSE(store.synchronize());
    EXPECT_EQ(store.boolean("late"), true); // kept for this store

    holder.closeInput();
    EXPECT_EQ(holder.wait(), 0);
    // This write succeeds and takes the failed one along. "late" must end up beside "held", which
    // the helper wrote in the meantime.
    store.setBoolean("next", true);
    EXPECT_TRUE(store.synchronize());
    FileUserDefaults after(path);
    EXPECT_EQ(after.boolean("held"), true);
    EXPECT_EQ(after.boolean("late"), true);
    EXPECT_EQ(after.boolean("next"), true);
}

TEST(FileUserDefaults, WritersKilledMidWriteLeaveNeitherDamageNorTemporaries) {
    TemporaryFolder dir;
    const std::string path = dir.file("defaults.json");
    FileUserDefaults store(path);
    store.setBoolean("kept", true);
    for (int i = 0; i < 40; ++i) {
        testing::HelperProcess spinner(settingsChild, {"spin", path});
        ASSERT_EQ(spinner.readLine(), "started");
        // Delays run from 500 to 12464 microseconds in 13 steps, and 40 rounds go through them
        // about three times, so the kills land at different points of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 997 * (i % 13)));
        ::kill(spinner.pid, SIGKILL);
        // Reaps the killed process. Its status is ignored because it ended by signal.
        spinner.wait();
    }
    // The last spinner may have left a temporary file behind, and it takes one more write to clear
    // it before the folder is searched.
    store.setBoolean("after", true);
    EXPECT_TRUE(store.synchronize());
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find("defaults.json.tmp-"), std::string::npos)
            << entry.path();
    }
    FileUserDefaults after(path);
    EXPECT_FALSE(after.foundDamaged());
    EXPECT_EQ(after.boolean("kept"), true);
    EXPECT_EQ(after.boolean("after"), true);
    // Proves that the spinners did get writes through; otherwise the file would be undamaged
    // simply because nobody had touched it.
    EXPECT_TRUE(after.data("spin"));
}

// Collects the messages of a LaunchAtLogin in two lists, one for each outlet. The callbacks hold a
// pointer to this fixture, so it must outlive the objects it makes and must not be moved.
struct LoginFixture {
    TemporaryFolder dir;
    std::vector<std::string> systemLog;
    std::vector<std::string> standardError;
    LaunchAtLogin make(const std::string& entryPath,
                       const std::string& exe = "/opt/Hearth Mill/app") {
        return LaunchAtLogin(
            AutostartEntry(entryPath, exe, "Hearthmill"),
            [this](std::string_view m) { systemLog.emplace_back(m); },
            [this](std::string_view m) { standardError.emplace_back(m); });
    }
};

TEST(LaunchAtLogin, RegisterWritesAnEnabledEntryThatRunsThisExecutable) {
    LoginFixture f;
    const std::string entry = f.dir.file("autostart/hearthmill.desktop");
    auto login = f.make(entry, "/opt/Hearth \"Mill\"/it's/app");
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(login.registerItem());
    EXPECT_TRUE(login.isEnabled());
    // TryExec takes the path as it is, while Exec is escaped twice: quoting turns " into \", and
    // the string rules of desktop files then double the backslash, so the file holds \\"Mill\\".
    // The space is covered by the outer quotes, and the apostrophe needs nothing inside them.
    EXPECT_EQ(contentsOf(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Hearthmill\n"
              "Comment=Starts Hearthmill in the system tray when you log in. Turn this off with "
              "Launch at Login in its menu.\n"
              "Icon=" HEARTHMILL_ICON_NAME "\n"
              "TryExec=/opt/Hearth \"Mill\"/it's/app\n"
              "Exec=\"/opt/Hearth \\\\\"Mill\\\\\"/it's/app\" --environment-id=production\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(f.systemLog.empty());
}

// Only the id travels in Exec, so no byte of a name reaches a desktop's Exec
// parsing; the other values are escaped (the parsers' own reading of them is
// in AutostartEntryTests).
TEST(LaunchAtLogin, EntryOutsideProductionStartsTheAppForItsOwnEnvironment) {
    struct Case {
        std::string appEnv;
        std::string executable;
        std::string lines;
    };
    // The id replaces each special byte with "_" and its hex value: "my env" becomes my_20env, and
    // the space, backslash and newline of the third case become _20, _5c and _0a. The visible name
    // keeps these characters, escaped where a line of the file could not hold them.
    const Case cases[] = {
        {"staging", "/usr/bin/hearthmill-menubar",
         "Name=Hearthmill Staging\n"
         "TryExec=/usr/bin/hearthmill-menubar\n"
         "Exec=/usr/bin/hearthmill-menubar --environment-id=staging\n"},
        {"my env", "/opt/a=b/app",
         "Name=Hearthmill My Env\n"
         "TryExec=/opt/a=b/app\n"
         "Exec=/opt/a=b/app --environment-id=my_20env\n"},
        {" a\\b\n", "/opt/My App/app",
         "Name=Hearthmill  A\\\\B\\n\n"
         "TryExec=/opt/My App/app\n"
         "Exec=\"/opt/My App/app\" --environment-id=_20a_5cb_0a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appEnv);
        LoginFixture f;
        const std::string entry = f.dir.file("autostart/e.desktop");
        AutostartEntry item(entry, c.executable, Variant{c.appEnv}.displayName(), c.appEnv);
        LaunchAtLogin login(item);
        EXPECT_TRUE(login.registerItem());
        std::string text = contentsOf(entry);
        // Name, TryExec and Exec, in that order, around the fixed lines.
        std::string picked;
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = text.find('\n', at);
            const std::string line = text.substr(at, end - at + 1);
            for (const char* key : {"Name=", "TryExec=", "Exec="}) {
                // Tests for a prefix: searching backwards from position 0 can match only at the
                // start, so "Exec=" does not also pick up the TryExec line.
                if (line.rfind(key, 0) == 0) {
                    picked += line;
                }
            }
            at = end + 1;
        }
        EXPECT_EQ(picked, c.lines) << text;
    }
}

TEST(LaunchAtLogin, APathNoDesktopCanStartIsRefusedWithItsReason) {
    for (const std::string exe :
         {"/opt/a\\b/app", "/opt/$HOME/app", "/opt/`id`/app", "/opt/100%/app"}) {
        SCOPED_TRACE(exe);
        LoginFixture f;
        const std::string entry = f.dir.file("autostart/hearthmill.desktop");
        auto login = f.make(entry, exe);
        // Refusal comes before any writing: no entry file appears, and the single message names
        // the characters that rule the path out.
        EXPECT_FALSE(login.registerItem());
        EXPECT_FALSE(std::filesystem::exists(entry));
        ASSERT_EQ(f.systemLog.size(), 1u);
        EXPECT_EQ(f.systemLog[0], "Launch at Login registration failed: the app's path holds one "
                                  "of \\ $ ` %, which desktops cannot start at login");
    }
}

// One lock, socket and login item per environment: names that differ only
// in bytes other than letters, digits and '-' must not share them.
TEST(LaunchAtLogin, EachEnvironmentHasItsOwnEntryName) {
    // Production keeps the bare name and others get a suffix. The underscore is escaped too, as
    // a_5fb: if it passed unchanged, an environment literally called "a_2eb" would get the same id
    // as "a.b".
    const std::pair<const char*, const char*> cases[] = {
        {"production", "hearthmill-menubar"},
        {"staging", "hearthmill-menubar-staging"},
        {"Dev-2", "hearthmill-menubar-Dev-2"},
        {"a.b", "hearthmill-menubar-a_2eb"},
        {"a_b", "hearthmill-menubar-a_5fb"},
        {"a b", "hearthmill-menubar-a_20b"},
        {"a/b", "hearthmill-menubar-a_2fb"},
        {"../x", "hearthmill-menubar-_2e_2e_2fx"},
        {"\xc3\xa9t\xc3\xa9", "hearthmill-menubar-_c3_a9t_c3_a9"},
    };
    for (const auto& [env, id] : cases) {
        EXPECT_EQ(AutostartEntry::idFor(Variant{env}), id);
    }
}

TEST(LaunchAtLogin, HiddenOrSwitchedOffEntryIsNotEnabledButIsRemovedByUnregister) {
    // Two different keys switch an entry off. In both cases the file exists, so the status is
    // requiresApproval and not notRegistered.
    for (const std::string line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        SCOPED_TRACE(line);
        LoginFixture f;
        const std::string entry = f.dir.file("hearthmill.desktop");
        writeFile(entry, "[Desktop Entry]\nType=Application\n" + line + "\n");
        auto login = f.make(entry);
        EXPECT_EQ(login.status(), LoginItemStatus::requiresApproval);
        EXPECT_FALSE(login.isEnabled());
        // Removal goes by the file and not by isEnabled(), so an entry that is switched off does
        // not stay behind.
        EXPECT_TRUE(login.unregisterItem());
        EXPECT_FALSE(std::filesystem::exists(entry));
    }
}

TEST(LaunchAtLogin, UnregisterWithNothingRegisteredSucceedsAndChangesNothing) {
    LoginFixture f;
    auto login = f.make(f.dir.file("autostart/hearthmill.desktop"));
    EXPECT_TRUE(login.unregisterItem());
    // Asking to remove something that was never there must not create the autostart folder as a
    // side effect.
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("autostart")));
    EXPECT_TRUE(f.standardError.empty());
}

TEST(LaunchAtLogin, ToggleSwitchesBetweenRegisteredAndNot) {
    LoginFixture f;
    auto login = f.make(f.dir.file("autostart/hearthmill.desktop"));
    login.toggle();
    EXPECT_TRUE(login.isEnabled());
    login.toggle();
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
}

TEST(LaunchAtLogin, FailuresGoToTheSystemLogAndStandardError) {
    LoginFixture f;
    writeFile(f.dir.file("blocker"), "x");
    // The entry's path runs through a regular file, so registration fails in the same way for root
    // and for an ordinary user.
    auto login = f.make(f.dir.file("blocker/autostart/hearthmill.desktop"));
    EXPECT_FALSE(login.registerItem());
    ASSERT_EQ(f.systemLog.size(), 1u);
    EXPECT_EQ(f.systemLog[0], "Launch at Login registration failed: Not a directory");

    // An entry that cannot be removed: its folder is read-only.
    const std::string folder = f.dir.file("ro");
    std::filesystem::create_directory(folder);
    writeFile(folder + "/hearthmill.desktop", "[Desktop Entry]\n");
    ::chmod(folder.c_str(), 0500);
    auto stuck = f.make(folder + "/hearthmill.desktop");
    // Root may delete files from a read-only folder, so these checks run for ordinary users only.
    if (::geteuid() != 0) {
        EXPECT_FALSE(stuck.unregisterItem());
        ASSERT_EQ(f.standardError.size(), 1u);
        // Unregistering reports the bare error with a newline to standard error, while toggle
        // reports the same failure to the system log with a prefix and no newline.
        EXPECT_EQ(f.standardError[0], "Permission denied\n");
        stuck.toggle();
        EXPECT_EQ(f.systemLog.back(), "Launch at Login toggle failed: Permission denied");
    }
    ::chmod(folder.c_str(), 0700);
}

// Builds the three channel paths from one folder, except that the open-request path is passed as
// it is, so tests can aim it somewhere else.
SnapshotFiles channelIn(const std::string& snapshotFolder, const std::string& openRequest) {
    return {snapshotFolder + "/snapshot.json", snapshotFolder + "/refresh-request", openRequest};
}

TEST(OpenRequest, WritesTheTimeWithMode0600OnlyWhereItsFolderExists) {
    TemporaryFolder dir;
    std::vector<std::string> said;
    OnceNotice notice([&](std::string_view m) { said.emplace_back(m); });
    // The extra 700 ms must not show: the file holds whole seconds, and the fraction is dropped,
    // not rounded up to 12:00:01.
    const Instant t = instantFromUtc(2024, 6, 1, 12, 0, 0).value() + std::chrono::milliseconds(700);
    const std::string path = dir.file("open-request");
    ::umask(022);
    EXPECT_TRUE(writeOpenRequest(channelIn(dir.path(), path), t, notice));
    EXPECT_EQ(contentsOf(path), "2024-06-01T12:00:00Z");
    // Under a umask of 022 a file created the usual way would be 0644, so 0600 has to be asked for
    // by the writer.
    EXPECT_EQ(modeOf(path), 0600u);
    // An existing request is replaced.
    EXPECT_TRUE(writeOpenRequest(channelIn(dir.path(), path), t + std::chrono::seconds(5), notice));
    EXPECT_EQ(contentsOf(path), "2024-06-01T12:00:05Z");

    // No folder yet: the CLI has not set the channel up; nothing to say.
    const std::string missing = dir.file("missing");
    // An absent folder returns false without a message, unlike the refused paths in the next test,
    // which each produce one.
    EXPECT_FALSE(writeOpenRequest(channelIn(missing, missing + "/open-request"), t, notice));
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_TRUE(said.empty());
}

// The payload names the file that every menu open overwrites: it may only
// ever be a plain file beside the snapshot.
TEST(OpenRequest, WritesNothingOutsideTheSnapshotFolderOrOverAnythingButAPlainFile) {
    TemporaryFolder dir;
    const std::string channel = dir.file("channel");
    const std::string home = dir.file("home");
    std::filesystem::create_directories(channel);
    std::filesystem::create_directories(home);
    // Stands for a file of the user's that a wrong path would overwrite. Its content is checked
    // after all the cases have run.
    writeFile(home + "/.bashrc", "keep");
    std::filesystem::create_directory_symlink(channel, dir.file("channel-link"));
    std::filesystem::create_symlink(home + "/.bashrc", channel + "/linked");
    std::filesystem::create_directory(channel + "/folder");
    ASSERT_EQ(::mkfifo((channel + "/fifo").c_str(), 0600), 0);
    const Instant t = instantFromClock(std::chrono::system_clock::now());

    struct Case {
        std::string snapshotFolder;
        std::string openRequest;
        bool written;
    };
    // Folders are compared by where they lead and not by their text. A link to the channel folder
    // is accepted on either side, while channel/../home/.bashrc is refused although it begins with
    // the channel's path.
    const Case cases[] = {
        // The same folder reached through a link is still the snapshot's.
        {channel, dir.file("channel-link") + "/open-request", true},
        {dir.file("channel-link"), channel + "/open-request", true},
        {channel, home + "/.bashrc", false},
        {channel, channel + "/../home/.bashrc", false},
        {channel, channel + "/folder/open-request", false},
        {channel, channel + "/linked", false},
        {channel, channel + "/folder", false},
        {channel, channel + "/fifo", false},
        {channel, "relative/open-request", false},
        {channel, "", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> said;
        // A new notice for each case, because one notice speaks only once and would hide the
        // message of later refusals.
        OnceNotice notice([&](std::string_view m) { said.emplace_back(m); });
        EXPECT_EQ(writeOpenRequest(channelIn(c.snapshotFolder, c.openRequest), t, notice),
                  c.written)
            << c.openRequest;
        EXPECT_EQ(said.size(), c.written ? 0u : 1u) << c.openRequest;
        // Removes what an accepted case wrote so that the next one starts clean. For refused cases
        // the file does not exist, and remove simply returns false.
        std::filesystem::remove(channel + "/open-request");
    }
    EXPECT_EQ(contentsOf(home + "/.bashrc"), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(channel + "/linked"));
    EXPECT_TRUE(std::filesystem::is_directory(channel + "/folder"));
    EXPECT_FALSE(std::filesystem::exists(channel + "/folder/open-request"));

    // Said once, however many menu opens are skipped.
    std::vector<std::string> said;
    OnceNotice notice([&](std::string_view m) { said.emplace_back(m); });
    // Six skipped writes with two different reasons share one notice and give a single message.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(writeOpenRequest(channelIn(channel, home + "/.bashrc"), t, notice));
        EXPECT_FALSE(writeOpenRequest(channelIn(channel, channel + "/linked"), t, notice));
    }
    EXPECT_EQ(said.size(), 1u);
}

// A stand-in emulator: records its arguments, runs what follows "-e" or fails.
std::string fakeEmulator(const TemporaryFolder& dir, const std::string& name, int exitCode) {
    const std::string path = dir.file(name);
    std::ofstream out(path);
    // Writes the arguments one per line to <name>.args, so a test can see both that the emulator
    // was started and what it was given.
    out << "#!/bin/sh\n"
        << "printf '%s\\n' \"$@\" > '" << dir.file(name + ".args") << "'\n";
    if (exitCode != 0) {
        out << "exit " << exitCode << "\n";
    } else {
        // shift drops the "-e". The command line ends by starting $SHELL, and /bin/true in its
        // place returns at once instead of leaving a shell open in the test.
        out << "shift\nSHELL=/bin/true exec \"$@\"\n";
    }
    // Closing flushes the script before it runs. Linux can also refuse to execute a file that is
    // still open for writing.
    out.close();
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(TerminalLauncher, FirstEmulatorThatStartsRunsTheCommandLine) {
    TemporaryFolder dir;
    const auto broken = fakeEmulator(dir, "broken", 1);
    const auto good = fakeEmulator(dir, "good", 0);
    const std::string marker = dir.file("ran");
    const std::string command = "touch '" + marker + "'";
    // The first candidate does not exist and the second exits with 1, so open has to move on twice
    // before it reaches one that works.
    const auto result = TerminalLauncher::open(
        command, {{dir.file("absent"), {"-e"}}, {broken, {"-e"}}, {good, {"-e"}}}, 2.0);
    EXPECT_EQ(result, std::nullopt);
    // Shows that the broken emulator was really started and then given up, not passed over.
    EXPECT_TRUE(std::filesystem::exists(dir.file("broken.args")));
    // The command is handed to /bin/sh -c as one argument, followed by an exec of the user's
    // shell, which keeps the terminal open once the command has ended.
    EXPECT_EQ(contentsOf(dir.file("good.args")),
              "-e\n/bin/sh\n-c\n" + command + "; exec \"${SHELL:-/bin/sh}\"\n");
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(TerminalLauncher, NoEmulatorThatStartsGivesTheNotStartedCode) {
    TemporaryFolder dir;
    const auto broken = fakeEmulator(dir, "broken", 2);
    // Covers an emulator that exits with an error and a name that is not on PATH; an empty list
    // gives the same code below.
    EXPECT_EQ(TerminalLauncher::open("true", {{broken, {"-e"}}, {"no-such-terminal-xyz", {}}}, 2.0),
              TerminalLauncher::notStartedCode);
    EXPECT_EQ(TerminalLauncher::open("true", {}, 0.1), TerminalLauncher::notStartedCode);
}

// A stand-in named like a real emulator: it insists on that emulator's
// arguments before the program, then runs the program.
std::string conventionEmulator(const TemporaryFolder& dir, const std::string& name,
                               const std::vector<std::string>& prefix) {
    std::filesystem::create_directories(dir.file("bin"));
    const std::string path = dir.file("bin/" + name);
    std::ofstream out(path);
    out << "#!/bin/sh\n";
    for (const auto& word : prefix) {
        // Each expected word adds a check and a shift. For wezterm the script demands "start",
        // then "--", and exits with 3 at the first mismatch, so a wrong convention makes the
        // launch fail.
        out << "[ \"$1\" = '" << word << "' ] || exit 3\nshift\n";
    }
    out << "SHELL=/bin/true exec \"$@\"\n";
    out.close();
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(TerminalLauncher, TerminalVariableGetsTheConventionOfTheEmulatorItLinksTo) {
    struct Case {
        std::string name;
        std::vector<std::string> prefix;
    };
    // Names found here have their own words before the program; kitty and foot take the program
    // directly, and an unknown name gets "-e".
    const Case cases[] = {
        {"gnome-terminal", {"--"}},
        {"wezterm", {"start", "--"}},
        {"xfce4-terminal", {"-x"}},
        {"mate-terminal", {"-x"}},
        {"qterminal", {"-e"}},
        {"xterm", {"-e"}},
        {"konsole", {"-e"}},
        {"alacritty", {"-e"}},
        {"kitty", {}},
        {"foot", {}},
        {"some-new-term", {"-e"}},
    };
    // Every word a shell treats specially, and some it does not.
    const std::vector<std::string> words = {"it's",
                                            "a \"b\"",
                                            "$HOME `id` $(id)",
                                            "semi;colon & | >x",
                                            "new\nline",
                                            "back\\slash\\",
                                            "é ünïcode",
                                            "*",
                                            "-e",
                                            "--",
                                            "",
                                            "%s %%",
                                            "'; exit 9; '"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder dir;
        const auto emulator = conventionEmulator(dir, c.name, c.prefix);
        std::filesystem::create_directories(dir.file("links"));
        // The link's name says nothing about the emulator, so the convention has to come from the
        // file it points to. The link itself remains the program that is started.
        const std::string link = dir.file("links/my-terminal");
        std::filesystem::create_symlink(emulator, link);

        const auto candidate = TerminalLauncher::fromTerminalVariable(link);
        EXPECT_EQ(candidate.program, link);
        EXPECT_EQ(candidate.prefix, c.prefix);

        const std::string out = dir.file("out");
        // printf repeats its "%s\n" format for each remaining argument, so each word is printed
        // with a newline after it. The words pass through two shells on the way, and any quoting
        // mistake changes the output file.
        const std::string command =
            terminalCommand("printf",
                            [&] {
                                std::vector<std::string> args{"%s\\n"};
                                args.insert(args.end(), words.begin(), words.end());
                                return args;
                            }()) +
            " > " + shellQuoted(out);
        EXPECT_EQ(TerminalLauncher::open(command, {candidate}, 5.0), std::nullopt);
        std::string expected;
        for (const auto& w : words) {
            // The empty word leaves a blank line in the expected text, so an argument lost in
            // quoting would be noticed.
            expected += w + "\n";
        }
        EXPECT_EQ(contentsOf(out), expected);
    }
}

TEST(TerminalLauncher, TerminalVariableIsFoundOnPathAndComesFirst) {
    TemporaryFolder dir;
    conventionEmulator(dir, "wezterm", {"start", "--"});
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.file("bin") + ":" + oldPath).c_str(), 1);
    // The lookup reads PATH during this call, so PATH can be restored right after it, before an
    // assertion might leave the test with the changed value.
    const auto list = TerminalLauncher::candidates(std::string("wezterm"));
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].program, "wezterm");
    EXPECT_EQ(list[0].prefix, (std::vector<std::string>{"start", "--"}));
    EXPECT_EQ(list[1].program, "x-terminal-emulator");
    EXPECT_EQ(list[1].prefix, (std::vector<std::string>{"-e"}));
    // An emulator that is nowhere to be found keeps the default.
    EXPECT_EQ(TerminalLauncher::fromTerminalVariable("no-such-terminal-xyz").prefix,
              (std::vector<std::string>{"-e"}));
    // An empty variable is treated as if it were not set, so no candidate with an empty program
    // name is put first.
    EXPECT_EQ(TerminalLauncher::candidates(std::string()).front().program, "x-terminal-emulator");
}

TEST(TerminalLauncher, TheDesktopsOwnEmulatorComesAfterTerminalAndBeforeTheAlternative) {
    struct Case {
        std::string desktop;
        std::vector<std::string> first;
    };
    // The desktop variable is a list separated by colons, and names that are not known are passed
    // over: "Unknown:KDE" still finds konsole. With no known name, the generic alternative follows
    // directly.
    const Case cases[] = {
        {"GNOME", {"gnome-terminal"}},
        {"ubuntu:GNOME", {"gnome-terminal"}},
        {"X-Cinnamon", {"gnome-terminal"}},
        {"KDE", {"konsole"}},
        {"XFCE", {"xfce4-terminal"}},
        {"LXQt", {"qterminal"}},
        {"MATE", {"mate-terminal"}},
        {"sway", {"foot"}},
        {"Unknown:KDE", {"konsole"}},
        {"openbox", {}},
        {"", {}},
        {":", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        for (const bool withVariable : {false, true}) {
            const auto list = TerminalLauncher::candidates(
                withVariable ? std::optional<std::string>("my-term") : std::nullopt, c.desktop);
            std::vector<std::string> programs;
            for (const auto& candidate : list) {
                programs.push_back(candidate.program);
            }
            std::vector<std::string> expected;
            if (withVariable) {
                expected.emplace_back("my-term");
            }
            expected.insert(expected.end(), c.first.begin(), c.first.end());
            expected.emplace_back("x-terminal-emulator");
            // Further fallbacks may follow, so only the beginning of the list is compared. The
            // check also keeps the iterator range below inside the vector.
            ASSERT_GE(programs.size(), expected.size());
            EXPECT_EQ(std::vector<std::string>(programs.begin(),
                                               programs.begin() +
                                                   static_cast<std::ptrdiff_t>(expected.size())),
                      expected);
            // Each once: one that fails is not waited for twice.
            auto sorted = programs;
            // Sorting puts equal names next to each other, where adjacent_find would see them. It
            // works on a copy because the order itself has been checked above.
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
        }
    }
    // Each desktop's emulator with the words it takes before the program.
    EXPECT_EQ(TerminalLauncher::candidates(std::nullopt, "XFCE").front().prefix,
              (std::vector<std::string>{"-x"}));
    EXPECT_EQ(TerminalLauncher::candidates(std::nullopt, "MATE").front().prefix,
              (std::vector<std::string>{"-x"}));
    EXPECT_EQ(TerminalLauncher::candidates(std::nullopt, "LXQt").front().prefix,
              (std::vector<std::string>{"-e"}));
    EXPECT_TRUE(TerminalLauncher::candidates(std::nullopt, "sway").front().prefix.empty());
}

// A stand-in wl-copy: keeps its arguments and what it read, then behaves
// as told (exit 0 as wl-copy does once the selection is set).
std::string fakeWlCopy(const TemporaryFolder& dir, const std::string& behaviour) {
    const std::string path = dir.file("wl-copy");
    std::ofstream out(path);
    // cat reads until end of input, so the script gets past that line only when the caller closes
    // the pipe after the text.
    out << "#!/bin/sh\n"
        << "printf '%s\\n' \"$@\" > '" << dir.file("args") << "'\n"
        << "cat > '" << dir.file("taken") << "'\n"
        << behaviour << "\n";
    out.close();
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(WaylandClipboard, TheTextReachesWlCopyWholeThroughItsInput) {
    std::string large;
    // Makes 488,890 bytes, well above the 64 KiB a Linux pipe holds by default. The sender must
    // therefore go on writing while the tool reads, and cannot put everything into the pipe
    // beforehand.
    for (int i = 0; i < 20000; ++i) {
        large += "line " + std::to_string(i) + " {\"json\":true}\n";
    }
    const std::string texts[] = {"1.4.2", "hearthmill attach 'my task' \xe2\x80\x94 \xc3\xa9\n",
                                 "$(id) `id` -e --", large, ""};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        TemporaryFolder dir;
        EXPECT_TRUE(WaylandClipboard::copy(text, fakeWlCopy(dir, "exit 0"), 5.0));
        EXPECT_EQ(contentsOf(dir.file("taken")), text);
        // The arguments carry only the type and not the text, which is why the $(id) and -e in the
        // samples cannot be taken as shell code or options.
        EXPECT_EQ(contentsOf(dir.file("args")), "--type\ntext/plain;charset=utf-8\n");
    }
}

TEST(WaylandClipboard, NoToolAFailureOrAToolThatHangsIsNotACopy) {
    TemporaryFolder dir;
    EXPECT_FALSE(WaylandClipboard::copy("x", dir.file("absent"), 1.0));
    EXPECT_FALSE(WaylandClipboard::copy("x", "no-such-wl-copy-xyz", 1.0));
    EXPECT_FALSE(WaylandClipboard::copy("x", fakeWlCopy(dir, "exit 1"), 5.0));
    const auto start = std::chrono::steady_clock::now();
    // The tool has taken the whole text by then, so delivering it is not enough: the tool must
    // also exit with 0 in time. exec makes sleep the started process itself, without a shell
    // around it.
    EXPECT_FALSE(WaylandClipboard::copy("x", fakeWlCopy(dir, "exec sleep 3"), 0.3));
    // The limit is below the 3 seconds of the sleep, so passing means that copy gave up and did
    // not wait for the tool to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(SystemFacts, ReadTheFirstOsReleaseThatExistsTheKernelAndTheSession) {
    TemporaryFolder dir;
    writeFile(dir.file("os-release"), "NAME=Test\nPRETTY_NAME=\"Test OS 1 (one)\"\n");
    std::filesystem::create_directory(dir.file("a-folder"));
    const std::string oldDesktop =
        std::getenv("XDG_CURRENT_DESKTOP") != nullptr ? std::getenv("XDG_CURRENT_DESKTOP") : "";
    ::setenv("XDG_CURRENT_DESKTOP", "XFCE", 1);
    // A path that does not exist and one that is a folder are both passed over, and the test file
    // wins over /etc/os-release because it comes first in the list.
    const auto facts = systemSupportFacts(
        {dir.file("missing"), dir.file("a-folder"), dir.file("os-release"), "/etc/os-release"});
    ::setenv("XDG_CURRENT_DESKTOP", oldDesktop.c_str(), 1);
    EXPECT_EQ(facts.distribution, "Test OS 1 (one)");
    ASSERT_TRUE(facts.kernel.has_value());
    EXPECT_TRUE(facts.kernel->starts_with("Linux ")) << *facts.kernel;
    EXPECT_EQ(facts.desktop, "XFCE");
    // The tray host is not looked up here; the caller fills it in, as done with the copy below.
    EXPECT_EQ(facts.trayHost, std::nullopt);
    EXPECT_EQ(systemSupportFacts({dir.file("missing")}).distribution, std::nullopt);

    // The log's lines carry the same text.
    auto withTray = facts;
    withTray.trayHost = TrayHostKind::xembed;
    // Both sides come from the same facts with the tray host set, so the text in log lines cannot
    // drift from the text shown for support.
    EXPECT_EQ(realClientLogOperations(withTray).osVersion(), supportFactsText(withTray));
}

} // namespace
} // namespace hearthmill::platform
