// A real X11 client for the window-activation tests: maps one top-level
// window whose _NET_WM_PID is this process, prints "<window id> <child pid>"
// once the window manager manages it, and lives until its standard input
// closes.
//
//   x11-window-child [dock] [child]
//     dock   the window is a panel (_NET_WM_WINDOW_TYPE_DOCK)
//     child  also start a child process (sleep) whose pid is printed
#include <xcb/xcb.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

bool listed(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list, xcb_window_t w) {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
            found = found || ids[i] == w;
        }
    }
    std::free(reply);
    return found;
}

// A top-level window owned by this process, mapped.
xcb_window_t mapOwnWindow(xcb_connection_t* c, xcb_screen_t* screen, bool dock) {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                        1, &self);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(std::strlen(host)), host);
    const xcb_atom_t type =
        atom(c, dock ? "_NET_WM_WINDOW_TYPE_DOCK" : "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                        32, 1, &type);
    xcb_map_window(c, w);
    xcb_flush(c);
    return w;
}

// Ready once the window manager lists it. A window mapped while the window
// manager was still starting may be missed: map it again.
void waitUntilManaged(xcb_connection_t* c, xcb_screen_t* screen, xcb_window_t w) {
    const xcb_atom_t clients = atom(c, "_NET_CLIENT_LIST");
    for (int tries = 1; tries <= 1000 && !listed(c, screen->root, clients, w); ++tries) {
        ::usleep(10000);
        if (tries % 100 == 0) {
            xcb_unmap_window(c, w);
            xcb_map_window(c, w);
            xcb_flush(c);
        }
    }
}

// A sleeping child that never outlives this process, whatever ends it.
pid_t startSleepingChild() {
    const pid_t childPid = ::fork();
    if (childPid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return childPid;
}

} // namespace

int main(int argc, char** argv) {
    bool dock = false;
    bool child = false;
    for (int i = 1; i < argc; ++i) {
        dock = dock || std::strcmp(argv[i], "dock") == 0;
        child = child || std::strcmp(argv[i], "child") == 0;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = mapOwnWindow(c, screen, dock);
    waitUntilManaged(c, screen, w);
    const pid_t childPid = child ? startSleepingChild() : 0;
    std::printf("%u %d\n", w, static_cast<int>(childPid));
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    if (childPid > 0) {
        ::kill(childPid, SIGKILL);
        ::waitpid(childPid, nullptr, 0);
    }
    xcb_disconnect(c);
    return 0;
}
