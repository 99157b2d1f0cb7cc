#include "gtk_presenter.h"

#include "compat/text.h"
#include "compat/window_record.h"

#include "compat/gtk/gtk_font.h"

namespace compat::gtk {
namespace {

gboolean OnConfigureEvent(GtkWidget* widget, GdkEvent*, gpointer) {
    HWND hwnd = static_cast<HWND>(g_object_get_data(G_OBJECT(widget), "velbrook-hwnd"));
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    if (hwnd) NoteWindowMoved(hwnd, x, y);
    return FALSE;
}

// Windows draws the system controls at exactly the rectangle they were given;
// GTK's theme asks for padding and minimum sizes that would not fit a 26-pixel
// button. These rules let each control take its rectangle as it is.
const char* BaseCss(bool entry, bool button) {
    if (button) return "button { min-height: 0; min-width: 0; padding: 0 2px; }";
    if (entry) return "entry { min-height: 0; min-width: 0; padding: 0 4px; }";
    return "";
}

}  // namespace

GtkPresenter::GtkPresenter() : context_(g_main_context_default()) {}

GtkPresenter::~GtkPresenter() {
    for (auto& entry : views_) {
        if (entry.second.css) g_object_unref(entry.second.css);
    }
}

GtkPresenter::View* GtkPresenter::Find(HWND window) {
    auto it = views_.find(window);
    return it == views_.end() ? nullptr : &it->second;
}

// Core announces a parent before its children; should a hook still come for
// a window whose parent has no widgets yet, the parent's are made first.
GtkPresenter::View* GtkPresenter::Ensure(HWND window) {
    if (View* view = Find(window)) return view;
    WindowSnapshot snapshot;
    if (!SnapshotWindow(window, &snapshot)) return nullptr;
    if (snapshot.parent == nullptr) return CreateTopLevel(window);
    View* parent = Ensure(snapshot.parent);
    return parent ? CreateChild(window, parent) : nullptr;
}

GtkPresenter::View* GtkPresenter::CreateTopLevel(HWND window) {
    WindowSnapshot snapshot;
    if (!SnapshotWindow(window, &snapshot)) return nullptr;
    View view;
    view.kind = Kind::TopLevel;
    view.widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view.fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(view.widget), view.fixed);
    gtk_widget_show(view.fixed);

    GtkWindow* gtkWindow = GTK_WINDOW(view.widget);
    gtk_window_set_title(gtkWindow, ToUtf8(snapshot.text).c_str());
    // No WS_THICKFRAME: a fixed size, which also keeps the window from being
    // maximised. The client area is what Windows leaves inside the frame.
    gtk_window_set_resizable(gtkWindow, (snapshot.style & WS_THICKFRAME) != 0);
    RECT client = snapshot.clientRect;
    gtk_widget_set_size_request(view.fixed, client.right - client.left, client.bottom - client.top);
    if (snapshot.exStyle & WS_EX_TOPMOST) gtk_window_set_keep_above(gtkWindow, TRUE);
    // The outer rectangle on the screen (CW_USEDEFAULT is already resolved in
    // the window record).
    gtk_window_move(gtkWindow, snapshot.rect.left, snapshot.rect.top);

    // Tell the window manager which frame buttons the styles allow.
    LONG style = static_cast<LONG>(snapshot.style);
    g_signal_connect(view.widget, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         LONG style = static_cast<LONG>(GPOINTER_TO_INT(data));
                         int functions = GDK_FUNC_MOVE;
                         if (style & WS_SYSMENU) functions |= GDK_FUNC_CLOSE;
                         if (style & WS_MINIMIZEBOX) functions |= GDK_FUNC_MINIMIZE;
                         if (style & WS_MAXIMIZEBOX) functions |= GDK_FUNC_MAXIMIZE;
                         if (style & WS_THICKFRAME) functions |= GDK_FUNC_RESIZE;
                         int decorations = GDK_DECOR_BORDER | GDK_DECOR_TITLE;
                         if (style & WS_SYSMENU) decorations |= GDK_DECOR_MENU;
                         if (style & WS_MINIMIZEBOX) decorations |= GDK_DECOR_MINIMIZE;
                         if (style & WS_MAXIMIZEBOX) decorations |= GDK_DECOR_MAXIMIZE;
                         if (style & WS_THICKFRAME) decorations |= GDK_DECOR_RESIZEH;
                         GdkWindow* gdkWindow = gtk_widget_get_window(widget);
                         gdk_window_set_functions(gdkWindow, static_cast<GdkWMFunction>(functions));
                         gdk_window_set_decorations(gdkWindow, static_cast<GdkWMDecoration>(decorations));
                     }),
                     GINT_TO_POINTER(static_cast<int>(style)));
    g_signal_connect(view.widget, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    // GetWindowRect follows the window when the user moves it.
    g_signal_connect(view.widget, "configure-event", G_CALLBACK(OnConfigureEvent), nullptr);
    g_object_set_data(G_OBJECT(view.widget), "velbrook-hwnd", window);
    g_signal_connect(view.widget, "destroy", G_CALLBACK(OnWidgetDestroyed), this);
    auto result = views_.emplace(window, view);
    return &result.first->second;
}

GtkPresenter::View* GtkPresenter::CreateChild(HWND window, View* parent) {
    WindowSnapshot snapshot;
    if (!SnapshotWindow(window, &snapshot) || parent->kind != Kind::TopLevel) return nullptr;
    View view;
    const std::wstring& cls = snapshot.className;
    if (EqualsIgnoreCase(cls, L"STATIC")) {
        view.kind = Kind::Label;
        view.widget = gtk_label_new(nullptr);
        GtkLabel* label = GTK_LABEL(view.widget);
        float x = (snapshot.style & SS_CENTER) ? 0.5f : (snapshot.style & SS_RIGHT) ? 1.0f : 0.0f;
        gtk_label_set_xalign(label, x);
        gtk_label_set_yalign(label, 0.0f);  // a static control draws from its top
        gtk_label_set_justify(label, x == 0.5f ? GTK_JUSTIFY_CENTER : x == 1.0f ? GTK_JUSTIFY_RIGHT : GTK_JUSTIFY_LEFT);
        // Clipped at the rectangle, never widening it.
        gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
    } else if (EqualsIgnoreCase(cls, L"EDIT")) {
        view.kind = Kind::Entry;
        view.widget = gtk_entry_new();
        GtkEntry* entry = GTK_ENTRY(view.widget);
        gtk_editable_set_editable(GTK_EDITABLE(entry), (snapshot.style & ES_READONLY) == 0);
        gtk_entry_set_has_frame(entry, (snapshot.style & WS_BORDER) != 0);
        gtk_entry_set_width_chars(entry, 1);
    } else if (EqualsIgnoreCase(cls, L"BUTTON")) {
        view.kind = Kind::Button;
        view.widget = gtk_button_new_with_label("");
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(view.widget));
        if (GTK_IS_LABEL(label)) gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        g_signal_connect(view.widget, "clicked", G_CALLBACK(OnClicked), this);
    } else {
        return nullptr;  // a class the presenter has no widget for stays invisible
    }
    // A child's rectangle lies in the parent's client area.
    const RECT& rect = snapshot.rect;
    gtk_widget_set_size_request(view.widget, rect.right - rect.left, rect.bottom - rect.top);
    gtk_fixed_put(GTK_FIXED(parent->fixed), view.widget, rect.left, rect.top);
    g_object_set_data(G_OBJECT(view.widget), "velbrook-hwnd", window);
    g_signal_connect(view.widget, "destroy", G_CALLBACK(OnWidgetDestroyed), this);
    gtk_widget_set_sensitive(view.widget, snapshot.enabled);
    auto result = views_.emplace(window, view);
    View& stored = result.first->second;
    ApplyText(window, stored);
    // The font came with WM_SETFONT inside the parent's WM_CREATE, before
    // this OnCreate.
    if (snapshot.font != nullptr) stored.fontCss = FontCss(snapshot.logFont);
    ApplyCss(stored);
    if (snapshot.style & WS_VISIBLE) gtk_widget_show(stored.widget);
    return &stored;
}

void GtkPresenter::ApplyText(HWND window, View& view) {
    WindowSnapshot snapshot;
    if (!SnapshotWindow(window, &snapshot)) return;
    std::string text = ToUtf8(snapshot.text);
    switch (view.kind) {
        case Kind::TopLevel: gtk_window_set_title(GTK_WINDOW(view.widget), text.c_str()); break;
        case Kind::Label: gtk_label_set_text(GTK_LABEL(view.widget), text.c_str()); break;
        case Kind::Entry:
            gtk_entry_set_text(GTK_ENTRY(view.widget), text.c_str());
            // No ES_AUTOHSCROLL: the field shows the start of its text.
            gtk_editable_set_position(GTK_EDITABLE(view.widget), 0);
            break;
        case Kind::Button:
            gtk_button_set_label(GTK_BUTTON(view.widget), text.c_str());
            if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(view.widget)); GTK_IS_LABEL(label))
                gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
            break;
        case Kind::Other: break;
    }
}

void GtkPresenter::ApplyCss(View& view) {
    if (view.kind == Kind::TopLevel || view.kind == Kind::Other) return;
    std::string css = BaseCss(view.kind == Kind::Entry, view.kind == Kind::Button);
    if (!view.fontCss.empty()) css += " * { " + view.fontCss + " }";
    if (!view.css) {
        view.css = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(view.widget), GTK_STYLE_PROVIDER(view.css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(view.css, css.c_str(), -1, nullptr);
}

void GtkPresenter::OnCreate(HWND window) {
    if (!IsDisplayLost()) Ensure(window);
}

void GtkPresenter::OnDestroy(HWND window) {
    View* view = Find(window);
    if (!view || IsDisplayLost()) return;
    GtkWidget* widget = view->widget;
    // The "destroy" handler forgets the view (and those of its children).
    gtk_widget_destroy(widget);
    views_.erase(window);
}

void GtkPresenter::OnShow(HWND window, int showCommand) {
    if (IsDisplayLost()) return;
    View* view = Ensure(window);
    if (!view) return;
    if (showCommand == SW_HIDE) {
        gtk_widget_hide(view->widget);
        return;
    }
    gtk_widget_show(view->widget);
    if (view->kind == Kind::TopLevel) {
        if (showCommand == SW_MINIMIZE || showCommand == SW_SHOWMINIMIZED || showCommand == 7 /* SW_SHOWMINNOACTIVE */)
            gtk_window_iconify(GTK_WINDOW(view->widget));
        else
            gtk_window_present(GTK_WINDOW(view->widget));
        // GTK gives the first control the focus; a Windows window whose
        // controls have no WS_TABSTOP keeps it itself.
        gtk_window_set_focus(GTK_WINDOW(view->widget), nullptr);
    }
}

void GtkPresenter::OnTextChanged(HWND window) {
    if (IsDisplayLost()) return;
    if (View* view = Find(window)) ApplyText(window, *view);
}

void GtkPresenter::OnEnableChanged(HWND window) {
    View* view = Find(window);
    if (!view || IsDisplayLost()) return;
    WindowSnapshot snapshot;
    if (!SnapshotWindow(window, &snapshot)) return;
    gtk_widget_set_sensitive(view->kind == Kind::TopLevel ? view->fixed : view->widget, snapshot.enabled);
}

void GtkPresenter::OnFontChanged(HWND window) {
    View* view = Find(window);
    if (!view || IsDisplayLost()) return;
    WindowSnapshot snapshot;
    bool hasFont = SnapshotWindow(window, &snapshot) && snapshot.font != nullptr;
    view->fontCss = hasFont ? FontCss(snapshot.logFont) : std::string();
    ApplyCss(*view);
}

void GtkPresenter::WaitForEvents(DWORD timeoutMs) {
    if (IsDisplayLost()) {
        // GTK would only meet the dead connection again: wait for Wake alone.
        std::unique_lock<std::mutex> lock(lostMutex_);
        auto woken = [this] { return woken_.exchange(false); };
        if (timeoutMs == INFINITE)
            lostWoken_.wait(lock, woken);
        else
            lostWoken_.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
        return;
    }
    if (woken_.exchange(false)) {
        g_main_context_iteration(context_, FALSE);
        return;
    }
    if (timeoutMs == 0) {
        // Serve what is pending, but never spin on a source that keeps firing.
        for (int i = 0; i < 64 && g_main_context_iteration(context_, FALSE); ++i) {}
        return;
    }
    GSource* timer = nullptr;
    if (timeoutMs != INFINITE) {
        timer = g_timeout_source_new(timeoutMs);
        g_source_set_callback(
            timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, context_);
    }
    // One blocking iteration: it ends when a GTK event was handled, when the
    // time-out source fired, or when Wake woke the context. The caller looks
    // at its queue again in every case.
    g_main_context_iteration(context_, TRUE);
    woken_.store(false);
    if (timer) {
        g_source_destroy(timer);
        g_source_unref(timer);
    }
}

void GtkPresenter::Wake() {
    woken_.store(true);
    g_main_context_wakeup(context_);
    std::lock_guard<std::mutex> lock(lostMutex_);
    lostWoken_.notify_all();
}

void GtkPresenter::DisplayLost() {
    displayLost_.store(true);
    Wake();
}

GtkWindow* GtkPresenter::TopLevelOf(HWND window) {
    for (HWND w = window; w;) {
        View* view = Find(w);
        if (view && view->kind == Kind::TopLevel) return GTK_WINDOW(view->widget);
        WindowSnapshot snapshot;
        if (!SnapshotWindow(w, &snapshot)) return nullptr;
        w = snapshot.parent;
    }
    return nullptr;
}

void GtkPresenter::ShowModal(GtkWindow* dialog, HWND owner) {
    GtkWindow* parent = owner ? TopLevelOf(owner) : nullptr;
    if (parent) gtk_window_set_transient_for(dialog, parent);
    gtk_window_set_modal(dialog, TRUE);
    gtk_window_set_keep_above(dialog, TRUE);
    gtk_window_present(dialog);
}

int GtkPresenter::RunModal(GtkDialog* dialog, HWND owner) {
    GtkWindow* parent = owner ? TopLevelOf(owner) : nullptr;
    // The owner takes no clicks while the box is up, as Windows disables it.
    GtkWidget* ownerContent = parent ? gtk_bin_get_child(GTK_BIN(parent)) : nullptr;
    bool wasSensitive = ownerContent && gtk_widget_get_sensitive(ownerContent);
    if (wasSensitive) gtk_widget_set_sensitive(ownerContent, FALSE);
    ++modalDepth_;

    struct State {
        bool answered = false;
        int response = GTK_RESPONSE_NONE;
    } state;
    // The dialog stays alive until the caller destroys it: Escape and the
    // frame's close button answer GTK_RESPONSE_DELETE_EVENT and leave it
    // standing, and should it be destroyed from outside all the same, the
    // reference keeps the handlers below safe to disconnect.
    g_object_ref(dialog);
    gulong handler = g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
                                          auto* s = static_cast<State*>(data);
                                          s->answered = true;
                                          s->response = response;
                                      }),
                                      &state);
    gulong keep = g_signal_connect(dialog, "delete-event",
                                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }), nullptr);
    gulong gone = g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                       auto* s = static_cast<State*>(data);
                                       if (s->answered) return;
                                       s->answered = true;
                                       s->response = GTK_RESPONSE_DELETE_EVENT;
                                   }),
                                   &state);
    ShowModal(GTK_WINDOW(dialog), owner);
    // A modal loop: GTK events for the dialog, the thread's timer ticks, and
    // (in PeekMessageW) what is sent to the thread, such as the session's
    // end. Other posted messages wait for the dialog to go: the owner takes
    // no command while it is up.
    while (!state.answered && !IsDisplayLost()) {
        MSG message;
        bool quit = false;
        while (!state.answered && PeekMessageW(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The box ends and the quit goes back for the outer loop.
                PostQuitMessage(static_cast<int>(message.wParam));
                quit = true;
                break;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (quit) break;
        if (state.answered) break;
        // Timers are due-based and wake nobody: look again every 50 ms.
        GSource* poll = g_timeout_source_new(50);
        g_source_set_callback(
            poll, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(poll, context_);
        g_main_context_iteration(context_, TRUE);
        g_source_destroy(poll);
        g_source_unref(poll);
    }
    g_signal_handler_disconnect(dialog, handler);
    g_signal_handler_disconnect(dialog, keep);
    g_signal_handler_disconnect(dialog, gone);
    g_object_unref(dialog);

    --modalDepth_;
    if (wasSensitive) {
        // Back to what the window's record says: EnableWindow may have come meanwhile.
        HWND top = static_cast<HWND>(g_object_get_data(G_OBJECT(parent), "velbrook-hwnd"));
        WindowSnapshot snapshot;
        gtk_widget_set_sensitive(ownerContent, !top || !SnapshotWindow(top, &snapshot) || snapshot.enabled);
    }
    return state.response;
}

void GtkPresenter::OnClicked(GtkButton* button, gpointer self) {
    auto* presenter = static_cast<GtkPresenter*>(self);
    HWND hwnd = static_cast<HWND>(g_object_get_data(G_OBJECT(button), "velbrook-hwnd"));
    WindowSnapshot snapshot;
    if (!hwnd || !SnapshotWindow(hwnd, &snapshot) || !snapshot.enabled || !snapshot.parent) return;
    // As a button control does on a click: WM_COMMAND with its id and
    // BN_CLICKED to the parent. Queued, like the mouse input it stands for, so
    // that a click while the thread is busy waits its turn.
    PostMessageW(snapshot.parent, WM_COMMAND, MAKEWPARAM(snapshot.id, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
    presenter->Wake();
}

gboolean GtkPresenter::OnDeleteEvent(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* presenter = static_cast<GtkPresenter*>(self);
    HWND hwnd = static_cast<HWND>(g_object_get_data(G_OBJECT(widget), "velbrook-hwnd"));
    // The window procedure decides: WM_CLOSE, which DefWindowProcW answers by
    // destroying the window. The widget goes when the record does.
    // While a modal box of ours is up its owner is disabled, and a disabled
    // window does not close, as on Windows.
    WindowSnapshot snapshot;
    if (hwnd && presenter->modalDepth_ == 0 && SnapshotWindow(hwnd, &snapshot) && snapshot.enabled) {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        presenter->Wake();
    }
    return TRUE;
}

void GtkPresenter::OnWidgetDestroyed(GtkWidget* widget, gpointer self) {
    auto* presenter = static_cast<GtkPresenter*>(self);
    HWND hwnd = static_cast<HWND>(g_object_get_data(G_OBJECT(widget), "velbrook-hwnd"));
    auto it = presenter->views_.find(hwnd);
    if (it == presenter->views_.end() || it->second.widget != widget) return;
    if (it->second.css) g_object_unref(it->second.css);
    presenter->views_.erase(it);
}

}  // namespace compat::gtk
