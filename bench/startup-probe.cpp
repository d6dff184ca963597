// startup-probe PROGRAM [ARG...]: the time from PROGRAM's exec to its window's first paint, seen
// from outside it through the X server alone.
//
// It watches the root window for a top-level window being mapped, starts PROGRAM, and from the
// map on takes the window's pixels each time the X server reports that something was drawn in
// it (the DAMAGE extension): the first paint is the first report after which the pixels are not
// all the same colour. Until the program paints, a window shows one colour (its background, or
// the root's behind it: start the X server with a plain root, Xvfb -br). Reports, not polling:
// the probe takes none of the X server's time while the program starts. Prints
// "map MS paint MS cpu MS": the map and the paint from the exec, and the processor time the
// program used, in milliseconds; it ends the program once painted.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kTimeoutMs = 30000;

double NowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A window that goes away between its map and a read makes XGetImage fail with BadMatch or
// BadWindow; such a read counts as "not painted yet" and the program's end is caught apart.
int IgnoreXError(Display *, XErrorEvent *) { return 0; }

bool AllOneColour(const XImage *image)
{
    if (image->bits_per_pixel != 32) {
        const unsigned long first = XGetPixel(const_cast<XImage *>(image), 0, 0);
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                if (XGetPixel(const_cast<XImage *>(image), x, y) != first)
                    return false;
        return true;
    }
    // The byte above a 24-bit depth is padding, whatever it holds.
    const std::uint32_t mask = image->depth >= 32 ? 0xffffffffu : (1u << image->depth) - 1;
    std::uint32_t first = 0;
    std::memcpy(&first, image->data, sizeof first);
    first &= mask;
    for (int y = 0; y < image->height; ++y) {
        const char *row = image->data + std::ptrdiff_t(y) * image->bytes_per_line;
        for (int x = 0; x < image->width; ++x) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, row + std::ptrdiff_t(x) * 4, sizeof pixel);
            if ((pixel & mask) != first)
                return false;
        }
    }
    return true;
}

// Whether the window's pixels are no longer all one colour.
bool Painted(Display *display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0
        || attributes.height <= 0)
        return false;
    XImage *image = XGetImage(display, window, 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    const bool blank = AllOneColour(image);
    XDestroyImage(image);
    return !blank;
}

// Until the X server sends something, or 10 ms, so that a program that ends is seen to.
void WaitForEvents(Display *display)
{
    XFlush(display);
    const int fd = ConnectionNumber(display);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval wait{0, 10'000};
    (void)select(fd + 1, &readable, nullptr, nullptr, &wait);
}

// Starts argv with a timestamp taken in the child just before its exec, so that the fork's
// cost is no part of the figure. Returns the child's pid, or -1.
pid_t Start(char **argv, double *execMs)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const double t = NowMs();
        (void)!write(fds[1], &t, sizeof t);
        execvp(argv[0], argv);
        std::perror(argv[0]);
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0 || read(fds[0], execMs, sizeof *execMs) != sizeof *execMs) {
        close(fds[0]);
        return -1;
    }
    close(fds[0]);
    return pid;
}

bool Exited(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Ends the program; returns the processor time it had used, in milliseconds (the little it
// spends between its first paint and its end included).
double Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    const double deadline = NowMs() + 5000;
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (NowMs() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        usleep(1000);
    }
    const auto ms
        = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup-probe PROGRAM [ARG...]\n");
        return 2;
    }
    // A server that has just let the last program go may refuse a connection for a moment.
    Display *display = nullptr;
    for (int attempt = 0; !display && attempt < 50; ++attempt) {
        display = XOpenDisplay(nullptr);
        if (!display)
            usleep(20'000);
    }
    if (!display) {
        std::fprintf(stderr, "startup-probe: cannot open the display\n");
        return 1;
    }
    int damageEvent = 0;
    int damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "startup-probe: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(IgnoreXError);
    const Window root = DefaultRootWindow(display);
    // Selected and acknowledged by the server before the program starts: no map can come
    // before the watch.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    double execMs = 0;
    const pid_t pid = Start(argv + 1, &execMs);
    if (pid < 0) {
        std::perror("startup-probe");
        return 1;
    }

    Window window = 0;
    double mapMs = 0;
    while (window == 0) {
        while (window == 0 && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Menus and tooltips are override-redirect; the main window is not.
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                mapMs = NowMs();
                window = event.xmap.window;
            }
        }
        if (window != 0)
            break;
        if (Exited(pid) || NowMs() - execMs > kTimeoutMs) {
            std::fprintf(stderr, "startup-probe: %s mapped no window\n", argv[1]);
            Stop(pid);
            return 1;
        }
        WaitForEvents(display);
    }

    // Made after the map, so a paint may already have come: the first look is right away.
    // Each report is taken back before the pixels are read, so that a paint after the read
    // reports again.
    const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    double paintMs = 0;
    bool reported = true;
    for (;;) {
        if (reported) {
            const double seen = NowMs();
            XDamageSubtract(display, damage, None, None);
            if (Painted(display, window)) {
                paintMs = seen;
                break;
            }
            reported = false;
        }
        while (!reported && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            reported = event.type == damageEvent + XDamageNotify;
        }
        if (reported)
            continue;
        if (Exited(pid) || NowMs() - execMs > kTimeoutMs) {
            std::fprintf(stderr, "startup-probe: %s never painted its window\n", argv[1]);
            Stop(pid);
            return 1;
        }
        WaitForEvents(display);
    }

    const double cpuMs = Stop(pid);
    XCloseDisplay(display);
    std::printf("map %.2f paint %.2f cpu %.2f\n", mapMs - execMs, paintMs - execMs, cpuMs);
    return 0;
}
