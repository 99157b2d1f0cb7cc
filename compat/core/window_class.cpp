// Window classes: the system control classes and the dialog class, the program's classes of
// RegisterClassW, their look-up by name or atom, and GetClassNameW.
#include <windows.h>

#include "compat/text.h"
#include "user_internal.h"

namespace compat {
namespace detail {
namespace {

struct ClassRegistry {
    std::vector<std::shared_ptr<WindowClass>> classes;  // the program's, then the system's
    ATOM nextAtom = 0xC000;
};

ClassRegistry& Classes() {
    static auto* registry = [] {
        auto* r = new ClassRegistry();  // lives until the process ends
        // The system classes, under the names Windows registers them with.
        const struct {
            const wchar_t* name;
            WNDPROC procedure;
            ATOM atom;
        } system[] = {
            {L"Button", ButtonProcedure, 0x0080},
            {L"Edit", EditProcedure, 0x0081},
            {L"Static", StaticProcedure, 0x0082},
            {L"#32770", MessageBoxProcedure, 0x8002},  // the dialog class; only message boxes here
        };
        for (const auto& entry : system) {
            auto windowClass = std::make_shared<WindowClass>();
            windowClass->name = entry.name;
            windowClass->procedure = entry.procedure;
            windowClass->atom = entry.atom;
            windowClass->presented = entry.procedure != MessageBoxProcedure;  // the shell shows boxes
            r->classes.push_back(std::move(windowClass));
        }
        return r;
    }();
    return *registry;
}

}  // namespace

bool IsAtom(LPCWSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

std::shared_ptr<WindowClass> FindClass(LPCWSTR name) {
    if (name == nullptr) return nullptr;
    for (const auto& windowClass : Classes().classes) {
        if (IsAtom(name) ? windowClass->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                         : EqualsIgnoreCase(windowClass->name, name)) {
            return windowClass;
        }
    }
    return nullptr;
}

}  // namespace detail
}  // namespace compat

using namespace compat::detail;

ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass) {
    if (lpWndClass == nullptr || lpWndClass->lpfnWndProc == nullptr || lpWndClass->lpszClassName == nullptr ||
        IsAtom(lpWndClass->lpszClassName) || lpWndClass->lpszClassName[0] == L'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lock lock(GlobalMutex());
    auto& registry = Classes();
    for (const auto& existing : registry.classes) {
        // A program class may take a system class's name; it then hides it.
        if (existing->atom >= 0xC000 && compat::EqualsIgnoreCase(existing->name, lpWndClass->lpszClassName)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto windowClass = std::make_shared<WindowClass>();
    windowClass->name = lpWndClass->lpszClassName;
    windowClass->procedure = lpWndClass->lpfnWndProc;
    windowClass->instance = lpWndClass->hInstance;
    windowClass->atom = registry.nextAtom++;
    registry.classes.insert(registry.classes.begin(), windowClass);
    return windowClass->atom;
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
    if (lpClassName == nullptr || nMaxCount <= 0) return 0;
    return ReadRecord(hWnd, 0, [&](WindowRecord& r) {
        return static_cast<int>(
            CopyText(r.windowClass->name, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpClassName)));
    });
}
