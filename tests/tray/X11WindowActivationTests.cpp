// Bringing an agent's window forward on a real X server (Xvfb) managed by a
// real window manager (openbox), with real client processes.
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TemporaryFolder.hpp"
#include "tray/X11WindowActivation.hpp"

// Runs bringForwardOnX11 against a private Xvfb display managed by openbox, and reads the outcome
// back from window properties over a separate xcb connection. The fixture starts the server,
// learns its display number through a pipe, connects, then starts the window manager and waits
// until it has announced itself. Tests open helper processes that print their window id, pass a
// pid to the function under test and poll until the expected window is active. Child wraps a
// spawned process and its pipes, and is a plain value with no destructor, so whoever holds it has
// to stop it. Teardown ends the clients first and the server last.
extern char** environ;

namespace hearthmill {
namespace {

// Walks PATH by colon positions. With "/usr/bin:/bin" the first pass takes characters 0 to 8, the
// next starts at 9 and ends at 13, and start then becomes 14, past the size, which ends the loop.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto end = rest.find(':', start);
        end = end == std::string::npos ? rest.size() : end;
        if (::access((rest.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// What a child's home is named by; openbox writes its log under it.
bool namesTheHome(const char* entry) {
    // The "=" is part of each name, so a variable that merely begins with HOME does not match.
    for (const char* name :
         {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME=", "XDG_STATE_HOME="}) {
        if (std::strncmp(entry, name, std::strlen(name)) == 0) {
            return true;
        }
    }
    return false;
}

// A child process with DISPLAY set and `home` as its home (never the
// user's); its standard output and input are pipes.
struct Child {
    // Copies share the same pid and descriptors, so only one copy may be stopped.
    pid_t pid = -1;
    int out = -1; // its standard output, to read
    int in = -1;  // its standard input; closing it ends an x11-window-child

    // If the spawn itself fails, pid is -1 but the pipe ends are still returned, so stop() can
    // close them.
    static Child start(const std::vector<std::string>& argv, const std::string& display,
                       const std::string& home, int extraFd = -1) {
        int outPipe[2];
        int inPipe[2];
        // Close-on-exec keeps these ends out of children started later. If one of them inherited
        // the write end of another's input, closing `in` here would no longer give that child an
        // end of file. The dup2 actions below produce descriptors 0 and 1 without the flag, so the
        // child itself keeps them.
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) {
            return {};
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        if (extraFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
        }
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            // The inherited values are dropped before the new ones are added, so the child doesn't
            // see two entries of one name.
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && !namesTheHome(*e)) {
                env.emplace_back(*e);
            }
        }
        env.push_back("DISPLAY=" + display);
        env.push_back("HOME=" + home);
        env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
        env.push_back("XDG_CACHE_HOME=" + home + "/.cache");
        env.push_back("XDG_DATA_HOME=" + home + "/.local/share");
        env.push_back("XDG_STATE_HOME=" + home + "/.local/state");
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        // Pointers are taken only once env is complete, because a further push_back could move the
        // strings they point to.
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        Child child;
        // posix_spawnp returns the error number directly, and the pid is unspecified on failure,
        // hence the reset to -1.
        if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            child.pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(outPipe[1]);
        ::close(inPipe[0]);
        child.out = outPipe[0];
        child.in = inPipe[1];
        return child;
    }

    // One line of its output, waiting up to 10 s.
    std::string line() const {
        std::string text;
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        ::fcntl(out, F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < stop) {
            char c;
            // Reads one byte at a time so that nothing after the newline is consumed. End of file
            // or the deadline returns whatever has arrived so far, possibly an empty string.
            const ssize_t n = ::read(out, &c, 1);
            if (n == 1) {
                if (c == '\n') {
                    return text;
                }
                text += c;
            } else if (n == 0) {
                return text;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return text;
    }

    void stop() {
        if (in >= 0) {
            ::close(in);
            in = -1;
        }
        if (pid > 0) {
            // A window child ends by itself once its input closes.
            bool exited = false;
            // Up to 100 checks 10 ms apart, so about one second before SIGTERM. A process that
            // ignores its input, such as sleep, uses up the whole wait.
            for (int i = 0; i < 100 && !exited; ++i) {
                exited = ::waitpid(pid, nullptr, WNOHANG) == pid;
                if (!exited) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            if (!exited) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
            // Resetting the pid and both descriptors makes a second stop() do nothing, rather than
            // wait on or close something that has since been reused.
            pid = -1;
        }
        if (out >= 0) {
            ::close(out);
            out = -1;
        }
    }
};

// A window of x11-window-child: its id, and the pid of its process and child.
struct Client {
    // For a client opened through a shell, this is the shell's pid, not that of the window's
    // owner.
    Child process;
    xcb_window_t window = 0;
    pid_t childPid = 0;
};

class X11WindowActivation : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox"}) {
            // A skip returns from SetUp at once but TearDown still runs, so the members' initial
            // values have to be ones it can handle.
            if (!onPath(program)) {
                GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
            }
        }
        int displayPipe[2];
        ASSERT_EQ(::pipe(displayPipe), 0);
        // Xvfb picks a free display number itself and writes it to descriptor 3, which
        // Child::start makes from the pipe's write end. A line of "99" becomes the display ":99".
        server_ = Child::start(
            {"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, "",
            home_.path().string(), displayPipe[1]);
        ::close(displayPipe[1]);
        ASSERT_GT(server_.pid, 0);
        // Borrows line() for its timeout. It has no process, and its descriptor is closed by hand
        // below.
        Child reader{-1, displayPipe[0], -1};
        const std::string number = reader.line();
        ::close(displayPipe[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;
        connection_ = xcb_connect(display_.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection_), 0);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        windowManager_ = Child::start({"openbox", "--sm-disable"}, display_, home_.path().string());
        // The property on the root window is the sign that the window manager is running. Opening
        // clients earlier could leave them unmanaged.
        ASSERT_TRUE(eventually([&] {
            return property(root_, "_NET_NUMBER_OF_DESKTOPS").has_value();
        })) << "openbox did not start";
    }

    void TearDown() override {
        // Clients go while the window manager and server still run. The server is last because the
        // others are connected to it.
        for (auto& c : clients_) {
            c.process.stop();
        }
        windowManager_.stop();
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
        }
        server_.stop();
    }

    // The reference points into clients_, and the next open() may move the elements, so the tests
    // keep copies. `via` is only checked for being non-empty; its text is not used.
    Client& open(const std::vector<std::string>& options = {}, const std::string& via = {}) {
        std::vector<std::string> argv;
        if (!via.empty()) {
            // Through a shell that stays the helper's parent.
            std::string command = std::string(X11_WINDOW_CHILD);
            for (const auto& o : options) {
                command += " " + o;
            }
            // The trailing ":" gives the shell something left to do, so it can't replace itself
            // with the helper and stays as its parent. Options are joined unquoted, so they must
            // be plain words.
            argv = {"/bin/sh", "-c", command + "; :"};
        } else {
            argv = {X11_WINDOW_CHILD};
            argv.insert(argv.end(), options.begin(), options.end());
        }
        Client client;
        client.process = Child::start(argv, display_, home_.path().string());
        const std::string line = client.process.line();
        unsigned window = 0;
        int child = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%u %d", &window, &child), 2) << line;
        client.window = window;
        client.childPid = child;
        clients_.push_back(client);
        return clients_.back();
    }

    // Gives the first 32-bit value of a property, or nullopt if the window is gone, the property
    // is missing or its format is not 32. The request asks for one 32-bit unit, while the reply's
    // length is counted in bytes, hence the 4.
    std::optional<std::uint32_t> property(xcb_window_t w, const char* name) {
        auto* a = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = a ? a->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(a);
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, w, atom, XCB_ATOM_ANY, 0, 1), nullptr);
        std::optional<std::uint32_t> value;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
            value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        }
        std::free(reply);
        return value;
    }

    std::optional<std::uint32_t> activeWindow() { return property(root_, "_NET_ACTIVE_WINDOW"); }

    void sendToRoot(const char* type, std::uint32_t window, std::uint32_t d0) {
        auto* a = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(type)), type),
            nullptr);
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = a ? a->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(a);
        event.data.data32[0] = d0;
        // Requests to a window manager go to the root window with the substructure masks, which is
        // how the client holding the redirect receives them.
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        // xcb queues requests, so without the flush the event could stay in the buffer.
        xcb_flush(connection_);
    }

    static bool eventually(const std::function<bool()>& condition) {
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < stop) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One last check, in case the condition came true during the final sleep.
        return condition();
    }

    bool becomesActive(xcb_window_t w) {
        const bool active = eventually([&] { return activeWindow() == w; });
        if (!active) {
            ADD_FAILURE() << "window " << w << " is not active; " << activeWindow().value_or(0)
                          << " is";
        }
        return active;
    }

    // Outlives every child (declared first).
    testing::TemporaryFolder home_;
    std::string display_;
    Child server_;
    Child windowManager_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::vector<Client> clients_;
};

// Another window becomes active between the two checks of the first one, so its second success
// can't be left over from the earlier call.
TEST_F(X11WindowActivation, ActivatesTheWindowOfTheProcessOfADescendantOrOfAnAncestor) {
    const Client first = open({"child"});
    const Client second = open();
    const Client wrapped = open({}, "shell");

    // The process's own window.
    EXPECT_TRUE(bringForwardOnX11(first.process.pid, display_.c_str()));
    EXPECT_TRUE(becomesActive(first.window));
    EXPECT_TRUE(bringForwardOnX11(second.process.pid, display_.c_str()));
    EXPECT_TRUE(becomesActive(second.window));
    // A shell whose child owns the window.
    EXPECT_TRUE(bringForwardOnX11(wrapped.process.pid, display_.c_str()));
    EXPECT_TRUE(becomesActive(wrapped.window));
    // A process without a window, whose parent has one.
    ASSERT_GT(first.childPid, 0);
    EXPECT_TRUE(bringForwardOnX11(first.childPid, display_.c_str()));
    EXPECT_TRUE(becomesActive(first.window));
}

TEST_F(X11WindowActivation, SwitchesToTheDesktopTheWindowIsOn) {
    const Client client = open();
    // Waits until the window has been placed on desktop 0. Switching sooner could let it be placed
    // on desktop 1, leaving nothing to switch back to.
    ASSERT_TRUE(eventually([&] { return property(client.window, "_NET_WM_DESKTOP") == 0u; }));
    sendToRoot("_NET_CURRENT_DESKTOP", root_, 1);
    ASSERT_TRUE(eventually([&] { return property(root_, "_NET_CURRENT_DESKTOP") == 1u; }))
        << "the window manager has a single desktop";

    EXPECT_TRUE(bringForwardOnX11(client.process.pid, display_.c_str()));
    EXPECT_TRUE(eventually([&] { return property(root_, "_NET_CURRENT_DESKTOP") == 0u; }));
    EXPECT_TRUE(becomesActive(client.window));
}

TEST_F(X11WindowActivation, NothingToActivateGivesFalse) {
    const Client normal = open();
    const Client panel = open({"dock"});
    // Gives a known active window, which the check after the refused calls expects to find
    // unchanged.
    ASSERT_TRUE(bringForwardOnX11(normal.process.pid, display_.c_str()));
    ASSERT_TRUE(becomesActive(normal.window));

    // A panel is never the agent's window.
    EXPECT_FALSE(bringForwardOnX11(panel.process.pid, display_.c_str()));
    // A process with no window anywhere near it.
    Child sleeper = Child::start({"sleep", "600"}, display_, home_.path().string());
    // The sleeper's parent is this test process, whose other children do own windows, so false
    // here also means that a sibling's window is not accepted.
    EXPECT_FALSE(bringForwardOnX11(sleeper.pid, display_.c_str()));
    // It is not in clients_, so TearDown would not end it.
    sleeper.stop();
    EXPECT_FALSE(bringForwardOnX11(0, display_.c_str()));
    EXPECT_FALSE(bringForwardOnX11(-5, display_.c_str()));
    EXPECT_EQ(activeWindow(), normal.window);

    // No X server to talk to (a Wayland session without one).
    EXPECT_FALSE(bringForwardOnX11(normal.process.pid, ":9999"));
    const char* old = std::getenv("DISPLAY");
    // Copied before unsetenv, since getenv's pointer need not stay valid after the environment
    // changes.
    const std::string saved = old ? old : "";
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(bringForwardOnX11(normal.process.pid));
    // Restored only if it was set, because an empty DISPLAY is not the same as none.
    if (old) {
        ::setenv("DISPLAY", saved.c_str(), 1);
    }
}

} // namespace
} // namespace hearthmill
