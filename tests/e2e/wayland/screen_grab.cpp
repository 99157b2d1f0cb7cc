// Grabs the picture of a GNOME compositor's monitor, as a test sees the
// screen: a ScreenCast of its own through org.gnome.Mutter.ScreenCast (no
// dialog: that interface is the compositor's own), its PipeWire stream read
// with the backend's stream reader. Writes one binary PPM.
//
// Usage: wayland_screen_grab OUTPUT.ppm
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pipewire_socket.h"
#include "pipewire_stream.h"

namespace {

constexpr const char* kMutter = "org.gnome.Mutter.ScreenCast";

GVariant* Call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
               const char* type) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kMutter, path, interface, method, args, type ? G_VARIANT_TYPE(type) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        std::fprintf(stderr, "screen_grab: %s: %s\n", method, error->message);
        g_error_free(error);
        std::exit(1);
    }
    return reply;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    GVariant* reply =
        Call(bus, "/org/gnome/Mutter/ScreenCast", kMutter, "CreateSession", g_variant_new("(a{sv})", &none), "(o)");
    const char* session = nullptr;
    g_variant_get(reply, "(&o)", &session);
    std::string sessionPath = session;
    g_variant_unref(reply);

    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "cursor-mode", g_variant_new_uint32(0));  // hidden
    reply = Call(bus, sessionPath.c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                 g_variant_new("(sa{sv})", "", &properties), "(o)");
    const char* stream = nullptr;
    g_variant_get(reply, "(&o)", &stream);
    std::string streamPath = stream;
    g_variant_unref(reply);

    guint32 node = 0;
    guint subscription = g_dbus_connection_signal_subscribe(
        bus, kMutter, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", streamPath.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, void* data) {
            g_variant_get(parameters, "(u)", static_cast<guint32*>(data));
        },
        &node, nullptr);
    g_variant_unref(Call(bus, sessionPath.c_str(), "org.gnome.Mutter.ScreenCast.Session", "Start", nullptr, nullptr));
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (node == 0 && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (node == 0) {
        std::fprintf(stderr, "screen_grab: no stream\n");
        return 1;
    }

    std::unique_ptr<compat::wayland::PipeWireStream> reader;
    if (compat::wayland::PipeWireStream::Create(ConnectPipeWire("screen_grab"), node, 10000, &reader) != 0) {
        std::fprintf(stderr, "screen_grab: the stream did not start\n");
        return 1;
    }
    compat::wayland::Frame frame;
    if (reader->Next(10000, &frame) != 0) {
        std::fprintf(stderr, "screen_grab: no frame\n");
        return 1;
    }
    FILE* out = std::fopen(argv[1], "wb");
    std::fprintf(out, "P6\n%d %d\n255\n", frame.width, frame.height);
    std::vector<uint8_t> row(size_t(frame.width) * 3);
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* from = frame.pixels + size_t(y) * frame.pitch;
        for (int x = 0; x < frame.width; ++x) {
            row[x * 3] = from[x * 4 + 2];
            row[x * 3 + 1] = from[x * 4 + 1];
            row[x * 3 + 2] = from[x * 4];
        }
        std::fwrite(row.data(), 1, row.size(), out);
    }
    std::fclose(out);
    reader->Release();
    reader.reset();
    g_variant_unref(Call(bus, sessionPath.c_str(), "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr, nullptr));
    return 0;
}
