// Starts a program and prints, in milliseconds, the time from its start to the mapping of a
// top-level window with the given title on the X display: the start-up time as a user sees it.
// Usage: dd_bench_window_wait TITLE PROGRAM [ARGUMENT...]. Ends the program afterwards.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

// Milliseconds on the monotonic clock: 2 s and 500,000 ns give 2000 + 0.5 = 2000.5.
double now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Tries _NET_WM_NAME as UTF8_STRING first, then WM_NAME of any type, and returns the first
// non-empty title read, or an empty string if neither gives one.
std::string titleOf(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (const Atom property : {netName, static_cast<Atom>(XA_WM_NAME)}) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Reads at most 1024 long units of the property; count is the number of items read, which
        // is bytes for an 8-bit string.
        if (XGetWindowProperty(display, window, property, 0, 1024, False,
                               property == netName ? utf8 : AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            std::string title(reinterpret_cast<char*>(data), count);
            XFree(data);
            if (!title.empty()) return title;
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TITLE PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const std::string title = argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    // Listen before starting, so that no mapping can come before we look.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    // The clock starts before the spawn, so the time includes the program's own launch.
    const double start = now();
    pid_t child = -1;
    // argv + 2 hands PROGRAM and its arguments on, ending at argv's terminating null.
    if (::posix_spawn(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[2]);
        return 2;
    }
    double mapped = -1;
    const int fd = ConnectionNumber(display);
    // Gives up after 60000 ms, that is 60 s.
    while (mapped < 0 && now() - start < 60000) {
        // Drains every queued event; a mapped window whose title does not match yet is passed over
        // and not looked at again.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && titleOf(display, event.xmap.window) == title) {
                mapped = now();
                break;
            }
        }
        if (mapped >= 0) break;
        int status = 0;
        // With WNOHANG, waitpid returns the child's pid only once it has ended, so a program that
        // dies at start-up fails at once rather than after 60 s.
        if (::waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "%s ended before its window appeared\n", argv[2]);
            return 1;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        // select wakes when the X connection has data or after 20 ms, whichever comes first.
        timeval wait{0, 20000};
        ::select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    ::kill(child, SIGTERM);
    // The program is ended and reaped whether or not its window appeared.
    int status = 0;
    ::waitpid(child, &status, 0);
    XCloseDisplay(display);
    if (mapped < 0) {
        std::fprintf(stderr, "no window titled %s appeared\n", title.c_str());
        return 1;
    }
    // Three decimals, as in 1234.567.
    std::printf("%.3f\n", mapped - start);
    return 0;
}
