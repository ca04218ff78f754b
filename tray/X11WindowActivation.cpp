/*
 * Finds the X11 window that belongs to a process and asks the window manager to activate it, over
 * a connection of its own that closes on return. The steps are strictly ordered: connect, find the
 * screen's root window, read the client list, describe each window, let windowToBringForward
 * choose, then send the messages. In xcb a request and its reply are separate calls, so ask sends,
 * answer waits, and many queries can share one wait. A failed or missing reply becomes an empty
 * value, which callers test for.
 */
#include "tray/X11WindowActivation.hpp"

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/WindowOwner.hpp"
#include "platform/ProcessTable.hpp"

namespace hearthmill {

namespace {

// xcb allocates replies with malloc, so they have to be released with free and not delete.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, Free>;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Each call waits for the server, so atoms used in a loop are looked up before it. The 0 tells the
// server to create an unknown name, so XCB_ATOM_NONE here means that the request failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A 32-bit property as a list of values; empty when absent.
std::vector<std::uint32_t> values(const Reply<xcb_get_property_reply_t>& reply) {
    // The server answers for an absent property with format 0, so that case leaves here along with
    // failed requests.
    if (!reply || reply->format != 32) {
        return {};
    }
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length comes in bytes: 12 bytes hold 3 values.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(data, data + count);
}

// Only sends the request; the cookie must go to answer() to collect the reply. length counts
// 32-bit units, so the default of 1024 reads at most 4096 bytes and cuts off the rest.
xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                              xcb_atom_t type, std::uint32_t length = 1024) {
    return xcb_get_property(c, 0, w, property, type, 0, length);
}

// Blocks until the reply for this cookie is in. An error, such as a window closed in the meantime,
// gives a null reply.
Reply<xcb_get_property_reply_t> answer(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookie, nullptr));
}

// The event goes to the root window with the two substructure masks, which is how a window manager
// receives such requests. `window` is the subject of the message and not its destination.
void sendToRoot(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
    // Zeroed first, so the two data fields not set below go out as 0.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

std::string hostName() {
    char name[256] = {};
    // One byte is held back from the length, so the name stays terminated even when it is
    // truncated.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

// The root window of the given screen, or none.
std::optional<xcb_window_t> rootOf(xcb_connection_t* c, int screenNumber) {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    // rem counts the screens left, the current one included. With two screens, number 1 steps once
    // and leaves rem at 1; number 2 steps past the end and yields none.
    if (screens.rem == 0) {
        return std::nullopt;
    }
    return screens.data->root;
}

// The managed top-level windows, bottom to top, so the topmost of a
// process's windows wins.
std::vector<std::uint32_t> clientWindows(xcb_connection_t* c, xcb_window_t root) {
    auto clients = values(
        answer(c, ask(c, root, atom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 1 << 16)));
    // The fallback list is ordered by age, oldest first, so the newest window then comes last
    // instead of the topmost.
    if (clients.empty()) {
        clients =
            values(answer(c, ask(c, root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 1 << 16)));
    }
    return clients;
}

// A pid means this machine's process only when the client runs here.
bool runsHere(const Reply<xcb_get_property_reply_t>& machine, const std::string& here) {
    // A window that names no machine is taken to be local.
    if (!machine || machine->format != 8 || xcb_get_property_value_length(machine.get()) <= 0) {
        return true;
    }
    // The property value is counted and need not be terminated, so the length is passed along.
    // Going through c_str() below then drops anything after an embedded NUL.
    const std::string name(static_cast<const char*>(xcb_get_property_value(machine.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(machine.get())));
    return here.empty() || std::string(name.c_str()) == here;
}

// Each window's pid and kind, asked for all at once before any answer is read.
std::vector<TopLevelWindow> describeWindows(xcb_connection_t* c,
                                            const std::vector<std::uint32_t>& clients) {
    const xcb_atom_t wmPid = atom(c, "_NET_WM_PID");
    const xcb_atom_t windowType = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t desktopType = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    const std::string here = hostName();
    struct Pending {
        xcb_get_property_cookie_t pid, type, machine;
    };
    std::vector<Pending> pending;
    pending.reserve(clients.size());
    // With 50 windows, 150 requests leave before the first wait. Waiting on each in turn would
    // cost 150 round trips.
    for (xcb_window_t w : clients) {
        pending.push_back({ask(c, w, wmPid, XCB_ATOM_CARDINAL, 1),
                           ask(c, w, windowType, XCB_ATOM_ATOM),
                           ask(c, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 64)});
    }
    std::vector<TopLevelWindow> windows;
    windows.reserve(clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i) {
        TopLevelWindow window;
        window.id = clients[i];
        // All three replies are collected for each window, even when the pid turns out to be
        // unusable; a reply nobody fetches stays queued in the connection.
        const auto pids = values(answer(c, pending[i].pid));
        const bool local = runsHere(answer(c, pending[i].machine), here);
        // A value above 0x7fffffff would turn negative in the signed pid. A window without a
        // usable pid is still listed, so the result matches clients one to one.
        if (!pids.empty() && local && pids.front() > 0 && pids.front() <= 0x7fffffff) {
            window.pid = static_cast<std::int32_t>(pids.front());
        }
        // A window may list several types; one dock or desktop entry among them is enough.
        for (std::uint32_t type : values(answer(c, pending[i].type))) {
            if (type == dock || type == desktopType) {
                window.dockOrDesktop = true;
            }
        }
        windows.push_back(window);
    }
    return windows;
}

// Switches to the window's desktop and asks the window manager to activate it.
void activate(xcb_connection_t* c, xcb_window_t root, xcb_window_t chosen) {
    const auto onDesktop =
        values(answer(c, ask(c, chosen, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 1)));
    // 0xFFFFFFFF: shown on every desktop.
    if (!onDesktop.empty() && onDesktop.front() != 0xFFFFFFFFu) {
        // Sent before the activation, and X keeps the order of requests, so the desktop switch
        // reaches the window manager first. A window that reports no desktop skips it.
        sendToRoot(c, root, root, atom(c, "_NET_CURRENT_DESKTOP"), onDesktop.front(),
                   XCB_CURRENT_TIME, 0);
    }
    // Source 2: a pager acting for the user, which focus-stealing
    // prevention lets through.
    sendToRoot(c, root, chosen, atom(c, "_NET_ACTIVE_WINDOW"), 2, XCB_CURRENT_TIME, 0);
    // Make sure the requests left before the connection closes.
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

// True means the requests were sent, not that the window manager followed them: nothing here
// checks the outcome.
bool bringForwardOnX11(std::int32_t pid, const char* display) {
    if (pid <= 0) {
        return false;
    }
    // Only a null argument falls back to the environment, where an empty value counts as unset.
    if (display == nullptr) {
        display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            return false;
        }
    }
    int screenNumber = 0;
    // xcb_connect returns a connection object even on failure, so success is tested with
    // xcb_connection_has_error and not against null. That object must be disconnected too, which
    // the deleter does on each return path.
    std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(display, &screenNumber));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c) != 0) {
        return false;
    }
    const auto root = rootOf(c, screenNumber);
    if (!root) {
        return false;
    }
    const auto clients = clientWindows(c, *root);
    if (clients.empty()) {
        return false;
    }
    const char* sessionManager = std::getenv("SESSION_MANAGER");
    const auto chosen =
        windowToBringForward(pid, describeWindows(c, clients), platform::readProcessTable(),
                             sessionManager ? sessionManagerPid(sessionManager) : std::nullopt);
    if (!chosen) {
        return false;
    }
    activate(c, *root, *chosen);
    return true;
}

} // namespace hearthmill
