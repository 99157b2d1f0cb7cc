#include "gtk_records.h"

#include <window_record.h>

namespace compat::gtk {

bool ReadRecord(HWND window, Record* record) {
    WindowSnapshot snapshot;
    if (window == nullptr || !SnapshotWindow(window, &snapshot)) return false;
    record->className = snapshot.className;
    record->text = snapshot.text;
    record->style = static_cast<LONG>(snapshot.style);
    record->exStyle = static_cast<LONG>(snapshot.exStyle);
    record->id = static_cast<int>(snapshot.id);
    record->parent = snapshot.parent;
    record->enabled = snapshot.enabled;
    record->x = snapshot.rect.left;
    record->y = snapshot.rect.top;
    record->width = snapshot.rect.right - snapshot.rect.left;
    record->height = snapshot.rect.bottom - snapshot.rect.top;
    record->client = snapshot.clientRect;
    return true;
}

bool ReadFont(HWND window, LOGFONTW* font) {
    WindowSnapshot snapshot;
    if (window == nullptr || !SnapshotWindow(window, &snapshot) || snapshot.font == nullptr) return false;
    *font = snapshot.logFont;
    return true;
}

}  // namespace compat::gtk
