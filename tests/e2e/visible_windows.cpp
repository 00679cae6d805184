// vantro_visible_windows <pid>
//
// Prints, in decimal and one to a line, the ids of the top-level windows of a
// process (marked with its id in _NET_WM_PID, as GTK marks them) that are
// mapped and viewable now. No window manager runs, so a program's top-level
// windows are the root window's own children. A window that goes away while
// it is looked at is one that is not shown: other programs' windows come and
// go at any time, and a walk of the display that stops at the first X error
// (as Xlib's default handler does) says nothing of the windows it did not
// reach. Exits 0, also when none is shown; 2 on a bad argument or no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool marked_with(Display* display, Window window, Atom pid_atom, unsigned long pid) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) != Success ||
        data == nullptr) {
        return false;
    }
    bool marked = type == XA_CARDINAL && format == 32 && items == 1 && *reinterpret_cast<unsigned long*>(data) == pid;
    XFree(data);
    return marked;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantro_visible_windows <pid>\n");
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long pid = std::strtoul(argv[1], &end, 10);
    if (errno != 0 || end == argv[1] || *end != '\0' || pid == 0) {
        std::fprintf(stderr, "vantro_visible_windows: not a process id: %s\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "vantro_visible_windows: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            if (marked_with(display, children[i], pid_atom, pid) && viewable(display, children[i])) {
                std::printf("%lu\n", static_cast<unsigned long>(children[i]));
            }
        }
    }
    if (children != nullptr) XFree(children);
    XCloseDisplay(display);
    return 0;
}
