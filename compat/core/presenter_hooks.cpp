// The presenter of a GUI thread: SetPresenter, and the hooks through which it
// hears of the windows it shows.
#include <windows.h>

#include "user_internal.h"

namespace compat {
namespace detail {

void AnnounceWindow(HWND window) {
    Presenter* presenter = nullptr;
    std::vector<HWND> children;
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(window);
        if (record == nullptr || record->announced || !record->created || record->destroying ||
            record->threadId != GetCurrentThreadId() || !record->windowClass->presented) {
            return;
        }
        if (IsChildWindow(*record)) {
            WindowRecord* parent = FindWindowRecord(record->parent);
            if (parent == nullptr || !parent->announced) return;  // announced with the parent later
        }
        auto queue = FindQueue(record->threadId);
        presenter = queue ? queue->presenter : nullptr;
        if (presenter == nullptr) return;
        record->announced = true;
        children = record->children;
    }
    presenter->OnCreate(window);
    for (HWND child : children) AnnounceWindow(child);
}

void AnnounceThreadWindows() {
    std::vector<HWND> windows;
    {
        Lock lock(GlobalMutex());
        DWORD me = GetCurrentThreadId();
        for (HWND window : ThreadWindows(me)) FindWindowRecord(window)->announced = false;
        const std::vector<HWND>& topLevel = TopLevelWindows();
        // Bottom of the z-order first, so the presenter stacks them as they are.
        for (auto it = topLevel.rbegin(); it != topLevel.rend(); ++it) {
            WindowRecord* record = FindWindowRecord(*it);
            if (record != nullptr && record->threadId == me) windows.push_back(*it);
        }
    }
    for (HWND window : windows) AnnounceWindow(window);
}

void NotifyPresenter(HWND window, PresenterHook hook, int showCommand) {
    Presenter* presenter = nullptr;
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(window);
        if (record == nullptr || !record->announced || record->threadId != GetCurrentThreadId()) return;
        auto queue = FindQueue(record->threadId);
        presenter = queue ? queue->presenter : nullptr;
        if (hook == PresenterHook::Destroy) record->announced = false;
    }
    if (presenter == nullptr) return;
    switch (hook) {
        case PresenterHook::Destroy: presenter->OnDestroy(window); break;
        case PresenterHook::Text: presenter->OnTextChanged(window); break;
        case PresenterHook::Enable: presenter->OnEnableChanged(window); break;
        case PresenterHook::Font: presenter->OnFontChanged(window); break;
        case PresenterHook::Show: presenter->OnShow(window, showCommand); break;
    }
}

}  // namespace detail

Presenter* SetPresenter(Presenter* presenter) {
    Presenter* previous;
    {
        detail::Lock lock(detail::GlobalMutex());
        auto queue = detail::CurrentQueue();
        previous = queue->presenter;
        queue->presenter = presenter;
    }
    if (presenter != nullptr) detail::AnnounceThreadWindows();
    return previous;
}

}  // namespace compat
