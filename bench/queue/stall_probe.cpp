// qlr_stall_probe PID [INTERVAL_MS [LATE_MS]]
// Measures from outside how long a Qt program's GUI thread goes without handling events: every
// INTERVAL_MS (5) it sends the program's window a _NET_WM_PING, which Qt answers from the GUI
// thread, and times each answer. Runs until SIGTERM or SIGINT, then prints one line:
//   pings N answered M longest_ms X p99_ms Y
// A ping still unanswered at the end counts with its age (a stall that is still going on). With
// LATE_MS, every answer that took at least that long is printed to stderr as it comes:
//   late AT_MS LATENCY_MS        (AT_MS: when the ping was sent, from the start of watching)
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
volatile std::sig_atomic_t stop = 0;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
}

// The mapped top-level window whose _NET_WM_PID is pid (Qt sets it), or none.
xcb_window_t window_of(xcb_connection_t* c, xcb_window_t root, xcb_atom_t pid_atom, unsigned pid) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool ours = p && xcb_get_property_value_length(p) == 4 &&
                          *static_cast<uint32_t*>(xcb_get_property_value(p)) == pid;
        std::free(p);
        if (!ours)
            continue;
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE)
            found = children[i];
        std::free(a);
    }
    std::free(tree);
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qlr_stall_probe PID [INTERVAL_MS]\n");
        return 2;
    }
    const unsigned pid = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const auto interval = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 5);
    const double late_ms = argc > 3 ? std::atof(argv[3]) : -1;
    std::signal(SIGTERM, [](int) { stop = 1; });
    std::signal(SIGINT, [](int) { stop = 1; });

    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "qlr_stall_probe: no X display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(c, "_NET_WM_PING");
    const xcb_atom_t pid_atom = atom(c, "_NET_WM_PID");

    xcb_window_t window = XCB_WINDOW_NONE;
    for (int i = 0; i < 6000 && window == XCB_WINDOW_NONE && !stop; ++i) {
        window = window_of(c, root, pid_atom, pid);
        if (window == XCB_WINDOW_NONE)
            usleep(10000);
    }
    if (window == XCB_WINDOW_NONE) {
        std::fprintf(stderr, "qlr_stall_probe: process %u shows no window\n", pid);
        return 1;
    }
    // Qt answers a ping by sending it back to the root window, to clients that watch the root
    // window's structure (or redirect its substructure, as a window manager does).
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    // Started, so the caller can begin what it measures.
    std::printf("watching 0x%x\n", window);
    std::fflush(stdout);

    const auto watching = Clock::now();
    auto stall_end = watching;
    std::map<uint32_t, Clock::time_point> waiting;
    std::vector<double> latencies;
    uint32_t sent = 0;
    auto next = Clock::now();
    const auto ms_since = [](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    };
    while (!stop) {
        if (Clock::now() >= next) {
            xcb_client_message_event_t ev{};
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = window;
            ev.type = protocols;
            ev.data.data32[0] = ping;
            ev.data.data32[1] = ++sent; // the "time stamp" comes back unchanged
            ev.data.data32[2] = window;
            xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
            xcb_flush(c);
            waiting[sent] = Clock::now();
            next += interval;
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        poll(&fd, 1, static_cast<int>(std::max<long long>(0, wait)));
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                const auto w = waiting.find(m->data.data32[1]);
                if (m->window == root && m->data.data32[0] == ping && w != waiting.end()) {
                    latencies.push_back(ms_since(w->second));
                    // One line a stall: the pings sent during it are answered with it.
                    if (late_ms >= 0 && latencies.back() >= late_ms && w->second >= stall_end) {
                        std::fprintf(stderr, "late %.0f %.1f\n",
                                     std::chrono::duration<double, std::milli>(w->second - watching).count(),
                                     latencies.back());
                        stall_end = Clock::now();
                    }
                    waiting.erase(w);
                }
            }
            std::free(e);
        }
        if (xcb_connection_has_error(c))
            break;
    }
    const std::size_t answered = latencies.size();
    for (const auto& [seq, at] : waiting)
        latencies.push_back(ms_since(at));
    std::sort(latencies.begin(), latencies.end());
    const double longest = latencies.empty() ? 0 : latencies.back();
    const double p99 = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
    std::printf("pings %u answered %zu longest_ms %.1f p99_ms %.1f\n", sent, answered, longest, p99);
    xcb_disconnect(c);
    return 0;
}
