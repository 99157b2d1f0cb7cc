// The compositor's monitors: the wl_output globals of a connection of our
// own (their connector names, places and current modes), the primary one
// first where the compositor names it (GNOME's DisplayConfig); Wayland
// itself has no notion of a primary monitor.
#include "screencast_portal.h"

#include <gio/gio.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace compat {
namespace wayland {
namespace {

struct OutputInfo {
    wl_output* output = nullptr;
    Monitor monitor;
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int modeWidth = 0;
    int modeHeight = 0;
};

void OnGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
                int32_t transform) {
    auto* info = static_cast<OutputInfo*>(data);
    info->monitor.x = x;
    info->monitor.y = y;
    info->transform = transform;
}

void OnMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    auto* info = static_cast<OutputInfo*>(data);
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        info->modeWidth = width;
        info->modeHeight = height;
    }
}

void OnDone(void*, wl_output*) {}
void OnScale(void*, wl_output*, int32_t) {}
void OnName(void* data, wl_output*, const char* name) { static_cast<OutputInfo*>(data)->monitor.name = name; }
void OnDescription(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnDone, OnScale, OnName, OnDescription};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    if (std::strcmp(interface, wl_output_interface.name) != 0) return;
    auto* outputs = static_cast<std::vector<OutputInfo*>*>(data);
    auto* info = new OutputInfo();
    info->output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 4)));
    info->monitor.name = "wl_output-" + std::to_string(name);
    wl_output_add_listener(info->output, &kOutputListener, info);
    outputs->push_back(info);
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// The connectors of GNOME's primary logical monitor, or none elsewhere.
std::vector<std::string> PrimaryConnectors() {
    std::vector<std::string> connectors;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return connectors;
    GVariant* state = g_dbus_connection_call_sync(
        bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
        "GetCurrentState", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (state == nullptr) return connectors;
    // (serial, monitors, logical monitors, properties); a logical monitor is
    // (x, y, scale, transform, primary, [(connector, vendor, product, serial)], properties).
    if (g_variant_n_children(state) >= 3) {
        GVariant* logical = g_variant_get_child_value(state, 2);
        for (gsize i = 0; i < g_variant_n_children(logical); ++i) {
            GVariant* entry = g_variant_get_child_value(logical, i);
            gboolean primary = FALSE;
            GVariant* members = nullptr;
            if (g_variant_is_of_type(entry, G_VARIANT_TYPE("(iiduba(ssss)a{sv})"))) {
                g_variant_get(entry, "(iidub@a(ssss)@a{sv})", nullptr, nullptr, nullptr, nullptr, &primary, &members,
                              nullptr);
            }
            if (primary && members != nullptr) {
                for (gsize m = 0; m < g_variant_n_children(members); ++m) {
                    const char* connector = nullptr;
                    g_variant_get_child(members, m, "(&ssss)", &connector, nullptr, nullptr, nullptr);
                    connectors.emplace_back(connector);
                }
            }
            if (members != nullptr) g_variant_unref(members);
            g_variant_unref(entry);
        }
        g_variant_unref(logical);
    }
    g_variant_unref(state);
    return connectors;
}

}  // namespace

std::vector<Monitor> ListMonitors() {
    std::vector<Monitor> monitors;
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return monitors;
    std::vector<OutputInfo*> outputs;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &outputs);
    // The globals, then each output's description.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    for (OutputInfo* info : outputs) {
        bool sideways = info->transform == WL_OUTPUT_TRANSFORM_90 || info->transform == WL_OUTPUT_TRANSFORM_270 ||
                        info->transform == WL_OUTPUT_TRANSFORM_FLIPPED_90 ||
                        info->transform == WL_OUTPUT_TRANSFORM_FLIPPED_270;
        info->monitor.width = sideways ? info->modeHeight : info->modeWidth;
        info->monitor.height = sideways ? info->modeWidth : info->modeHeight;
        if (info->monitor.width > 0 && info->monitor.height > 0) monitors.push_back(info->monitor);
        if (wl_output_get_version(info->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(info->output);
        else
            wl_output_destroy(info->output);
        delete info;
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);

    std::vector<std::string> primary = PrimaryConnectors();
    std::stable_partition(monitors.begin(), monitors.end(), [&](const Monitor& m) {
        return std::find(primary.begin(), primary.end(), m.name) != primary.end();
    });
    return monitors;
}

}  // namespace wayland
}  // namespace compat
