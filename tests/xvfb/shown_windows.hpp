#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace vantro_xtest {

// The top-level windows of a process that are mapped and viewable now: the
// root window's children (no window manager runs under the tests) that
// carry the process's id in _NET_WM_PID, as GTK marks a program's windows.
// A window that goes away while it is looked at is one that is not shown:
// other programs' windows come and go at any time, and Xlib's default
// handler would end the caller at the first such X error, so this installs
// a handler that lets the failing call just fail.
inline std::vector<Window> shown_windows_of(Display* display, unsigned long pid) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> shown;
    if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return shown;
    for (unsigned int i = 0; i < count; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) != Success ||
            data == nullptr) {
            continue;
        }
        const bool marked =
            type == XA_CARDINAL && format == 32 && items == 1 && *reinterpret_cast<unsigned long*>(data) == pid;
        XFree(data);
        XWindowAttributes attributes{};
        if (marked && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            shown.push_back(children[i]);
        }
    }
    if (children != nullptr) XFree(children);
    return shown;
}

}  // namespace vantro_xtest
