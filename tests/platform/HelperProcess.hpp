/*
 * Starts a program with posix_spawn and talks to it over two pipes. A test reads what the child
 * prints, closes the input to signal the end, and takes the exit code from wait. The destructor
 * does the same for a child not yet waited for, so it blocks until that child ends.
 */
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace hearthmill::testing {

// A helper program run as a second process, with its standard input and
// output on pipes.
struct HelperProcess {
    pid_t pid = -1;
    int in = -1;
    int out = -1;

    HelperProcess(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the pipe ends out of the child; the dup2 copies at 0 and 1 lose the
        // flag and survive. A child that inherited toChild[1] would never see its own input end.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
    }
    ~HelperProcess() {
        // Must precede the wait: a child reading until end of file would otherwise never exit.
        closeInput();
        if (out >= 0) {
            ::close(out);
        }
        if (pid > 0) {
            wait();
        }
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Reads single bytes so that nothing past the newline is taken from a later read.
    std::string readLine() {
        std::string line;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    std::string readAll() {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out, buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }
    void closeInput() {
        if (in >= 0) {
            ::close(in);
            in = -1;
        }
    }
    // Gives -1 when a signal ended the child. Clearing pid keeps the destructor from waiting
    // twice.
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

} // namespace hearthmill::testing
