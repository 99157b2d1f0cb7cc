// The desktop's inhibitor behind SetThreadExecutionState: while the process
// requires the system or the display, the desktop portal's Inhibit holds off
// suspend (4) and idleness (8) until its request is closed; where there is no
// portal that inhibits, the session's screen saver is inhibited instead
// (org.freedesktop.ScreenSaver.Inhibit, until UnInhibit). A desktop with
// neither keeps its own timers, as a Windows without power management would.
#include <windows.h>

#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "compat/gtk/gtk_desktop.h"
#include "compat/seam.h"

namespace compat {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kReason = "Recording the screen";
constexpr int kCallTimeoutMs = 5000;
// The portal's Inhibit flags.
constexpr guint32 kInhibitSuspend = 4;
constexpr guint32 kInhibitIdle = 8;

// The bus calls run on a thread of their own, so that the recording thread,
// which changes its execution state as it starts, pauses and ends, never
// waits for the desktop: the thread applies the latest state asked for.
class DesktopInhibitor : public PowerBackend {
public:
    DesktopInhibitor() {
        std::thread([this] { Serve(); }).detach();
    }

    void Require(DWORD executionState) override {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = executionState;
        changed_.notify_one();
    }

private:
    void Serve() {
        DWORD held = 0;
        for (;;) {
            DWORD wanted;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return wanted_ != held; });
                wanted = wanted_;
            }
            Apply(wanted);
            held = wanted;
        }
    }

    void Apply(DWORD executionState) {
        Release();
        if (executionState == 0) return;
        GDBusConnection* bus = Bus();
        if (bus == nullptr) return;
        guint32 flags = ((executionState & ES_SYSTEM_REQUIRED) ? kInhibitSuspend : 0) |
                        ((executionState & ES_DISPLAY_REQUIRED) ? kInhibitIdle : 0);
        if (!InhibitThroughPortal(bus, flags) && !InhibitScreenSaver(bus))
            std::fprintf(stderr, "velbrook: the desktop offers no inhibitor; it may sleep while recording\n");
    }

    static GDBusConnection* Bus() {
        // One connection for the process's life; none where the session has
        // no bus (GLib would otherwise launch one of its own on X11).
        static GDBusConnection* bus = HasSessionBus() ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
        return bus;
    }

    static bool HasSessionBus() {
        if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
        const char* runtime = g_getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr) return false;
        std::string socket = std::string(runtime) + "/bus";
        return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
    }

    static GVariant* Call(GDBusConnection* bus, const char* name, const char* path, const char* interfaceName,
                          const char* method, GVariant* parameters, const char* replyType) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interfaceName, method, parameters,
                                                      replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        if (error != nullptr) g_error_free(error);
        return reply;
    }

    bool InhibitThroughPortal(GDBusConnection* bus, guint32 flags) {
        // A token of our own for each request, so that its path is never
        // one that another request of ours still holds.
        std::string token = "velbrook_awake_" + std::to_string(++requests_);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(kReason));
        GVariant* reply = Call(bus, kPortal, kPortalPath, "org.freedesktop.portal.Inhibit", "Inhibit",
                               g_variant_new("(sua{sv})", "", flags, &options), "(o)");
        if (reply == nullptr) return false;
        const char* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        request_ = handle;
        g_variant_unref(reply);
        return true;
    }

    bool InhibitScreenSaver(GDBusConnection* bus) {
        GVariant* reply = Call(bus, kScreenSaver, kScreenSaverPath, kScreenSaver, "Inhibit",
                               g_variant_new("(ss)", "velbrook", kReason), "(u)");
        if (reply == nullptr) return false;
        g_variant_get(reply, "(u)", &cookie_);
        screenSaverHeld_ = true;
        g_variant_unref(reply);
        return true;
    }

    void Release() {
        GDBusConnection* bus = Bus();
        if (!request_.empty()) {
            GVariant* reply =
                Call(bus, kPortal, request_.c_str(), "org.freedesktop.portal.Request", "Close", nullptr, nullptr);
            if (reply != nullptr) g_variant_unref(reply);
            request_.clear();
        }
        if (screenSaverHeld_) {
            GVariant* reply = Call(bus, kScreenSaver, kScreenSaverPath, kScreenSaver, "UnInhibit",
                                   g_variant_new("(u)", cookie_), nullptr);
            if (reply != nullptr) g_variant_unref(reply);
            screenSaverHeld_ = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    DWORD wanted_ = 0;
    // The serving thread's own.
    std::string request_;  // the portal's request while it inhibits
    unsigned requests_ = 0;
    guint32 cookie_ = 0;
    bool screenSaverHeld_ = false;
};

}  // namespace

void InstallDesktopInhibitor() {
    // Kept for the whole process, as the core may call it until the end.
    static DesktopInhibitor* inhibitor = new DesktopInhibitor();
    SetPowerBackend(inhibitor);
}

}  // namespace compat
