#pragma once

// Helpers for tests that run the stand-in CLI as a real child.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace hearthmill::testing {

inline const std::string fakeCli = FAKE_HEARTHMILL;

inline nlohmann::json readJson(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return nlohmann::json::parse(s.str(), nullptr, false);
}

// True once no process (not even a zombie) has this pid, waiting up to `seconds`
// for whoever reaps it.
inline bool processGone(pid_t pid, double seconds = 2.0) {
    const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= stop) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// True once the process has died, waiting up to `seconds`. A dead process that
// is not our child may linger as a zombie until its new parent reaps it; that
// counts as dead here.
inline bool processDead(pid_t pid, double seconds = 2.0) {
    const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (!stat || close == std::string::npos || close + 2 >= text.size() ||
            text[close + 2] == 'Z' || text[close + 2] == 'X') {
            return true;
        }
        if (std::chrono::steady_clock::now() >= stop) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Descriptors this process has open now.
inline std::size_t openDescriptorCount() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace hearthmill::testing
