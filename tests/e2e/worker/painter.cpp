// A deterministic picture for the recording tests (see picture_layout.h):
// four coloured quadrants, a clock band across the middle and a square that
// moves along it. Runs until killed.
#include <X11/Xlib.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "picture_layout.h"

namespace {

long Tenths() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 10 + now.tv_nsec / 100000000;
}

unsigned long Pixel(picture::Rgb c) { return (unsigned long)(c.r << 16 | c.g << 8 | c.b); }

}  // namespace

int main() {
    using namespace picture;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "painter: cannot open display\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    int width = DisplayWidth(display, screen);
    int height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = Pixel(kBand);
    Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(display, window, ExposureMask);
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    Pixmap band = XCreatePixmap(display, window, width, kBandHeight, DefaultDepth(display, screen));
    auto fill = [&](Drawable d, Rgb colour, int x, int y, int w, int h) {
        XSetForeground(display, gc, Pixel(colour));
        XFillRectangle(display, d, gc, x, y, w, h);
    };
    auto drawQuadrants = [&] {
        fill(window, kTopLeft, 0, 0, width / 2, height / 2);
        fill(window, kTopRight, width / 2, 0, width - width / 2, height / 2);
        fill(window, kBottomLeft, 0, height / 2, width / 2, height - height / 2);
        fill(window, kBottomRight, width / 2, height / 2, width - width / 2, height - height / 2);
    };
    drawQuadrants();
    const int travel = width - (kBlockLeft + kClockBits * kBlockStep) - 80;
    for (long step = 0;; ++step) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose && event.xexpose.count == 0) drawQuadrants();
        }
        // Drawn off screen and shown with one request, so that a grab never
        // sees half a band.
        fill(band, kBand, 0, 0, width, kBandHeight);
        long tenths = Tenths();
        for (int bit = 0; bit < kClockBits; ++bit) {
            bool set = (tenths >> (kClockBits - 1 - bit)) & 1;
            fill(band, set ? Rgb{255, 255, 255} : Rgb{0, 0, 0}, kBlockLeft + bit * kBlockStep, kBlockTop, kBlockSide,
                 kBlockSide);
        }
        int x = kBlockLeft + kClockBits * kBlockStep + (travel > 0 ? int(step * 7 % travel) : 0);
        fill(band, Rgb{int(step * 5 & 255), 64, 255 - int(step * 5 & 255)}, x, 8, 64, 64);
        XCopyArea(display, band, window, gc, 0, 0, width, kBandHeight, 0, BandTop(height));
        XFlush(display);
        usleep(15000);
    }
}
