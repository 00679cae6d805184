// vantro_visible_windows <pid>
//
// Prints, in decimal and one to a line, the ids of the top-level windows of a
// process that are mapped and viewable now (tests/xvfb/shown_windows.hpp says
// which those are). Exits 0, also when none is shown; 2 on a bad argument or
// no display.
#include "tests/xvfb/shown_windows.hpp"

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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
    for (Window window : vantro_xtest::shown_windows_of(display, pid)) {
        std::printf("%lu\n", static_cast<unsigned long>(window));
    }
    XCloseDisplay(display);
    return 0;
}
