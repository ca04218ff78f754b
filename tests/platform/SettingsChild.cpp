// A second process for the settings store's tests: writes keys of its own,
// writes without end until killed, or holds the store's lock in the middle
// of a write of its own.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/FileUserDefaults.hpp"

using hearthmill::platform::FileUserDefaults;

namespace {

// Sets PREFIX0 .. PREFIX<count-1>; 0 when every write reached the disk.
int write(const std::string& path, const std::string& prefix, int count) {
    FileUserDefaults store(path);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        store.setBoolean(prefix + std::to_string(i), true);
        failed += store.synchronize() ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}

// Rewrites one key until killed.
int spin(const std::string& path) {
    FileUserDefaults store(path);
    std::printf("started\n");
    std::fflush(stdout);
    for (unsigned long i = 0;; ++i) {
        store.setData("spin", std::string(4096 + i % 512, static_cast<char>('a' + i % 26)));
    }
}

// Takes the lock, leaves its temporary file beside the store, says
// "locked", and finishes the write (rename into place) once its input ends.
int hold(const std::string& path) {
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        return 2;
    }
    FileUserDefaults::Values values = FileUserDefaults::decode("{}").values;
    values.insert_or_assign("held", true);
    const std::string temp = path + ".tmp-held";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string text = FileUserDefaults::encode(values);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return 2;
    }
    ::close(fd);
    std::printf("locked\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : 3;
}

} // namespace

// A throw here aborts the child, and the test that runs it fails on that.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 5) {
        return write(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (mode == "spin" && argc == 3) {
        return spin(argv[2]);
    }
    if (mode == "hold" && argc == 3) {
        return hold(argv[2]);
    }
    std::fprintf(stderr, "usage: settings-child write PATH PREFIX COUNT | spin PATH | hold PATH\n");
    return 64;
}
