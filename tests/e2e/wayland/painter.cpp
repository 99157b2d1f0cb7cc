// The recording tests' picture (../worker/picture_layout.h) as a Wayland
// client: an undecorated maximised GTK window with the four coloured quadrants, the clock
// band across the middle and a square that moves along it. The compositor
// sends a cast buffer only when something changed; this keeps it changing,
// ten times a second (the clock's step), so that the test's own picture
// loads the software compositor no more than it must.
// Runs until killed.
#include <gtk/gtk.h>
#include <time.h>

#include "picture_layout.h"

namespace {

long Tenths() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 10 + now.tv_nsec / 100000000;
}

void Fill(cairo_t* cr, picture::Rgb c, int x, int y, int w, int h) {
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

long g_step = 0;

gboolean Draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    using namespace picture;
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    Fill(cr, kTopLeft, 0, 0, width / 2, height / 2);
    Fill(cr, kTopRight, width / 2, 0, width - width / 2, height / 2);
    Fill(cr, kBottomLeft, 0, height / 2, width / 2, height - height / 2);
    Fill(cr, kBottomRight, width / 2, height / 2, width - width / 2, height - height / 2);
    int top = BandTop(height);
    Fill(cr, kBand, 0, top, width, kBandHeight);
    long tenths = Tenths();
    for (int bit = 0; bit < kClockBits; ++bit) {
        bool set = (tenths >> (kClockBits - 1 - bit)) & 1;
        Fill(cr, set ? Rgb{255, 255, 255} : Rgb{0, 0, 0}, kBlockLeft + bit * kBlockStep, top + kBlockTop, kBlockSide,
             kBlockSide);
    }
    const int travel = width - (kBlockLeft + kClockBits * kBlockStep) - 80;
    int x = kBlockLeft + kClockBits * kBlockStep + (travel > 0 ? int(g_step * 7 % travel) : 0);
    Fill(cr, Rgb{int(g_step * 5 & 255), 64, 255 - int(g_step * 5 & 255)}, x, top + 8, 64, 64);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(&argc, &argv)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "moving picture");
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "draw", G_CALLBACK(Draw), nullptr);
    g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            ++g_step;
            GtkWidget* widget = static_cast<GtkWidget*>(data);
            int height = gtk_widget_get_allocated_height(widget);
            gtk_widget_queue_draw_area(widget, 0, picture::BandTop(height), gtk_widget_get_allocated_width(widget),
                                       picture::kBandHeight);
            return G_SOURCE_CONTINUE;
        },
        area);
    // Maximised without decorations: the whole monitor, in the normal layer,
    // so that the windows opened after it stay above it.
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
