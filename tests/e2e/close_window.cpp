// vantro_close_window <window id>
//
// Asks an X window to close as a window manager does when its close button is
// pressed: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, sent to
// the window itself. The window id is decimal or 0x-prefixed hexadecimal (as
// xdotool and xwininfo print it). Exits 0 once the message is delivered to the
// X server; 1 when the window does not exist or does not take
// WM_DELETE_WINDOW (a window manager would kill its client then; this tool
// never does); 2 on a bad argument or no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool x_error_seen = false;

int remember_error(Display*, XErrorEvent*) {
    x_error_seen = true;
    return 0;
}

bool takes_delete_window(Display* display, Window window, Atom delete_window) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &protocols, &count) == 0) return false;
    bool found = false;
    for (int i = 0; i < count; ++i) found = found || protocols[i] == delete_window;
    XFree(protocols);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantro_close_window <window id>\n");
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long id = std::strtoul(argv[1], &end, 0);
    if (errno != 0 || end == argv[1] || *end != '\0' || id == 0) {
        std::fprintf(stderr, "vantro_close_window: not a window id: %s\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "vantro_close_window: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(remember_error);
    auto window = static_cast<Window>(id);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    bool takes = takes_delete_window(display, window, delete_window);
    XSync(display, False);
    if (x_error_seen || !takes) {
        std::fprintf(stderr, "vantro_close_window: window %s %s\n", argv[1],
                     x_error_seen ? "does not exist" : "does not take WM_DELETE_WINDOW");
        XCloseDisplay(display);
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    if (x_error_seen) {
        std::fprintf(stderr, "vantro_close_window: window %s went away before the message\n", argv[1]);
        return 1;
    }
    return 0;
}
