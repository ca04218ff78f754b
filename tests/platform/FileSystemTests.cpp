/*
 * Checks the file helpers against real entries in a temporary folder: whole-file reads, snapshot
 * reads with a size bound, modification times, the executable test and directory listing. Each
 * test makes its own folder, creates what it needs there and compares the helper's answer with
 * what is on disk. An absent file and one that cannot be read must give different answers, so the
 * failure cases check the error code and the missing flag together.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.hpp"
#include "tests/support/TemporaryFolder.hpp"

using namespace hearthmill;
using namespace hearthmill::platform;
using hearthmill::testing::TemporaryFolder;

namespace {

// Access time and modification time get the same value. ASSERT_EQ may stand here because the
// function returns void; on failure it leaves this helper, not the calling test.
void setModificationTime(const std::string& path, time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

TEST(WholeFile, ReadsRegularFilesWhole) {
    TemporaryFolder folder;
    std::string content(200000, 'x');
    // The NUL would cut the content to 7 bytes if it ever passed through a C string, and the
    // newline at the end would be lost by a reader that trims.
    content[7] = '\0';
    content.back() = '\n';
    auto read = readWholeFile(folder.write("big", content));
    ASSERT_TRUE(read.bytes);
    EXPECT_EQ(*read.bytes, content);
    EXPECT_FALSE(read.error);

    read = readWholeFile(folder.write("empty", ""));
    // An empty file gives an engaged optional with an empty string, which is not the nullopt of a
    // failed read.
    EXPECT_EQ(read.bytes, std::string());
}

TEST(WholeFile, TellsMissingFromUnreadable) {
    TemporaryFolder folder;
    const std::string file = folder.write("file", "content");
    ASSERT_EQ(::mkdir((folder.file("dir")).c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((folder.file("fifo")).c_str(), 0644), 0);

    // ENOENT and ENOTDIR both count as missing, since no file can exist at such a path. EISDIR and
    // EINVAL mean that something is there but has no content to give.
    struct Case {
        std::string path;
        bool missing;
        int error;
    };
    const Case cases[] = {
        {folder.file("nothing"), true, ENOENT},
        {file + "/below", true, ENOTDIR}, // a path through a regular file
        {folder.file("dir"), false, EISDIR},
        {folder.file("fifo"), false, EINVAL}, // must not wait for a writer
    };
    for (const auto& c : cases) {
        auto read = readWholeFile(c.path);
        EXPECT_FALSE(read.bytes) << c.path;
        // Fatal, because the next lines dereference the error.
        ASSERT_TRUE(read.error) << c.path;
        EXPECT_EQ(read.error->domain, posixErrorDomain);
        EXPECT_EQ(read.error->code, c.error) << c.path;
        EXPECT_EQ(read.missing(), c.missing) << c.path;
        // The snapshot channel: absent for no file, empty bytes for one it
        // cannot read.
        EXPECT_EQ(snapshotFileData(c.path),
                  c.missing ? std::nullopt : std::optional<std::string>(""))
            << c.path;
    }
    EXPECT_EQ(snapshotFileData(file), "content");
}

// Sparse files: the sizes cost no disk, so a terabyte is cheap to make and
// would end the process if anything tried to hold it.
TEST(WholeFile, SnapshotLargerThanItsBoundIsUnreadableWithoutBeingRead) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        off_t size;
        bool read;
    };
    // The bound is inclusive: a file of exactly snapshotSizeLimit bytes comes back whole, one byte
    // more gives empty data. The shift by 40 is done in off_t, as it is too wide for a 32-bit int.
    const Case cases[] = {
        {"at-bound", static_cast<off_t>(snapshotSizeLimit), true},
        {"one-past", static_cast<off_t>(snapshotSizeLimit) + 1, false},
        {"terabyte", off_t{1} << 40, false},
    };
    for (const auto& c : cases) {
        const std::string path = folder.file(c.name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Growing the new file this way leaves a hole that reads as zeros, so the at-bound case
        // gets its full size back although nothing was written.
        const int truncated = ::ftruncate(fd, c.size);
        ::close(fd);
        if (truncated != 0 && errno == EFBIG) {
            GTEST_SKIP() << "this file system cannot hold a file of " << c.size << " bytes";
        }
        ASSERT_EQ(truncated, 0) << c.name;
        const auto data = snapshotFileData(path);
        ASSERT_TRUE(data) << c.name; // it exists: never "missing"
        EXPECT_EQ(data->size(), c.read ? static_cast<std::size_t>(c.size) : 0u) << c.name;
        ::unlink(path.c_str());
    }
}

TEST(FileAttributes, ModificationTimeAndExecutables) {
    TemporaryFolder folder;
    const std::string file = folder.write("file", "x");
    // 250000000 ns is a quarter of a second, so the 250 ms expected below show that the fraction
    // survives.
    setModificationTime(file, 1700000000, 250000000);
    EXPECT_EQ(modificationTime(file),
              Instant(std::chrono::seconds(1700000000) + std::chrono::milliseconds(250)));
    EXPECT_EQ(modificationTime(folder.file("nothing")), std::nullopt);

    const std::string tool = folder.write("tool", "#!/bin/sh\n", 0755);
    const std::string plain = folder.write("plain", "", 0644);
    ASSERT_EQ(::symlink(tool.c_str(), (folder.file("link")).c_str()), 0);
    // Mode 0755 sets execute bits on the directory too, so a test of the bits alone would accept
    // it.
    ASSERT_EQ(::mkdir((folder.file("dir")).c_str(), 0755), 0);
    EXPECT_TRUE(isExecutableFile(tool));
    EXPECT_TRUE(isExecutableFile(folder.file("link")));
    // Root may execute nothing without an execute bit, so this holds in CI too.
    EXPECT_FALSE(isExecutableFile(plain));
    EXPECT_FALSE(isExecutableFile(folder.file("dir")));
    EXPECT_FALSE(isExecutableFile(folder.file("nothing")));
    EXPECT_FALSE(isExecutableFile(""));
}

TEST(FileAttributes, ListsDirectoryEntryNames) {
    TemporaryFolder folder;
    folder.write("a", "");
    // This creates sub on the way. The listing names sub but not b, because it does not descend.
    folder.write("sub/b", "");
    auto names = listDirectory(folder.path());
    // Directory entries come in no fixed order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "sub"}));
    EXPECT_TRUE(listDirectory(folder.file("nothing")).empty());
    EXPECT_TRUE(listDirectory(folder.file("a")).empty());
}
