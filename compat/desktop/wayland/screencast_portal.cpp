// The ScreenCast conversation with org.freedesktop.portal.Desktop:
// CreateSession, SelectSources (one monitor, the pointer hidden, the choice
// kept while this program runs), Start (the share dialog), then
// OpenPipeWireRemote. Each request answers with a Response signal on its own
// object; the signals are dispatched on a main context of the session's own,
// iterated by the thread that uses the session, so the GTK main loop is
// never involved.
#include "screencast_portal.h"

#include "pipewire_stream.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "compat/withdrawal.h"

namespace compat {
namespace wayland {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr guint32 kSourceMonitor = 1;
constexpr guint32 kCursorHidden = 1;
constexpr guint32 kPersistWhileRunning = 1;
// Calls that show nothing to the user are answered within this.
constexpr int kCallTimeoutMs = 25000;

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using VariantPtr = std::unique_ptr<GVariant, Deleter<GVariant, g_variant_unref>>;
using ErrorPtr = std::unique_ptr<GError, Deleter<GError, g_error_free>>;

GDBusConnection* SessionBus() {
    // The process-wide connection; GIO keeps it for the life of the process.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return bus;
}

VariantPtr GetScreenCastProperty(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return VariantPtr(value);
}

guint32 ScreenCastVersion(GDBusConnection* bus) {
    VariantPtr version = GetScreenCastProperty(bus, "version");
    return version && g_variant_is_of_type(version.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(version.get())
                                                                                 : 0;
}

// Restore tokens of this run, by monitor: a second session of the same
// monitor is not asked for again. They live in memory only, so nothing of a
// choice outlives the program.
std::mutex g_tokensMutex;
std::map<std::string, std::string> g_restoreTokens;

std::string TakeRestoreToken(const std::string& monitor) {
    std::lock_guard<std::mutex> lock(g_tokensMutex);
    auto found = g_restoreTokens.find(monitor);
    if (found == g_restoreTokens.end()) return {};
    std::string token = std::move(found->second);
    g_restoreTokens.erase(found);  // a token serves one session
    return token;
}

void KeepRestoreToken(const std::string& monitor, const char* token) {
    std::lock_guard<std::mutex> lock(g_tokensMutex);
    g_restoreTokens[monitor] = token;
}

std::string NewToken() {
    static std::atomic<unsigned> counter{0};
    return "velbrook" + std::to_string(++counter);
}

}  // namespace

// Set when the program wants the worker gone (it waits for its thread to
// end) while the conversation waits: the wait ends and the request is
// withdrawn, as Cancel would end it. Shared with the withdrawal, which may
// run after the conversation has ended.
struct Withdrawal {
    explicit Withdrawal(GMainContext* waitingContext) : context(g_main_context_ref(waitingContext)) {}
    ~Withdrawal() { g_main_context_unref(context); }
    GMainContext* context;
    std::atomic<bool> withdrawn{false};
};

struct ScreenCastSession::Conversation {
    GMainContext* context = g_main_context_new();
    std::shared_ptr<Withdrawal> withdrawal = std::make_shared<Withdrawal>(context);
    GDBusConnection* bus = nullptr;
    std::string sender;  // our unique name as a request path element
    std::string session;
    guint closedSubscription = 0;
    guint ownerSubscription = 0;
    bool closed = false;
    bool portalGone = false;

    ~Conversation() {
        if (bus != nullptr) {
            // A portal that is gone is not started again just to close.
            if (!session.empty() && !portalGone)
                g_dbus_connection_call_sync(bus, kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close",
                                            nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                                            nullptr);
            if (closedSubscription != 0) g_dbus_connection_signal_unsubscribe(bus, closedSubscription);
            if (ownerSubscription != 0) g_dbus_connection_signal_unsubscribe(bus, ownerSubscription);
            g_object_unref(bus);
        }
        // Subscriptions may leave idle callbacks behind: run them out.
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_context_unref(context);
    }

    // Subscribes on this conversation's context.
    guint Subscribe(const char* sender, const char* interface, const char* member, const char* path, const char* arg0,
                    GDBusSignalCallback callback, void* data) {
        g_main_context_push_thread_default(context);
        guint id = g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, arg0,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr);
        g_main_context_pop_thread_default(context);
        return id;
    }

    bool Withdrawn() const { return withdrawal->withdrawn.load(); }

    // Calls a request method whose options are built by options (with our
    // handle token added) and waits for its Response. The Start dialog waits
    // for the user as long as the portal is there; the other requests show
    // nothing and are bounded. Any wait ends when the request is withdrawn.
    // Returns the response code (0 success, 1 the user cancelled, 2 other),
    // 1 as well when the program withdrew the request, or -1 when no
    // response came.
    int Request(const char* method, const char* session, const char* parentWindow, GVariantBuilder* options,
                bool waitsForUser, VariantPtr* results) {
        std::string token = NewToken();
        std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));

        struct Answer {
            bool done = false;
            guint32 code = 2;
            VariantPtr results;
        } answer;
        guint subscription = Subscribe(
            kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                void* data) {
                auto* a = static_cast<Answer*>(data);
                GVariant* values = nullptr;
                g_variant_get(parameters, "(u@a{sv})", &a->code, &values);
                a->results.reset(values);
                a->done = true;
            },
            &answer);

        GVariant* parameters;
        if (parentWindow != nullptr)
            parameters = g_variant_new("(osa{sv})", session, parentWindow, options);
        else if (session != nullptr)
            parameters = g_variant_new("(oa{sv})", session, options);
        else
            parameters = g_variant_new("(a{sv})", options);
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kScreenCast, method, parameters,
                                        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        ErrorPtr failed(error);
        if (reply != nullptr) g_variant_unref(reply);

        bool timedOut = false;
        GSource* timer = nullptr;
        if (reply != nullptr && !waitsForUser) {
            timer = g_timeout_source_new(kCallTimeoutMs);
            g_source_set_callback(
                timer,
                +[](void* data) -> gboolean {
                    *static_cast<bool*>(data) = true;
                    return G_SOURCE_REMOVE;
                },
                &timedOut, nullptr);
            g_source_attach(timer, context);
        }
        while (reply != nullptr && !answer.done && !timedOut && !portalGone && !Withdrawn())
            g_main_context_iteration(context, TRUE);
        if (timer != nullptr) {
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (!answer.done) {
            // Withdraw a request still open, so that no dialog stays behind.
            if (reply != nullptr && !portalGone)
                g_dbus_connection_call_sync(bus, kPortal, path.c_str(), "org.freedesktop.portal.Request", "Close",
                                            nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                                            nullptr);
            return Withdrawn() ? 1 : -1;
        }
        if (results != nullptr) *results = std::move(answer.results);
        return int(answer.code);
    }
};

bool ScreenCastOffered() {
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const char* type = g_getenv("XDG_SESSION_TYPE");
    if ((wayland == nullptr || *wayland == '\0') && g_strcmp0(type, "wayland") != 0) return false;
    GDBusConnection* bus = SessionBus();
    if (bus == nullptr) return false;
    VariantPtr sources = GetScreenCastProperty(bus, "AvailableSourceTypes");
    VariantPtr cursors = GetScreenCastProperty(bus, "AvailableCursorModes");
    g_object_unref(bus);
    auto has = [](const VariantPtr& value, guint32 bit) {
        return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) &&
               (g_variant_get_uint32(value.get()) & bit) != 0;
    };
    return has(sources, kSourceMonitor) && has(cursors, kCursorHidden);
}

int32_t ScreenCastSession::Open(const Monitor& monitor, std::unique_ptr<ScreenCastSession>* session) {
    std::unique_ptr<ScreenCastSession> created(new ScreenCastSession());
    created->conversation_ = std::make_unique<Conversation>();
    Conversation& c = *created->conversation_;
    // DXGI's DuplicateOutput never waits for a person. The share dialog does:
    // when the program shows it wants this thread gone (Stop, closing the
    // window, the session's end all wait for the worker), the request is
    // withdrawn and the set-up ends as a Cancel would end it.
    std::shared_ptr<Withdrawal> withdrawal = c.withdrawal;
    WithdrawWhenAwaited whenAwaited([withdrawal] {
        withdrawal->withdrawn = true;
        g_main_context_wakeup(withdrawal->context);
    });
    if (c.Withdrawn()) return kAccessDenied;
    c.bus = SessionBus();
    if (c.bus == nullptr) return kUnavailable;
    const char* unique = g_dbus_connection_get_unique_name(c.bus);
    if (unique == nullptr) return kUnavailable;
    c.sender = unique + 1;
    for (char& ch : c.sender)
        if (ch == '.') ch = '_';
    // A portal that goes away answers nothing: stop waiting for it.
    c.ownerSubscription = c.Subscribe(
        "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kPortal,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, void* data) {
            const char* newOwner = nullptr;
            g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
            if (newOwner == nullptr || *newOwner == '\0') static_cast<Conversation*>(data)->portalGone = true;
        },
        &c);
    guint32 version = ScreenCastVersion(c.bus);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    std::string sessionToken = NewToken();
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
    VariantPtr results;
    if (c.Request("CreateSession", nullptr, nullptr, &options, false, &results) != 0)
        return c.Withdrawn() ? kAccessDenied : kUnavailable;
    const char* handle = nullptr;
    if (!results || !g_variant_lookup(results.get(), "session_handle", "&s", &handle)) return kUnavailable;
    c.session = handle;
    c.closedSubscription = c.Subscribe(
        kPortal, "org.freedesktop.portal.Session", "Closed", c.session.c_str(), nullptr,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void* data) {
            static_cast<Conversation*>(data)->closed = true;
        },
        &c);

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorHidden));
    if (version >= 4) {
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistWhileRunning));
        std::string restore = TakeRestoreToken(monitor.name);
        if (!restore.empty())
            g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restore.c_str()));
    }
    if (c.Request("SelectSources", c.session.c_str(), nullptr, &options, false, nullptr) != 0)
        return c.Withdrawn() ? kAccessDenied : kUnavailable;

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    int answer = c.Request("Start", c.session.c_str(), "", &options, true, &results);
    if (answer == 1) return kAccessDenied;
    if (answer != 0 || !results) return kUnavailable;
    GVariant* streams = g_variant_lookup_value(results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})"));
    bool hasStream = streams != nullptr && g_variant_n_children(streams) > 0;
    if (hasStream) g_variant_get_child(streams, 0, "(u@a{sv})", &created->node_, nullptr);
    if (streams != nullptr) g_variant_unref(streams);
    if (!hasStream) return kUnavailable;
    const char* token = nullptr;
    if (g_variant_lookup(results.get(), "restore_token", "&s", &token)) KeepRestoreToken(monitor.name, token);
    *session = std::move(created);
    return kOk;
}

ScreenCastSession::~ScreenCastSession() = default;

int ScreenCastSession::OpenRemote() {
    Conversation& c = *conversation_;
    GUnixFDList* fds = nullptr;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        c.bus, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", c.session.c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &fds, nullptr, nullptr);
    int fd = -1;
    if (reply != nullptr && fds != nullptr) {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        fd = g_unix_fd_list_get(fds, index, nullptr);
    }
    if (reply != nullptr) g_variant_unref(reply);
    if (fds != nullptr) g_object_unref(fds);
    return fd;
}

bool ScreenCastSession::Closed() {
    Conversation& c = *conversation_;
    while (g_main_context_iteration(c.context, FALSE)) {}
    return c.closed || c.portalGone;
}

}  // namespace wayland
}  // namespace compat
