/*
 * Spawns a program with an explicit environment, captures its standard output through a pipe, and
 * tears down its process group. The constructor fills the process id and the pipe's read end,
 * which the other methods share; a value of -1 marks either as absent. Callers usually read a
 * readiness line first, then either collect the remaining output and wait status or stop the
 * group. Every path that reaps the child also clears the id, so later calls send no signal to a
 * number the system may have reused.
 */
#pragma once

// A program that runs for the length of a test (a bus, a display server, a
// panel) in a process group of its own, its standard output on a pipe for
// reading a first line; ended with its whole group at the end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hearthmill::testing {

// Lets the shell do the lookup: `command -v` exits with 0 when it finds the name, and its output
// is thrown away.
inline bool programOnPath(const std::string& program) {
    const std::string command = "command -v '" + program + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class BackgroundProcess {
  public:
    // `env` is the child's entire environment; nothing is inherited, so variables such as HOME
    // must be passed in. A failed start does not throw: check started(). Error output is appended
    // to `errorFile`, so several programs can share one file.
    BackgroundProcess(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env,
                      const std::string& errorFile = "/dev/null") {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends close on exec, but the duplicate made as descriptor 1 does not, so the
        // program keeps just its standard output.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered like the child's own pid, which is what lets
        // `kill(-pid_, ...)` reach its helpers too.
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) {
            envText.push_back(k + "=" + v);
        }
        std::vector<std::string> argText = argv;
        std::vector<char*> args;
        for (auto& a : argText) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        // Pointers are taken only after `envText` is complete, since a further push_back could
        // move the strings and leave them dangling.
        std::vector<char*> envp;
        for (auto& e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With this process's write end closed, a read reports end of file once the last process
        // holding the pipe lets go of it.
        out_ = out[0];
    }
    ~BackgroundProcess() { stop(); }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Turns false again once the child has been reaped by running(), finish() or stop().
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // True while the program has not ended.
    bool running() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        // This wait consumes the exit status, so use finish() where the status matters.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ::kill(-pid_, SIGTERM);
            pid_ = -1;
            return false;
        }
        return true;
    }

    // The first line of its output, waiting up to `seconds`; empty when
    // none came.
    std::string line(double seconds = 20) {
        std::string text;
        // One deadline covers the whole line: with 20 seconds, a first byte after 15 leaves 5 for
        // the rest.
        const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (out_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                stop - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return {};
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            char c = 0;
            // Reading single bytes leaves everything after the newline in the pipe for the next
            // line() or finish(). If the output ends before a newline, the partial text is
            // dropped.
            if (::read(out_, &c, 1) != 1) {
                return {};
            }
            if (c == '\n') {
                return text;
            }
            text += c;
        }
        return text;
    }

    // Everything it writes until it ends, and its wait status; none when it
    // still runs after `seconds` (it is then ended).
    std::optional<std::pair<int, std::string>> finish(double seconds = 30) {
        std::string text;
        const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Output is drained before waiting, because a child blocked on a full pipe would never
        // exit. Helpers that inherited the pipe also delay its end.
        while (out_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                stop - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                this->stop();
                return std::nullopt;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                // Nothing is decided here; the check at the top of the loop handles the expired
                // deadline.
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        // A program may close its output before it exits, so the wait is polled under the same
        // deadline.
        while (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= stop) {
                this->stop();
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        // The status is raw: exit code 3 arrives as 768 and needs WEXITSTATUS.
        return std::make_pair(status, text);
    }

    // Ends the whole group: politely, then for good after `seconds`.
    void stop(double seconds = 5) {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            const auto stop =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            int status = 0;
            // Polling ends as soon as the child is reaped, so a cooperative program does not cost
            // the full `seconds`.
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= stop) {
                    ::kill(-pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // What the group left behind (bus-started helpers) goes too.
            ::kill(-pid_, SIGKILL);
            pid_ = -1;
        }
        if (out_ >= 0) {
            ::close(out_);
            // Clearing both members makes a second stop(), such as the destructor's, do nothing.
            out_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

} // namespace hearthmill::testing
