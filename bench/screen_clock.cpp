// A screen clock for the recording benchmark: a full-screen picture that moves
// at a fixed rate and carries the number of the screen frame it shows, so that
// each decoded frame of a recording tells which screen frame it caught.
//
// Usage: bench_screen_clock LOG [--rate HZ] [--still] [--strip-y Y]
//
// Each screen frame n shows a textured picture scrolled up by 4 * n pixels and,
// in a strip of its own at Y (default: 160 pixels above the bottom), n as
// CLOCK_BITS black and white blocks, least significant bit first, with the
// inverse of each block beneath it, so a reader compares the two blocks of a
// bit instead of guessing a threshold. A frame is drawn while the server is
// grabbed, so that no other client sees half of one. LOG gets "n seconds" for
// each frame, on CLOCK_MONOTONIC, once the X server has drawn it.
// --still draws frame 0 once and leaves the screen as it is.
// Runs until SIGINT or SIGTERM.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int CLOCK_BITS = 20;
constexpr int BLOCK = 40;       // side of one bit's block, in pixels
constexpr int STRIP_X = 40;     // left edge of the first block
constexpr int SCROLL_STEP = 4;  // pixels the picture moves per screen frame
constexpr int PERIOD = 512;     // the texture repeats every PERIOD rows

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A texture with the detail of an ordinary desktop: soft gradients, pages of
// "text" (words as dark bars on light panels, lines 18 pixels apart) and a few
// saturated shapes. It is periodic in y with PERIOD, so scrolling it never
// shows a seam.
uint32_t TexturePixel(int x, int y) {
    const int py = y % PERIOD;
    const int column = x / 320, band = py / 128;
    uint32_t r = 40 + (x * 160) / 1920, g = 60 + (py * 150) / PERIOD, b = 200 - (x * 120) / 1920;
    if ((column + band) % 3 != 0) {
        r = g = b = 240;
        const int line = py / 18, inLine = py % 18, inColumn = x % 320;
        if (inLine >= 5 && inLine < 13 && inColumn >= 24 && inColumn < 296) {
            // Words of 2 to 9 letters, 7 pixels a letter, one letter apart.
            uint32_t hash = static_cast<uint32_t>(line * 7919 + column * 104729);
            int at = 24;
            while (at < 296) {
                hash = hash * 1103515245u + 12345u;
                const int letters = 2 + static_cast<int>((hash >> 16) % 8);
                if (inColumn >= at && inColumn < at + letters * 7) {
                    r = g = b = 50;
                    if ((column + band) % 3 == 2) r = g = 40, b = 150;  // links on every other panel
                    break;
                }
                at += (letters + 1) * 7;
            }
        }
    }
    // Saturated discs, one per 256 x 256 tile.
    const int cx = (x / 256) * 256 + 128, cy = (py / 256) * 256 + 128;
    const int dx = x - cx, dy = py - cy;
    if (dx * dx + dy * dy < 40 * 40) {
        r = (x / 256) % 2 ? 230 : 30;
        g = (py / 256) % 2 ? 200 : 40;
        b = 60;
    }
    return (r << 16) | (g << 8) | b;
}

Pixmap MakeTexture(Display* dpy, Window root, GC gc, int width, int height, int depth, Visual* visual) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = TexturePixel(x, y);
    XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), width, height,
                                 32, width * 4);
    Pixmap pixmap = XCreatePixmap(dpy, root, width, height, depth);
    XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, width, height);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XSync(dpy, False);
    return pixmap;
}

void DrawFrame(Display* dpy, Window win, GC gc, GC black, GC white, Pixmap texture, int width, int height, int stripY,
               unsigned long n) {
    XRectangle ones[2 * CLOCK_BITS], zeros[2 * CLOCK_BITS];
    int nOnes = 0, nZeros = 0;
    for (int bit = 0; bit < CLOCK_BITS; ++bit) {
        const short x = static_cast<short>(STRIP_X + bit * BLOCK);
        const XRectangle top = {x, static_cast<short>(stripY), BLOCK, BLOCK};
        const XRectangle under = {x, static_cast<short>(stripY + BLOCK), BLOCK, BLOCK};
        if ((n >> bit) & 1) {
            ones[nOnes++] = top;
            zeros[nZeros++] = under;
        } else {
            zeros[nZeros++] = top;
            ones[nOnes++] = under;
        }
    }
    const int scroll = static_cast<int>((n * SCROLL_STEP) % PERIOD);
    XGrabServer(dpy);
    XCopyArea(dpy, texture, win, gc, 0, scroll, width, height, 0, 0);
    XFillRectangles(dpy, win, white, ones, nOnes);
    XFillRectangles(dpy, win, black, zeros, nZeros);
    XUngrabServer(dpy);
    XSync(dpy, False);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LOG [--rate HZ] [--still] [--strip-y Y]\n", argv[0]);
        return 2;
    }
    const char* logPath = argv[1];
    double rate = 60.0;
    bool still = false;
    int stripY = -1;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--still") {
            still = true;
        } else if (arg == "--rate" && i + 1 < argc) {
            rate = std::atof(argv[++i]);
        } else if (arg == "--strip-y" && i + 1 < argc) {
            stripY = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "bench_screen_clock: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (!(rate > 0)) {
        std::fprintf(stderr, "bench_screen_clock: the rate must be positive\n");
        return 2;
    }

    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "bench_screen_clock: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    const int width = DisplayWidth(dpy, screen), height = DisplayHeight(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    if (depth != 24 && depth != 32) {
        std::fprintf(stderr, "bench_screen_clock: needs a 24-bit screen, found depth %d\n", depth);
        return 1;
    }
    if (stripY < 0) stripY = height - 160;
    if (stripY + 2 * BLOCK > height || STRIP_X + CLOCK_BITS * BLOCK > width) {
        std::fprintf(stderr, "bench_screen_clock: the clock strip does not fit on the screen\n");
        return 1;
    }
    const Window root = RootWindow(dpy, screen);

    // A desktop window: the window manager keeps it below every other window,
    // undecorated, where it asks to be.
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = BlackPixel(dpy, screen);
    const Window win = XCreateWindow(dpy, root, 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixel, &attributes);
    const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(dpy, win, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
    XSizeHints hints = {};
    hints.flags = USPosition | USSize;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(dpy, win, &hints);
    XStoreName(dpy, win, "screen clock");
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    XGCValues values = {};
    values.foreground = BlackPixel(dpy, screen);
    GC black = XCreateGC(dpy, win, GCForeground, &values);
    values.foreground = WhitePixel(dpy, screen);
    GC white = XCreateGC(dpy, win, GCForeground, &values);
    const Pixmap texture = MakeTexture(dpy, root, gc, width, height + PERIOD, depth, DefaultVisual(dpy, screen));
    XMapWindow(dpy, win);
    // Drawing starts once the window is on the screen.
    XSelectInput(dpy, win, ExposureMask);
    XSync(dpy, False);
    for (XEvent event; !XCheckTypedWindowEvent(dpy, win, Expose, &event);) {
        XWindowAttributes seen;
        XGetWindowAttributes(dpy, win, &seen);
        if (seen.map_state == IsViewable) break;
        timespec wait = {0, 10000000};
        nanosleep(&wait, nullptr);
    }

    FILE* log = std::fopen(logPath, "w");
    if (!log) {
        std::fprintf(stderr, "bench_screen_clock: cannot write %s: %s\n", logPath, std::strerror(errno));
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Frames keep to a fixed schedule; a frame whose time has passed is drawn
    // late, and the log says when it really showed.
    const long periodNs = static_cast<long>(1e9 / rate);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (unsigned long n = 0; !g_stop; ++n) {
        DrawFrame(dpy, win, gc, black, white, texture, width, height, stripY, n);
        std::fprintf(log, "%lu %.6f\n", n, Now());
        if (n == 0) std::fflush(log);
        if (still) {
            while (!g_stop) pause();
            break;
        }
        next.tv_nsec += periodNs;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        // After a stall the schedule starts again from now instead of drawing
        // the missed frames in a burst.
        const double due = next.tv_sec + next.tv_nsec / 1e9;
        if (Now() > due + 1.0 / rate) clock_gettime(CLOCK_MONOTONIC, &next);
        while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {}
    }
    std::fclose(log);
    XFreePixmap(dpy, texture);
    XFreeGC(dpy, white);
    XFreeGC(dpy, black);
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return 0;
}
