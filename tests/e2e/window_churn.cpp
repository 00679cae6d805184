// vantro_window_churn
//
// Shows one window of its own (marked with its process id, as GTK marks a
// program's windows) and prints that window's id in decimal, then makes and
// destroys short-lived windows on the display as fast as it can until its
// standard input closes: the windows that come and go under a tool that
// walks the display. Exits 2 when there is no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "vantro_window_churn: no X display\n");
        return 2;
    }
    Window root = DefaultRootWindow(display);
    Window shown = XCreateSimpleWindow(display, root, 0, 0, 64, 64, 0, 0, 0);
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, shown, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(display, shown);
    XSync(display, False);
    std::printf("%lu\n", static_cast<unsigned long>(shown));
    std::fflush(stdout);

    // A ring of passing windows, each destroyed a ring's turn after it was
    // made, so that some are always there to be found and then go away.
    constexpr int ring = 32;
    Window passing[ring] = {};
    pollfd input{STDIN_FILENO, POLLIN, 0};
    for (int turn = 0; poll(&input, 1, 0) == 0; turn = (turn + 1) % ring) {
        if (passing[turn] != 0) XDestroyWindow(display, passing[turn]);
        passing[turn] = XCreateSimpleWindow(display, root, 100, 100, 8, 8, 0, 0, 0);
        XMapWindow(display, passing[turn]);
        XSync(display, False);
        // About a thousand windows a second: a busy desktop's worth, so that
        // a walk of the display meets one going away often, not every time.
        usleep(1000);
    }
    XCloseDisplay(display);
    return 0;
}
