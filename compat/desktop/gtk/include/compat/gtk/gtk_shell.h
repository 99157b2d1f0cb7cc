// The shell on GTK: message boxes and the folder dialog as real GTK dialogs,
// the known folders from the XDG user directories, the UI language from the
// locale.
#pragma once

#include "compat/seam.h"

#include <unordered_map>

typedef struct _GtkWidget GtkWidget;

namespace compat::gtk {

class GtkPresenter;

class GtkShell : public ShellBackend {
public:
    explicit GtkShell(GtkPresenter* presenter) : presenter_(presenter) {}

    bool ShowMessageBox(HWND box, HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) override;
    void CloseMessageBox(HWND box) override;
    PIDLIST_ABSOLUTE BrowseForFolder(LPBROWSEINFOW info) override;
    BOOL PathFromIDList(PCIDLIST_ABSOLUTE pidl, std::wstring* path) override;
    HRESULT FolderPath(HWND owner, int csidl, HANDLE token, DWORD flags, std::wstring* path) override;
    LANGID UserDefaultUILanguage() override;

private:
    GtkPresenter* presenter_;
    std::unordered_map<HWND, GtkWidget*> boxes_;  // the dialogs of boxes that are up
};

// The LANGID for a POSIX locale name ("zh_CN.UTF-8", "en_US", "C" ...).
LANGID LanguageFromLocale(const char* locale);
// The LANGID the environment asks for: LC_ALL, LC_MESSAGES, LANG, the first
// that is set and not empty.
LANGID LanguageFromEnvironment();

}  // namespace compat::gtk
