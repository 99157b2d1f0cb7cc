// A screen clock for the recording benchmark: a full-screen picture that moves
// at a fixed rate and carries the number of the screen frame it shows, so that
// each decoded frame of a recording tells which screen frame it caught.
//
// Usage: bench_screen_clock LOG [--rate HZ] [--still | --typing | --still-then-word] [--strip-y Y]
//        bench_screen_clock --render moving|typing|still-then-word [--size WxH] [--strip-y Y]
//
// Each screen frame n shows a textured picture scrolled up by 4 * n pixels and,
// in a strip of its own at Y (default: 160 pixels above the bottom), n as
// CLOCK_BITS black and white blocks, least significant bit first, with the
// inverse of each block beneath it, so a reader compares the two blocks of a
// bit instead of guessing a threshold. A frame is drawn while the server is
// grabbed, so that no other client sees half of one. LOG gets "n seconds" for
// each frame, on CLOCK_MONOTONIC, once the X server has drawn it.
// --still draws frame 0 once and leaves the screen as it is.
// --typing keeps the picture still and types into a window on it: a
// character every 4 screen frames (15 a second at 60 Hz), a caret that blinks
// every 30 frames; only what changed is drawn again. The blocks still count.
// --still-then-word shows the same window, empty and without a caret, at
// frame 0 and leaves the screen as it is until SIGUSR1; then it types one word
// of WORD_LETTERS letters on the window's first line, a letter every 4 screen
// frames, as frames 1 to WORD_LETTERS (the blocks count them, the log has
// their times), and leaves the screen as it is again. A later SIGUSR1 does
// nothing.
// Runs until SIGINT or SIGTERM.
//
// --render draws no window: it reads frame numbers from standard input, one a
// line, and writes each frame of that scene as the screen shows it, RGB24 rows
// top first, to standard output (for measuring a recording's picture against
// the screen it caught).
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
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

// The window typed into, in screen pixels, and its text: cells of CELL_W x
// CELL_H from (TEXT_X, TEXT_Y) inside it.
constexpr int PANEL_X = 1120, PANEL_Y = 200, PANEL_W = 720, PANEL_H = 420;
constexpr int TITLE_H = 26, TEXT_X = 14, TEXT_Y = 38, CELL_W = 9, CELL_H = 18;
constexpr int COLUMNS = (PANEL_W - 2 * TEXT_X) / CELL_W;
constexpr int LINES = (PANEL_H - TEXT_Y - 10) / CELL_H;
constexpr int PAGE = COLUMNS * LINES;  // characters before the window starts a new page
constexpr int FRAMES_PER_CHAR = 4;
constexpr int CARET_FRAMES = 30;
constexpr int WORD_LETTERS = 7;  // the word that --still-then-word types

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_word = 0;

void OnSignal(int) { g_stop = 1; }
void OnWord(int) { g_word = 1; }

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

uint32_t Hash(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

struct Typed {
    long page;   // the page on the window
    int count;   // characters on it
    bool caret;  // whether the caret shows
    bool word;   // the one word of --still-then-word, no spaces in it
};

Typed TypedAt(unsigned long n) {
    const long typed = static_cast<long>(n / FRAMES_PER_CHAR);
    return {typed / PAGE, static_cast<int>(typed % PAGE), (n / CARET_FRAMES) % 2 == 0, false};
}

// --still-then-word: frame n shows the word's first n letters.
Typed WordAt(unsigned long n) {
    return {0, static_cast<int>(std::min<unsigned long>(n, WORD_LETTERS)), false, true};
}

bool IsSpace(long character) { return Hash(static_cast<uint32_t>(character) * 2654435761U + 17) % 6 == 0; }

// The character of the word's letter at: the at-th character that is no
// space, counted from an arbitrary start.
long WordLetter(int at) {
    long c = 1000;
    for (int seen = -1;; ++c)
        if (!IsSpace(c) && ++seen == at) return c;
}

// One character cell's pixel: a glyph of strokes chosen by the character's
// hash (7 x 11 pixels), or nothing for a space between words.
bool Ink(long character, int cx, int cy) {
    const uint32_t h = Hash(static_cast<uint32_t>(character) * 2654435761U + 17);
    if (IsSpace(character)) return false;
    const int gx = cx - 1, gy = cy - 4;
    if (gx < 0 || gx >= 7 || gy < 0 || gy >= 11) return false;
    const bool left = h & 2, middle = h & 4, right = h & 8, top = h & 16, centre = h & 32, bottom = h & 64;
    const bool tall = h & 128;  // an ascender
    if (gy < 3 && !tall) return false;
    return (left && gx == 0) || (middle && gx == 3) || (right && gx == 6) || (top && gy == (tall ? 0 : 3)) ||
           (centre && gy == 6) || (bottom && gy == 10) || (!(h & 126) && gy >= 7 && gx >= 2 && gx <= 4);
}

// The typed-into window at panel coordinates (px, py) on typing frame n.
uint32_t PanelPixel(const Typed& t, int px, int py) {
    if (px == 0 || py == 0 || px == PANEL_W - 1 || py == PANEL_H - 1) return 0x646464;
    if (py < TITLE_H) return (py > 8 && py < 18 && px > 12 && px < 180 && (px / 9) % 5 != 4) ? 0xe6ebf5 : 0x2d4678;
    const int tx = px - TEXT_X, ty = py - TEXT_Y;
    if (tx < 0 || ty < 0 || tx >= COLUMNS * CELL_W || ty >= LINES * CELL_H) return 0xfcfcfa;
    const int column = tx / CELL_W, line = ty / CELL_H, cx = tx % CELL_W, cy = ty % CELL_H;
    const int at = line * COLUMNS + column;
    if (t.caret && at == t.count && cx < 2 && cy >= 2 && cy < 16) return 0x000000;
    if (at < t.count && Ink(t.word ? WordLetter(at) : t.page * PAGE + at, cx, cy)) return 0x191923;
    return 0xfcfcfa;
}

// The whole screen of frame n, as the X drawing below leaves it.
struct Scene {
    bool typing = false;
    bool word = false;  // --still-then-word
    int width = 0, height = 0, stripY = 0;
    bool panel() const { return typing || word; }
    Typed typed(unsigned long n) const { return word ? WordAt(n) : TypedAt(n); }
};

void BlockRects(unsigned long n, int stripY, XRectangle* ones, int* nOnes, XRectangle* zeros, int* nZeros) {
    *nOnes = *nZeros = 0;
    for (int bit = 0; bit < CLOCK_BITS; ++bit) {
        const short x = static_cast<short>(STRIP_X + bit * BLOCK);
        const XRectangle top = {x, static_cast<short>(stripY), BLOCK, BLOCK};
        const XRectangle under = {x, static_cast<short>(stripY + BLOCK), BLOCK, BLOCK};
        if ((n >> bit) & 1) {
            ones[(*nOnes)++] = top;
            zeros[(*nZeros)++] = under;
        } else {
            zeros[(*nZeros)++] = top;
            ones[(*nOnes)++] = under;
        }
    }
}

int Scroll(const Scene& scene, unsigned long n) {
    return scene.panel() ? 0 : static_cast<int>((n * SCROLL_STEP) % PERIOD);
}

void RenderFrame(const Scene& scene, const std::vector<uint32_t>& texture, unsigned long n, std::vector<uint8_t>* rgb) {
    rgb->resize(static_cast<size_t>(scene.width) * scene.height * 3);
    const int scroll = Scroll(scene, n);
    const Typed typed = scene.typed(n);
    uint8_t* out = rgb->data();
    for (int y = 0; y < scene.height; ++y) {
        const uint32_t* row = texture.data() + static_cast<size_t>(y + scroll) * scene.width;
        for (int x = 0; x < scene.width; ++x) {
            uint32_t p = row[x];
            if (scene.panel() && x >= PANEL_X && x < PANEL_X + PANEL_W && y >= PANEL_Y && y < PANEL_Y + PANEL_H)
                p = PanelPixel(typed, x - PANEL_X, y - PANEL_Y);
            *out++ = static_cast<uint8_t>(p >> 16);
            *out++ = static_cast<uint8_t>(p >> 8);
            *out++ = static_cast<uint8_t>(p);
        }
    }
    XRectangle ones[CLOCK_BITS], zeros[CLOCK_BITS];
    int nOnes = 0, nZeros = 0;
    BlockRects(n, scene.stripY, ones, &nOnes, zeros, &nZeros);
    auto fill = [&](const XRectangle* rects, int count, uint8_t value) {
        for (int i = 0; i < count; ++i)
            for (int y = rects[i].y; y < rects[i].y + rects[i].height; ++y)
                std::memset(rgb->data() + (static_cast<size_t>(y) * scene.width + rects[i].x) * 3, value,
                            static_cast<size_t>(rects[i].width) * 3);
    };
    fill(ones, nOnes, 0xff);
    fill(zeros, nZeros, 0x00);
}

std::vector<uint32_t> TextureRows(int width, int height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = TexturePixel(x, y);
    return pixels;
}

int Render(const Scene& scene) {
    const std::vector<uint32_t> texture = TextureRows(scene.width, scene.height + PERIOD);
    std::vector<uint8_t> rgb;
    unsigned long n = 0;
    while (std::scanf("%lu", &n) == 1) {
        RenderFrame(scene, texture, n, &rgb);
        if (std::fwrite(rgb.data(), 1, rgb.size(), stdout) != rgb.size()) return 1;
        std::fflush(stdout);
    }
    return 0;
}

// Puts part of the typed-into window of frame n on the screen: panel rows
// [top, bottom).
void PutPanelRows(Display* dpy, Window win, GC gc, Visual* visual, int depth, const Typed& typed, int top, int bottom) {
    std::vector<uint32_t> pixels(static_cast<size_t>(PANEL_W) * (bottom - top));
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < PANEL_W; ++x) pixels[static_cast<size_t>(y - top) * PANEL_W + x] = PanelPixel(typed, x, y);
    XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), PANEL_W,
                                 bottom - top, 32, PANEL_W * 4);
    XPutImage(dpy, win, gc, image, 0, 0, PANEL_X, PANEL_Y + top, PANEL_W, bottom - top);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
}

Pixmap MakeTexture(Display* dpy, Window root, GC gc, int width, int height, int depth, Visual* visual) {
    std::vector<uint32_t> pixels = TextureRows(width, height);
    XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), width, height,
                                 32, width * 4);
    Pixmap pixmap = XCreatePixmap(dpy, root, width, height, depth);
    XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, width, height);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XSync(dpy, False);
    return pixmap;
}

// Whether the server asked for part of the window again since the last
// look (a window above it closed): the next frame is then drawn whole.
bool Exposed(Display* dpy, Window win) {
    bool exposed = false;
    for (XEvent event; XCheckTypedWindowEvent(dpy, win, Expose, &event);) exposed = true;
    return exposed;
}

void DrawFrame(Display* dpy, Window win, GC gc, GC black, GC white, Pixmap texture, const Scene& scene, bool whole,
               Visual* visual, int depth, unsigned long n) {
    XRectangle ones[CLOCK_BITS], zeros[CLOCK_BITS];
    int nOnes = 0, nZeros = 0;
    BlockRects(n, scene.stripY, ones, &nOnes, zeros, &nZeros);
    XGrabServer(dpy);
    if (!scene.panel()) {
        XCopyArea(dpy, texture, win, gc, 0, Scroll(scene, n), scene.width, scene.height, 0, 0);
    } else {
        const Typed now = scene.typed(n);
        if (n == 0 || whole) {
            XCopyArea(dpy, texture, win, gc, 0, 0, scene.width, scene.height, 0, 0);
            PutPanelRows(dpy, win, gc, visual, depth, now, 0, PANEL_H);
        } else {
            // The lines from the caret's last place to its new one.
            const Typed before = scene.typed(n - 1);
            if (before.page != now.page) {
                PutPanelRows(dpy, win, gc, visual, depth, now, 0, PANEL_H);
            } else if (before.count != now.count || before.caret != now.caret) {
                const int first = before.count / COLUMNS, last = std::min(now.count / COLUMNS, LINES - 1);
                PutPanelRows(dpy, win, gc, visual, depth, now, TEXT_Y + first * CELL_H,
                             TEXT_Y + (std::max(first, last) + 1) * CELL_H);
            }
        }
    }
    XFillRectangles(dpy, win, white, ones, nOnes);
    XFillRectangles(dpy, win, black, zeros, nZeros);
    XUngrabServer(dpy);
    XSync(dpy, False);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s LOG [--rate HZ] [--still | --typing | --still-then-word] [--strip-y Y]\n"
                     "       %s --render moving|typing|still-then-word [--size WxH] [--strip-y Y]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const char* logPath = argv[1];
    double rate = 60.0;
    bool still = false;
    bool render = false;
    Scene scene;
    int stripY = -1;
    int renderWidth = 1920, renderHeight = 1080;
    int first = 2;
    if (std::string(argv[1]) == "--render" && argc > 2) {
        render = true;
        scene.typing = std::string(argv[2]) == "typing";
        scene.word = std::string(argv[2]) == "still-then-word";
        if (!scene.panel() && std::string(argv[2]) != "moving") {
            std::fprintf(stderr, "bench_screen_clock: no scene %s to render\n", argv[2]);
            return 2;
        }
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--still" && !render) {
            still = true;
        } else if (arg == "--typing" && !render) {
            scene.typing = true;
        } else if (arg == "--still-then-word" && !render) {
            scene.word = true;
        } else if (arg == "--rate" && i + 1 < argc) {
            rate = std::atof(argv[++i]);
        } else if (arg == "--strip-y" && i + 1 < argc) {
            stripY = std::atoi(argv[++i]);
        } else if (arg == "--size" && render && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%dx%d", &renderWidth, &renderHeight) == 2) {
            ++i;
        } else {
            std::fprintf(stderr, "bench_screen_clock: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (!(rate > 0) || still + scene.typing + scene.word > 1) {
        std::fprintf(stderr,
                     "bench_screen_clock: the rate must be positive, and --still, --typing and --still-then-word "
                     "exclude each other\n");
        return 2;
    }
    if (render) {
        scene.width = renderWidth;
        scene.height = renderHeight;
        scene.stripY = stripY < 0 ? renderHeight - 160 : stripY;
        if (scene.width < PANEL_X + PANEL_W || scene.height < PANEL_Y + PANEL_H ||
            scene.stripY + 2 * BLOCK > scene.height || STRIP_X + CLOCK_BITS * BLOCK > scene.width) {
            std::fprintf(stderr, "bench_screen_clock: the picture does not fit in %dx%d\n", renderWidth, renderHeight);
            return 2;
        }
        return Render(scene);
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
    scene.width = width;
    scene.height = height;
    scene.stripY = stripY;
    if (stripY + 2 * BLOCK > height || STRIP_X + CLOCK_BITS * BLOCK > width ||
        (scene.panel() && (width < PANEL_X + PANEL_W || height < PANEL_Y + PANEL_H))) {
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
    struct sigaction word = {};
    word.sa_handler = OnWord;
    sigaction(SIGUSR1, &word, nullptr);

    // Frames keep to a fixed schedule; a frame whose time has passed is drawn
    // late, and the log says when it really showed.
    const long periodNs = static_cast<long>(1e9 / rate);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (unsigned long n = 0; !g_stop; ++n) {
        DrawFrame(dpy, win, gc, black, white, texture, scene, Exposed(dpy, win), DefaultVisual(dpy, screen), depth, n);
        std::fprintf(log, "%lu %.6f\n", n, Now());
        if (n == 0) std::fflush(log);
        if (still) {
            // Drawn again wherever a closed window uncovers it.
            while (!g_stop) {
                if (Exposed(dpy, win))
                    DrawFrame(dpy, win, gc, black, white, texture, scene, true, DefaultVisual(dpy, screen), depth, 0);
                timespec wait = {0, 20000000};
                nanosleep(&wait, nullptr);
            }
            break;
        }
        if (scene.word) {
            // Still until SIGUSR1, then the word's letters on the schedule
            // below, then still again.
            const bool typing = g_word && n < static_cast<unsigned long>(WORD_LETTERS);
            const bool waiting = !g_word;
            if (!typing) {
                while (!g_stop && (!waiting || !g_word)) {
                    if (Exposed(dpy, win))
                        DrawFrame(dpy, win, gc, black, white, texture, scene, true, DefaultVisual(dpy, screen), depth,
                                  n);
                    timespec wait = {0, 5000000};
                    nanosleep(&wait, nullptr);
                }
                if (g_stop) break;
                // The first letter at once.
                clock_gettime(CLOCK_MONOTONIC, &next);
                continue;
            }
            for (int i = 0; i < FRAMES_PER_CHAR; ++i) {
                next.tv_nsec += periodNs;
                while (next.tv_nsec >= 1000000000L) {
                    next.tv_nsec -= 1000000000L;
                    ++next.tv_sec;
                }
            }
            while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {}
            continue;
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
