// Window records: creation and destruction with their messages, texts,
// styles, geometry, the look-ups of user32, and the snapshots the presenter
// reads.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <unistd.h>
#include <unordered_map>

#include "compat/text.h"
#include "user_internal.h"
#include "compat/window_record.h"

namespace compat {
namespace detail {
namespace {

struct Registry {
    std::unordered_map<uintptr_t, std::unique_ptr<WindowRecord>> windows;
    std::vector<HWND> topLevel;  // z-order, topmost first
    uintptr_t nextWindow = 0x10000;
};

Registry& TheRegistry() {
    static auto* registry = new Registry();  // lives until the process ends
    return *registry;
}

// The screen position of the window's top-left corner.
POINT ScreenOrigin(const WindowRecord& record) {
    POINT origin{record.x, record.y};
    if (IsChildWindow(record)) {
        if (const WindowRecord* parent = FindWindowRecord(record.parent)) {
            POINT parentOrigin = ScreenOrigin(*parent);
            RECT insets = NonClientInsets(parent->style, !IsChildWindow(*parent));
            origin.x += parentOrigin.x + insets.left;
            origin.y += parentOrigin.y + insets.top;
        }
    }
    return origin;
}

RECT ClientRect(const WindowRecord& record) {
    RECT insets = NonClientInsets(record.style, !IsChildWindow(record));
    RECT rect{0, 0, record.width - insets.left - insets.right, record.height - insets.top - insets.bottom};
    rect.right = std::max<LONG>(rect.right, 0);
    rect.bottom = std::max<LONG>(rect.bottom, 0);
    return rect;
}

// The siblings of a window in z-order: the parent's children or the top-level list.
std::vector<HWND>* Siblings(const WindowRecord& record) {
    if (IsChildWindow(record)) {
        WindowRecord* parent = FindWindowRecord(record.parent);
        return parent != nullptr ? &parent->children : nullptr;
    }
    return &TheRegistry().topLevel;
}

void Unlink(const WindowRecord& record) {
    if (std::vector<HWND>* siblings = Siblings(record)) {
        siblings->erase(std::remove(siblings->begin(), siblings->end(), record.handle), siblings->end());
    }
}

void MarkDestroying(WindowRecord& record) {
    record.destroying = true;
    for (HWND child : record.children) {
        if (WindowRecord* childRecord = FindWindowRecord(child)) MarkDestroying(*childRecord);
    }
}

std::vector<HWND> ChildrenOf(HWND window) {
    Lock lock(GlobalMutex());
    WindowRecord* record = FindWindowRecord(window);
    return record != nullptr ? record->children : std::vector<HWND>();
}

// WM_DESTROY goes to the window first, then to its children.
void SendDestroy(HWND window) {
    CallWindowProcedure(window, WM_DESTROY, 0, 0);
    for (HWND child : ChildrenOf(window)) SendDestroy(child);
}

// Children go first; each window gets WM_NCDESTROY last, then its record goes.
void FreeWindow(HWND window) {
    for (HWND child : ChildrenOf(window)) FreeWindow(child);
    NotifyPresenter(window, PresenterHook::Destroy);
    CallWindowProcedure(window, WM_NCDESTROY, 0, 0);
    Lock lock(GlobalMutex());
    WindowRecord* record = FindWindowRecord(window);
    if (record == nullptr) return;
    Unlink(*record);
    ForgetWindowMessages(window);
    TheRegistry().windows.erase(reinterpret_cast<uintptr_t>(window));
    RefreshSight();
}

BOOL EnableOnOwnerThread(HWND window, BOOL enable) {
    bool wasDisabled = false;
    bool changed = false;
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(window);
        if (record == nullptr) return FALSE;
        wasDisabled = (record->style & WS_DISABLED) != 0;
        changed = wasDisabled == (enable != FALSE);
        if (changed) record->style ^= WS_DISABLED;
    }
    if (changed) {
        CallWindowProcedure(window, WM_ENABLE, enable != FALSE ? TRUE : FALSE, 0);
        NotifyPresenter(window, PresenterHook::Enable);
    }
    return wasDisabled ? TRUE : FALSE;
}

// Whether a show command minimises the window, restores it, or leaves its
// minimised state as it is.
enum class Minimised { kYes, kNo, kAsItWas };

Minimised MinimisedBy(int showCommand) {
    switch (showCommand) {
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE: return Minimised::kYes;
        case SW_SHOWNORMAL:
        case SW_SHOWMAXIMIZED:
        case SW_RESTORE: return Minimised::kNo;
        default: return Minimised::kAsItWas;
    }
}

BOOL ShowOnOwnerThread(HWND window, int showCommand) {
    bool wasVisible = false;
    bool visible = showCommand != SW_HIDE;
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(window);
        if (record == nullptr) return FALSE;
        wasVisible = (record->style & WS_VISIBLE) != 0;
        if (visible) {
            record->style |= WS_VISIBLE;
        } else {
            record->style &= ~static_cast<DWORD>(WS_VISIBLE);
        }
        Minimised minimised = MinimisedBy(showCommand);
        if (minimised == Minimised::kYes) record->style |= WS_MINIMIZE;
        if (minimised == Minimised::kNo) record->style &= ~static_cast<DWORD>(WS_MINIMIZE);
        RefreshSight();
    }
    if (wasVisible != visible) CallWindowProcedure(window, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    NotifyPresenter(window, PresenterHook::Show, showCommand);
    return wasVisible ? TRUE : FALSE;
}

}  // namespace

WindowRecord* FindWindowRecord(HWND window) {
    if (window == nullptr) return nullptr;
    auto& windows = TheRegistry().windows;
    auto it = windows.find(reinterpret_cast<uintptr_t>(window));
    return it == windows.end() ? nullptr : it->second.get();
}

bool IsChildWindow(const WindowRecord& record) { return (record.style & WS_CHILD) != 0 && record.parent != nullptr; }

std::vector<HWND> ThreadWindows(DWORD threadId) {
    std::vector<HWND> windows;
    for (const auto& entry : TheRegistry().windows) {
        if (entry.second->threadId == threadId) windows.push_back(entry.second->handle);
    }
    return windows;
}

const std::vector<HWND>& TopLevelWindows() { return TheRegistry().topLevel; }

namespace {
std::atomic<bool> g_outOfSight{false};
}  // namespace

void RefreshSight() {
    const std::vector<HWND>& topLevel = TheRegistry().topLevel;
    bool outOfSight = !topLevel.empty();
    for (HWND window : topLevel) {
        WindowRecord* record = FindWindowRecord(window);
        if (record != nullptr && (record->style & WS_VISIBLE) != 0 && (record->style & WS_MINIMIZE) == 0)
            outOfSight = false;
    }
    g_outOfSight.store(outOfSight);
}

bool EveryWindowOutOfSight() { return g_outOfSight.load(); }

void ForgetThreadWindows(DWORD threadId) {
    auto& registry = TheRegistry();
    std::vector<HWND> gone = ThreadWindows(threadId);
    for (HWND window : gone) {
        if (WindowRecord* record = FindWindowRecord(window)) Unlink(*record);
    }
    for (HWND window : gone) {
        ForgetWindowMessages(window);
        registry.windows.erase(reinterpret_cast<uintptr_t>(window));
    }
    RefreshSight();
}

LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC procedure = nullptr;
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(window);
        if (record == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        procedure = record->procedure;
    }
    return procedure(window, message, wParam, lParam);
}

void SetWindowFont(HWND window, HFONT font) {
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(window);
        if (record == nullptr) return;
        record->font = font;
    }
    NotifyPresenter(window, PresenterHook::Font);
}

HFONT GetWindowFont(HWND window) {
    return ReadRecord(window, static_cast<HFONT>(nullptr), [](WindowRecord& r) { return r.font; });
}

}  // namespace detail

namespace {
std::atomic<unsigned> g_systemDpi{96};
}  // namespace

void SetSystemDpi(unsigned dpi) { g_systemDpi.store(dpi != 0 ? dpi : 96); }

unsigned SystemDpi() { return g_systemDpi.load(); }

int ScaledMetric(int metricAt96) {
    unsigned dpi = SystemDpi();
    return static_cast<int>((static_cast<unsigned>(metricAt96) * dpi + 95) / 96);
}

RECT NonClientInsets(DWORD style, bool topLevel) {
    bool caption = (style & WS_CAPTION) == WS_CAPTION || (topLevel && (style & WS_POPUP) == 0);
    int frame = 0;
    if ((style & WS_THICKFRAME) != 0) {
        frame = ScaledMetric(kSizingFrameWidth);
    } else if (caption || (style & WS_DLGFRAME) != 0) {
        frame = ScaledMetric(kFixedFrameWidth);
    } else if ((style & WS_BORDER) != 0) {
        frame = kBorderWidth;  // a line, one pixel at every DPI
    }
    return RECT{frame, frame + (caption ? ScaledMetric(kCaptionHeight) : 0), frame, frame};
}

bool SnapshotWindow(HWND window, WindowSnapshot* snapshot) {
    using namespace detail;
    HFONT font;
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(window);
        if (record == nullptr || snapshot == nullptr) return false;
        snapshot->className = record->windowClass->name;
        snapshot->text = record->text;
        snapshot->style = record->style;
        snapshot->exStyle = record->exStyle;
        snapshot->rect = RECT{record->x, record->y, record->x + record->width, record->y + record->height};
        snapshot->clientRect = ClientRect(*record);
        snapshot->id = record->id;
        snapshot->parent = IsChildWindow(*record) ? record->parent : nullptr;
        snapshot->font = font = record->font;
        snapshot->enabled = (record->style & WS_DISABLED) == 0;
        snapshot->visible = (record->style & WS_VISIBLE) != 0;
        snapshot->threadId = record->threadId;
    }
    snapshot->logFont = LOGFONTW{};
    if (font != nullptr) FontDescription(font, &snapshot->logFont);
    return true;
}

void NoteWindowMoved(HWND window, int x, int y) {
    using namespace detail;
    Lock lock(GlobalMutex());
    WindowRecord* record = FindWindowRecord(window);
    if (record == nullptr || IsChildWindow(*record)) return;
    record->x = x;
    record->y = y;
}

}  // namespace compat

using namespace compat::detail;

BOOL WINAPI SetProcessDPIAware(void) { return TRUE; }

HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR) {
    if (hInstance != nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // the program carries no resources
        return nullptr;
    }
    static char systemCursor;  // the presenter draws its own pointer
    return reinterpret_cast<HCURSOR>(&systemCursor);
}

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
    const bool child = (dwStyle & WS_CHILD) != 0;
    HWND window;
    {
        Lock lock(GlobalMutex());
        auto windowClass = FindClass(lpClassName);
        if (!windowClass) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        WindowRecord* parent = FindWindowRecord(hWndParent);
        if (hWndParent != nullptr && parent == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (child && parent == nullptr) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        if (X == CW_USEDEFAULT) {
            X = child ? 0 : compat::kDefaultWindowX;
            Y = child ? 0 : compat::kDefaultWindowY;
        }
        if (nWidth == CW_USEDEFAULT) {
            nWidth = child ? 0 : compat::kDefaultWindowWidth;
            nHeight = child ? 0 : compat::kDefaultWindowHeight;
        }
        auto& registry = TheRegistry();
        auto record = std::make_unique<WindowRecord>();
        registry.nextWindow += 4;
        window = reinterpret_cast<HWND>(registry.nextWindow);
        record->handle = window;
        record->windowClass = windowClass;
        record->style = dwStyle;
        record->exStyle = dwExStyle;
        record->x = X;
        record->y = Y;
        record->width = std::max(nWidth, 0);
        record->height = std::max(nHeight, 0);
        record->procedure = windowClass->procedure;
        record->instance = hInstance;
        record->threadId = GetCurrentThreadId();
        if (child) {
            record->parent = hWndParent;
            record->id = reinterpret_cast<UINT_PTR>(hMenu);
            parent->children.push_back(window);  // bottom of the siblings' z-order
        } else {
            record->owner = hWndParent;
            auto& topLevel = registry.topLevel;
            auto position = topLevel.begin();
            if ((dwExStyle & WS_EX_TOPMOST) == 0) {
                // Above every other non-topmost window, below the topmost ones.
                position = std::find_if(topLevel.begin(), topLevel.end(), [](HWND h) {
                    WindowRecord* r = FindWindowRecord(h);
                    return r == nullptr || (r->exStyle & WS_EX_TOPMOST) == 0;
                });
            }
            topLevel.insert(position, window);
        }
        registry.windows.emplace(reinterpret_cast<uintptr_t>(window), std::move(record));
        RefreshSight();
        CurrentQueue();  // the thread that owns a window always has a queue
    }

    CREATESTRUCTW create{
        lpParam,      hInstance,   hMenu,    hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
        lpWindowName, lpClassName, dwExStyle};
    if (CallWindowProcedure(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == FALSE) {
        {
            Lock lock(GlobalMutex());
            if (WindowRecord* record = FindWindowRecord(window)) MarkDestroying(*record);
        }
        FreeWindow(window);
        return nullptr;
    }
    if (CallWindowProcedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(window);
        if (record == nullptr || record->destroying) return nullptr;  // it destroyed itself in WM_CREATE
        record->created = true;
    }
    AnnounceWindow(window);
    return window;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    bool wasVisible = false;
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(hWnd);
        if (record == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (record->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);  // only the owning thread may destroy a window
            return FALSE;
        }
        if (record->destroying) return TRUE;
        MarkDestroying(*record);
        // As Windows does, a visible window is hidden before WM_DESTROY: it
        // leaves the screen at once, however long its WM_DESTROY takes.
        wasVisible = (record->style & WS_VISIBLE) != 0;
        record->style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
    if (wasVisible) NotifyPresenter(hWnd, PresenterHook::Show, SW_HIDE);
    SendDestroy(hWnd);
    FreeWindow(hWnd);
    return TRUE;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    if (!IsWindow(hWnd)) return FALSE;
    return static_cast<BOOL>(RunOnOwnerThread(hWnd, [=] { return ShowOnOwnerThread(hWnd, nCmdShow); }));
}

BOOL WINAPI UpdateWindow(HWND hWnd) { return IsWindow(hWnd); }

BOOL WINAPI IsWindow(HWND hWnd) {
    Lock lock(GlobalMutex());
    return FindWindowRecord(hWnd) != nullptr ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    Lock lock(GlobalMutex());
    for (WindowRecord* record = FindWindowRecord(hWnd); record != nullptr;
         record = IsChildWindow(*record) ? FindWindowRecord(record->parent) : nullptr) {
        if ((record->style & WS_VISIBLE) == 0) return FALSE;
        if (!IsChildWindow(*record)) return TRUE;
    }
    return FALSE;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return static_cast<BOOL>(RunOnOwnerThread(hWnd, [=] { return EnableOnOwnerThread(hWnd, bEnable); }));
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    return ReadRecord(hWnd, FALSE, [](WindowRecord& r) { return (r.style & WS_DISABLED) == 0 ? TRUE : FALSE; });
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (lpString == nullptr || nMaxCount <= 0) return 0;
    lpString[0] = L'\0';
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(
        SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) != 0 ? TRUE : FALSE;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
    return ReadRecord(hWnd, LONG_PTR{0}, [&](WindowRecord& r) -> LONG_PTR {
        switch (nIndex) {
            case GWL_STYLE: return static_cast<LONG>(r.style);
            case GWL_EXSTYLE: return static_cast<LONG>(r.exStyle);
            case GWLP_ID: return static_cast<LONG_PTR>(r.id);
            case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(r.procedure);
            case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(r.instance);
            default: SetLastError(ERROR_INVALID_INDEX); return 0;
        }
    });
}

LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) {
    if (nIndex == GWLP_WNDPROC || nIndex == GWLP_HINSTANCE) {
        SetLastError(ERROR_INVALID_INDEX);  // pointers do not fit a LONG on 64-bit Windows either
        return 0;
    }
    return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex));
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    if (lpRect == nullptr) return FALSE;
    return ReadRecord(hWnd, FALSE, [&](WindowRecord& r) {
        POINT origin = ScreenOrigin(r);
        *lpRect = RECT{origin.x, origin.y, origin.x + r.width, origin.y + r.height};
        return TRUE;
    });
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    if (lpRect == nullptr) return FALSE;
    return ReadRecord(hWnd, FALSE, [&](WindowRecord& r) {
        *lpRect = ClientRect(r);
        return TRUE;
    });
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    return ReadRecord(hDlg, static_cast<HWND>(nullptr), [&](WindowRecord& r) -> HWND {
        for (HWND child : r.children) {
            WindowRecord* record = FindWindowRecord(child);
            if (record != nullptr && record->id == static_cast<UINT_PTR>(static_cast<UINT>(nIDDlgItem))) return child;
        }
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
        return nullptr;
    });
}

HWND WINAPI GetParent(HWND hWnd) {
    return ReadRecord(hWnd, static_cast<HWND>(nullptr), [](WindowRecord& r) -> HWND {
        if (IsChildWindow(r)) return r.parent;
        return (r.style & WS_POPUP) != 0 ? r.owner : nullptr;
    });
}

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
    return ReadRecord(hWnd, static_cast<HWND>(nullptr), [&](WindowRecord& r) -> HWND {
        if (uCmd == GW_CHILD) return r.children.empty() ? nullptr : r.children.front();
        if (uCmd != GW_HWNDNEXT) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        std::vector<HWND>* siblings = Siblings(r);
        if (siblings == nullptr) return nullptr;
        auto it = std::find(siblings->begin(), siblings->end(), hWnd);
        return (it == siblings->end() || it + 1 == siblings->end()) ? nullptr : *(it + 1);
    });
}

HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    Lock lock(GlobalMutex());
    std::shared_ptr<WindowClass> wanted;
    if (lpClassName != nullptr) {
        wanted = FindClass(lpClassName);
        if (!wanted) return nullptr;
    }
    for (HWND window : TheRegistry().topLevel) {
        WindowRecord* record = FindWindowRecord(window);
        if (record == nullptr || record->destroying) continue;
        if (wanted && record->windowClass != wanted) continue;
        if (lpWindowName != nullptr && !compat::EqualsIgnoreCase(record->text, lpWindowName)) continue;
        return window;
    }
    return nullptr;
}

BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (lpEnumFunc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> windows;
    {
        Lock lock(GlobalMutex());
        windows = TheRegistry().topLevel;
    }
    for (HWND window : windows) {
        if (!IsWindow(window)) continue;
        if (!lpEnumFunc(window, lParam)) return FALSE;
    }
    return TRUE;
}

BOOL WINAPI EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam) {
    if (lpfn == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> windows;
    {
        Lock lock(GlobalMutex());
        for (HWND window : TheRegistry().topLevel) {
            WindowRecord* record = FindWindowRecord(window);
            if (record != nullptr && record->threadId == dwThreadId) windows.push_back(window);
        }
    }
    // FALSE when the thread has no window, as on Windows.
    if (windows.empty()) return FALSE;
    for (HWND window : windows) {
        if (!IsWindow(window)) continue;
        if (!lpfn(window, lParam)) return FALSE;
    }
    return TRUE;
}

BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD) {
    if (lpRect == nullptr || bMenu) {
        SetLastError(ERROR_INVALID_PARAMETER);  // no window here has a menu bar
        return FALSE;
    }
    RECT insets = compat::NonClientInsets(dwStyle, (dwStyle & WS_CHILD) == 0);
    lpRect->left -= insets.left;
    lpRect->top -= insets.top;
    lpRect->right += insets.right;
    lpRect->bottom += insets.bottom;
    return TRUE;
}

// The reason a window gives for holding a shutdown; only the window's own
// thread may set or clear it, as on Windows.
static BOOL SetBlockReason(HWND window, const wchar_t* reason) {
    Lock lock(GlobalMutex());
    WindowRecord* record = FindWindowRecord(window);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (record->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    record->blocksShutdown = reason != nullptr;
    record->blockReason = reason != nullptr ? reason : L"";
    return TRUE;
}

BOOL WINAPI ShutdownBlockReasonCreate(HWND hWnd, LPCWSTR pwszReason) {
    if (pwszReason == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetBlockReason(hWnd, pwszReason);
}

BOOL WINAPI ShutdownBlockReasonDestroy(HWND hWnd) { return SetBlockReason(hWnd, nullptr); }

BOOL WINAPI ShutdownBlockReasonQuery(HWND hWnd, LPWSTR pwszBuff, DWORD* pcchBuff) {
    if (pcchBuff == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ReadRecord(hWnd, FALSE, [&](WindowRecord& r) -> BOOL {
        if (!r.blocksShutdown) return FALSE;
        DWORD needed = static_cast<DWORD>(r.blockReason.size() + 1);
        if (pwszBuff == nullptr) {
            *pcchBuff = needed;
            return TRUE;
        }
        if (*pcchBuff < needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        CopyText(r.blockReason, needed, reinterpret_cast<LPARAM>(pwszBuff));
        *pcchBuff = needed;
        return TRUE;
    });
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    return ReadRecord(hWnd, DWORD{0}, [&](WindowRecord& r) {
        if (lpdwProcessId != nullptr) *lpdwProcessId = static_cast<DWORD>(getpid());
        return r.threadId;
    });
}
