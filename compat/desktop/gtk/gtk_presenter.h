// The GTK 3 presenter: mirrors the window records of the core as real GTK
// widgets and turns what the user does to them into window messages.
#pragma once

#include "compat/seam.h"

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

namespace compat::gtk {

class GtkPresenter : public Presenter {
public:
    GtkPresenter();
    ~GtkPresenter() override;

    void OnCreate(HWND window) override;
    void OnDestroy(HWND window) override;
    void OnShow(HWND window, int showCommand) override;
    void OnTextChanged(HWND window) override;
    void OnEnableChanged(HWND window) override;
    void OnFontChanged(HWND window) override;
    void WaitForEvents(DWORD timeoutMs) override;
    void Wake() override;

    // The GtkWindow that shows the top-level window of `window`, or null.
    GtkWindow* TopLevelOf(HWND window);
    // Shows a dialog modal to the owner's window, above the others.
    void ShowModal(GtkWindow* dialog, HWND owner);

    // The display went away: from now on nothing here touches GTK, and
    // WaitForEvents only waits for Wake. From the presenter's thread.
    void DisplayLost();
    bool IsDisplayLost() const { return displayLost_.load(); }
    // Runs a modal GTK dialog until it answers; the owner's window takes no
    // input meanwhile, as an owner disabled by a modal box on Windows.
    int RunModal(GtkDialog* dialog, HWND owner);

private:
    enum class Kind { TopLevel, Label, Entry, Button, Other };
    struct View {
        Kind kind = Kind::Other;
        GtkWidget* widget = nullptr;  // the GtkWindow for a top-level window
        GtkWidget* fixed = nullptr;   // a top-level window's client area
        GtkCssProvider* css = nullptr;
        std::string fontCss;
    };

    View* Find(HWND window);
    View* Ensure(HWND window);
    View* CreateTopLevel(HWND window);
    View* CreateChild(HWND window, View* parent);
    void ApplyText(HWND window, View& view);
    void ApplyCss(View& view);
    static void OnClicked(GtkButton* button, gpointer self);
    static gboolean OnDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void OnWidgetDestroyed(GtkWidget* widget, gpointer self);

    GMainContext* context_;
    std::unordered_map<HWND, View> views_;
    std::atomic<bool> woken_{false};
    int modalDepth_ = 0;
    std::atomic<bool> displayLost_{false};
    std::mutex lostMutex_;  // with lostWoken_, the waits once the display is gone
    std::condition_variable lostWoken_;
};

// Makes a display that goes away end the session (gtk_display_loss.cpp).
void WatchDisplay(GtkPresenter* presenter);

}  // namespace compat::gtk
