// The app's one inotify instance, against real directories.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/DirectoryWatchSet.hpp"
#include "tests/support/ChildProbe.hpp"
#include "tests/support/TemporaryFolder.hpp"

using namespace hearthmill::platform;
using hearthmill::testing::TemporaryFolder;

namespace {

// Dispatches what arrives within `ms` milliseconds.
void settle(DirectoryWatchSet& watches, int ms) {
    // ASSERT_* in a helper leaves only the helper, so the test body carries on after a failure
    // here. Without the check a negative descriptor would pass unnoticed: poll ignores such an
    // entry and times out, which looks the same as no events.
    ASSERT_GE(watches.fd(), 0);
    pollfd fd{watches.fd(), POLLIN, 0};
    // The timeout starts afresh after each dispatch, so this returns once `ms` pass with nothing
    // to read, not `ms` after the call. poll keeps reporting the descriptor while unread events
    // remain, so the loop ends only if dispatch() drains them.
    while (::poll(&fd, 1, ms) > 0) {
        watches.dispatch();
    }
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the next step runs. A missing file is created, which makes the same helper an entry change or a
// plain write depending on the path.
void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
}

// The callback holds the raw `said` pointer, so the vector has to outlive the set: declare it
// first. With null the messages are dropped.
DirectoryWatchSet quietSet(std::vector<std::string>* said = nullptr,
                           std::size_t bound = DirectoryWatchSet::defaultMaxDirectories) {
    return DirectoryWatchSet(bound, [said](std::string_view m) {
        if (said) {
            said->emplace_back(m);
        }
    });
}

} // namespace

TEST(DirectoryWatchSet, EntryChangesAreEventsAndWritesToFilesAreNot) {
    struct Case {
        const char* name;
        std::function<void(const std::string& dir, const std::string& outside)> act;
        bool event;
    };
    const Case cases[] = {
        {"create", [](const std::string& d, const std::string&) { append(d + "/new", "x"); }, true},
        {"delete",
         [](const std::string& d, const std::string&) { std::filesystem::remove(d + "/file"); },
         true},
        {"rename",
         [](const std::string& d, const std::string&) {
             std::filesystem::rename(d + "/file", d + "/renamed");
         },
         true},
        {"move out",
         [](const std::string& d, const std::string& o) {
             std::filesystem::rename(d + "/file", o + "/file");
         },
         true},
        {"move in",
         [](const std::string& d, const std::string& o) {
             // Created in the unwatched folder first, so the rename is the only thing the watched
             // one can report.
             append(o + "/arriving", "x");
             std::filesystem::rename(o + "/arriving", d + "/arriving");
         },
         true},
        {"make a folder",
         [](const std::string& d, const std::string&) {
             std::filesystem::create_directory(d + "/sub");
         },
         true},
        {"the folder removed",
         [](const std::string& d, const std::string&) { std::filesystem::remove_all(d); }, true},
        {"the folder moved",
         [](const std::string& d, const std::string& o) {
             // Only the folder itself is watched, not its parent, so the event has to come from
             // the folder's own move.
             std::filesystem::rename(d, o + "/moved");
         },
         true},
        // A transcript being written must not run the CLI at every append.
        {"ten appends",
         [](const std::string& d, const std::string&) {
             for (int i = 0; i < 10; ++i) {
                 append(d + "/file", "line\n");
             }
         },
         false},
        {"rewrite in place",
         [](const std::string& d, const std::string&) {
             // Truncating keeps the same directory entry, unlike writing a new file and renaming
             // it over the old one.
             std::ofstream(d + "/file", std::ios::trunc) << "new content";
         },
         false},
        {"permissions",
         [](const std::string& d, const std::string&) { ::chmod((d + "/file").c_str(), 0600); },
         false},
    };
    for (const auto& c : cases) {
        // Fresh folders for each case, since some actions delete or move the watched one.
        TemporaryFolder folder;
        const std::string dir = folder.file("watched");
        const std::string outside = folder.file("outside");
        std::filesystem::create_directories(dir);
        std::filesystem::create_directories(outside);
        // Written before the watch exists, so creating it is not counted as an event.
        append(dir + "/file", "start\n");
        auto watches = quietSet();
        int events = 0;
        ASSERT_TRUE(watches.add(dir, [&] { ++events; })) << c.name;
        c.act(dir, outside);
        settle(watches, 200);
        // Compared as some or none, because one action can report more than once: remove_all
        // deletes the file and then the folder.
        EXPECT_EQ(events > 0, c.event) << c.name;
    }
}

TEST(DirectoryWatchSet, OneInstanceAndOneWatchForEveryPathToTheSameDirectory) {
    TemporaryFolder folder;
    const std::string dir = folder.file("watched");
    std::filesystem::create_directories(dir);
    std::filesystem::create_directory_symlink(dir, folder.file("link"));
    // Counted before the set is built, so its descriptor shows up in the difference whenever it is
    // opened.
    const std::size_t before = hearthmill::testing::openDescriptorCount();

    auto watches = quietSet();
    int calls = 0;
    std::vector<DirectoryWatchSet::Subscription> subscriptions;
    // More copies than a default descriptor limit allows instances.
    for (int i = 0; i < 1100; ++i) {
        // Cycles through three spellings of one directory: 0 is the plain path, 1 the symlink, 2
        // the path with "/." appended, 3 the plain path again.
        const std::string path = i % 3 == 0 ? dir : i % 3 == 1 ? folder.file("link") : dir + "/.";
        const auto s = watches.add(path, [&] { ++calls; });
        ASSERT_TRUE(s) << i;
        subscriptions.push_back(*s);
    }
    EXPECT_EQ(hearthmill::testing::openDescriptorCount(), before + 1);
    EXPECT_EQ(watches.watchedDirectories(), 1u);

    // Several events in one burst: each subscriber hears once.
    append(dir + "/a", "x");
    append(dir + "/b", "x");
    settle(watches, 200);
    // Two files were created before the first dispatch, so a call per event would give 2200.
    EXPECT_EQ(calls, 1100);

    // Starts at 1 to keep the first subscription, showing that the watch lasts until its last
    // subscriber goes.
    for (std::size_t i = 1; i < subscriptions.size(); ++i) {
        watches.remove(subscriptions[i]);
    }
    EXPECT_EQ(watches.watchedDirectories(), 1u); // one subscriber left
    watches.remove(subscriptions[0]);
    EXPECT_EQ(watches.watchedDirectories(), 0u);
}

TEST(DirectoryWatchSet, WatchesAtMostTheBoundAndSaysSoOnce) {
    TemporaryFolder folder;
    std::vector<std::string> said;
    auto watches = quietSet(&said);
    std::vector<std::string> dirs;
    std::vector<DirectoryWatchSet::Subscription> subscriptions;
    for (int i = 0; i < 300; ++i) {
        dirs.push_back(folder.file("d" + std::to_string(i)));
        std::filesystem::create_directory(dirs.back());
        // A refused add yields an empty optional. The first directories are the ones accepted, so
        // subscriptions[i] belongs to dirs[i].
        if (const auto s = watches.add(dirs.back(), [] {})) {
            subscriptions.push_back(*s);
        }
    }
    EXPECT_EQ(subscriptions.size(), DirectoryWatchSet::defaultMaxDirectories);
    EXPECT_EQ(watches.watchedDirectories(), DirectoryWatchSet::defaultMaxDirectories);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("256"), std::string::npos);

    // At the bound, a directory already watched still takes subscribers, and
    // a freed slot takes a new directory.
    EXPECT_TRUE(watches.add(dirs[0], [] {}));
    EXPECT_FALSE(watches.add(dirs[299], [] {}));
    // This directory has one subscriber, so removing it frees the slot. dirs[0] now has two and
    // would stay watched.
    watches.remove(subscriptions[5]);
    int heard = 0;
    EXPECT_TRUE(watches.add(dirs[299], [&] { ++heard; }));
    append(dirs[299] + "/x", "x");
    settle(watches, 200);
    EXPECT_EQ(heard, 1);
    // The second refusal of dirs[299] added no message either.
    EXPECT_EQ(said.size(), 1u);
}

TEST(DirectoryWatchSet, KeepsWorkingWhenAWatchOrTheInstanceCannotBeHad) {
    TemporaryFolder folder;
    const std::string dir = folder.file("watched");
    std::filesystem::create_directories(dir);
    auto watches = quietSet();
    int heard = 0;

    // No descriptor left for the instance: refused, and tried again later.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit tight = limit;
    // dup returns the lowest free number. If 0 to 4 are open it gives 5, and a limit of 5 allows
    // only 0 to 4, so the next open fails.
    const int lowestFree = ::dup(0); // where the next descriptor would go
    ::close(lowestFree);
    // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
    // privileges.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto starved = watches.add(dir, [&] { ++heard; });
    // Restored before the result is checked, so the rest of the test can open files again.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_FALSE(starved);

    EXPECT_FALSE(watches.add(folder.file("missing"), [&] { ++heard; }));
    EXPECT_TRUE(watches.add(dir, [&] { ++heard; }));
    append(dir + "/x", "x");
    settle(watches, 200);
    // All three callbacks share this counter, so 1 also shows that the refused adds left no
    // subscriber behind.
    EXPECT_EQ(heard, 1);
}

TEST(DirectoryWatchSet, RemovedDirectoryFreesItsSlotAndCallbacksMayUnsubscribe) {
    TemporaryFolder folder;
    const std::string gone = folder.file("gone");
    const std::string kept = folder.file("kept");
    std::filesystem::create_directories(gone);
    std::filesystem::create_directories(kept);
    auto watches = quietSet();
    int goneCalls = 0;
    const auto goneWatch = watches.add(gone, [&] { ++goneCalls; });
    ASSERT_TRUE(goneWatch);
    EXPECT_TRUE(watches.watching(*goneWatch));

    // The first callback drops the second before its turn.
    std::optional<DirectoryWatchSet::Subscription> second;
    int firstCalls = 0;
    int secondCalls = 0;
    // `second` is captured by reference while still empty. That works because callbacks run from
    // dispatch(), first reached in settle(), after it has been assigned and checked.
    ASSERT_TRUE(watches.add(kept, [&] {
        ++firstCalls;
        watches.remove(*second);
    }));
    second = watches.add(kept, [&] { ++secondCalls; });
    ASSERT_TRUE(second);

    std::filesystem::remove(gone);
    append(kept + "/x", "x");
    settle(watches, 200);
    EXPECT_EQ(goneCalls, 1);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    // Only `kept` remains, held by its first subscriber; `gone` was dropped without a call to
    // remove().
    EXPECT_EQ(watches.watchedDirectories(), 1u);
    EXPECT_FALSE(watches.watching(*goneWatch)); // a new folder there needs a new watch
    EXPECT_FALSE(watches.watching(*second));
}
