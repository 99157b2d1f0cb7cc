#include "compat/gtk/gtk_shell.h"

#include "compat/shell_items.h"
#include "compat/text.h"

#include <gtk/gtk.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include "gtk_presenter.h"

namespace compat::gtk {
namespace {

GtkMessageType MessageTypeOf(UINT type) {
    switch (type & 0xF0) {
        case MB_ICONERROR: return GTK_MESSAGE_ERROR;
        case MB_ICONWARNING: return GTK_MESSAGE_WARNING;
        case MB_ICONINFORMATION: return GTK_MESSAGE_INFO;
        case 0x20: return GTK_MESSAGE_QUESTION;  // MB_ICONQUESTION
        default: return GTK_MESSAGE_OTHER;
    }
}

// A button label in the desktop's language, as GTK's own dialogs have it: the
// system draws these buttons on Windows, in the user's language.
const char* StockLabel(const char* english) { return g_dgettext("gtk30", english); }

// Windows text has no way to say a backslash inside a Linux file name: the
// rest of the program would read it as a separator and use another folder.
bool Representable(const std::string& linuxPath) { return linuxPath.find('\\') == std::string::npos; }

}  // namespace

bool GtkShell::ShowMessageBox(HWND box, HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    if (presenter_->IsDisplayLost()) return false;  // nothing can be shown any more
    bool okCancel = (type & 0x0F) == MB_OKCANCEL;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, MessageTypeOf(type), GTK_BUTTONS_NONE, "%s",
                                               ToUtf8(text).c_str());
    g_object_ref(dialog);  // ours until CloseMessageBox, whatever closes it
    gtk_window_set_title(GTK_WINDOW(dialog), ToUtf8(caption).c_str());
    if (okCancel) gtk_dialog_add_button(GTK_DIALOG(dialog), StockLabel("_Cancel"), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), StockLabel("_OK"), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // GTK 3 no longer shows the type's icon by itself; a Windows box does.
    const char* icon = nullptr;
    switch (MessageTypeOf(type)) {
        case GTK_MESSAGE_ERROR: icon = "dialog-error"; break;
        case GTK_MESSAGE_WARNING: icon = "dialog-warning"; break;
        case GTK_MESSAGE_INFO: icon = "dialog-information"; break;
        case GTK_MESSAGE_QUESTION: icon = "dialog-question"; break;
        default: break;
    }
    if (icon) {
        GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_show(image);
    }
    // The user's answer is the click of the box's button on Windows: its id
    // to the box. OK is OK; Cancel, Escape, the frame's close button and a
    // dialog destroyed from outside are Cancel, which a box with OK alone
    // takes as OK.
    g_object_set_data(G_OBJECT(dialog), "velbrook-box", box);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer) {
                         HWND target = static_cast<HWND>(g_object_get_data(G_OBJECT(d), "velbrook-box"));
                         PostMessageW(target, WM_COMMAND, response == GTK_RESPONSE_OK ? IDOK : IDCANCEL, 0);
                     }),
                     nullptr);
    g_signal_connect(dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }),
                     nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, gpointer) {
                         HWND target = static_cast<HWND>(g_object_get_data(G_OBJECT(d), "velbrook-box"));
                         if (target) PostMessageW(target, WM_COMMAND, IDCANCEL, 0);
                     }),
                     nullptr);
    presenter_->ShowModal(GTK_WINDOW(dialog), owner);
    boxes_[box] = dialog;
    return true;
}

void GtkShell::CloseMessageBox(HWND box) {
    auto found = boxes_.find(box);
    if (found == boxes_.end()) return;
    GtkWidget* dialog = found->second;
    boxes_.erase(found);
    if (presenter_->IsDisplayLost()) return;                       // its widgets went with the display
    g_object_set_data(G_OBJECT(dialog), "velbrook-box", nullptr);  // its destruction answers nothing now
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
}

PIDLIST_ABSOLUTE GtkShell::BrowseForFolder(LPBROWSEINFOW info) {
    std::string title = ToUtf8(info->lpszTitle ? info->lpszTitle : L"");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                    StockLabel("_Cancel"), GTK_RESPONSE_CANCEL, StockLabel("_Select"),
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    g_object_ref(dialog);  // ours until the end, whatever closes it
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), (info->ulFlags & BIF_NEWDIALOGSTYLE) != 0);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // Windows opens at the top of the shell's namespace; the nearest place
    // here is the home folder (GTK's own choice, Recent, is mostly empty).
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    int response = presenter_->RunModal(GTK_DIALOG(dialog), info->hwndOwner);
    if (presenter_->IsDisplayLost()) return nullptr;  // cancelled; its widgets went with the display
    PIDLIST_ABSOLUTE list = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (folder && !Representable(folder)) {
            // An item with no file-system path: SHGetPathFromIDListW says so,
            // and the caller keeps the folder it had.
            list = static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(sizeof(WORD)));
            if (list) list->mkid.cb = 0;
        } else if (folder) {
            list = CreatePathIDList(FromFileSystemPath(folder));
            if (list && info->pszDisplayName) {
                gchar* name = g_path_get_basename(folder);
                std::wstring display = FromUtf8(name);
                if (display.size() >= MAX_PATH) display.resize(MAX_PATH - 1);
                std::memcpy(info->pszDisplayName, display.c_str(), (display.size() + 1) * sizeof(wchar_t));
                g_free(name);
            }
        }
        g_free(folder);
    }
    // Cancel, Escape and the frame's close button all give no folder.
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    return list;
}

BOOL GtkShell::PathFromIDList(PCIDLIST_ABSOLUTE pidl, std::wstring* path) {
    return PathFromPathIDList(pidl, path) ? TRUE : FALSE;
}

HRESULT GtkShell::FolderPath(HWND, int csidl, HANDLE, DWORD, std::wstring* path) {
    // The special folders, each with the name under home that it falls back to.
    static const struct {
        int csidl;
        GUserDirectory directory;
        const char* fallback;
    } kSpecial[] = {
        {CSIDL_MYVIDEO, G_USER_DIRECTORY_VIDEOS, "Videos"},
        {CSIDL_MYMUSIC, G_USER_DIRECTORY_MUSIC, "Music"},
        {CSIDL_PERSONAL, G_USER_DIRECTORY_DOCUMENTS, "Documents"},
        {CSIDL_DESKTOP, G_USER_DIRECTORY_DESKTOP, "Desktop"},
    };
    const int wanted = csidl & ~CSIDL_FLAG_CREATE;
    const char* folder = nullptr;
    std::string fallback;
    if (wanted == CSIDL_PROFILE) {
        folder = g_get_home_dir();
    } else {
        auto special = std::find_if(std::begin(kSpecial), std::end(kSpecial),
                                    [wanted](const auto& entry) { return entry.csidl == wanted; });
        if (special == std::end(kSpecial)) return E_INVALIDARG;
        folder = g_get_user_special_dir(special->directory);
        fallback = special->fallback;
    }
    // XDG falls back to the home folder itself for a directory it does not
    // know; a recorder's videos belong in ~/Videos then.
    const char* home = g_get_home_dir();
    std::string chosen = folder ? folder : "";
    if (!fallback.empty() && (chosen.empty() || chosen == home)) chosen = std::string(home) + "/" + fallback;
    if (chosen.empty() || !Representable(chosen)) return E_FAIL;
    // On Windows the Videos folder is part of every profile; here it may not
    // exist yet, and a recorder's first Start must not fail for that.
    g_mkdir_with_parents(chosen.c_str(), 0755);
    *path = FromFileSystemPath(chosen);
    return S_OK;
}

LANGID LanguageFromLocale(const char* locale) {
    if (!locale) return MAKELANGID(LANG_ENGLISH, 0x01);
    std::string name(locale);
    if (name.compare(0, 2, "zh") != 0 || (name.size() > 2 && name[2] != '_' && name[2] != '.' && name[2] != '@'))
        return MAKELANGID(LANG_ENGLISH, 0x01);  // 0x0409
    std::string region = name.size() > 3 && name[2] == '_' ? name.substr(3, 2) : "";
    if (region == "TW") return 0x0404;
    if (region == "HK") return 0x0C04;
    if (region == "SG") return 0x1004;
    if (region == "MO") return 0x1404;
    return 0x0804;  // Chinese (China), also for a bare "zh"
}

LANGID LanguageFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return LanguageFromLocale(value);
    }
    return MAKELANGID(LANG_ENGLISH, 0x01);
}

LANGID GtkShell::UserDefaultUILanguage() { return LanguageFromEnvironment(); }

}  // namespace compat::gtk
