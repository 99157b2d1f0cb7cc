// GDI fonts: a font object holds the LOGFONTW it was created with; the
// presenter turns that into a real font.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "user_internal.h"

namespace compat {
namespace detail {
namespace {

struct FontTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, LOGFONTW> fonts;
    uintptr_t next = 0x0A000000;
};

FontTable& Fonts() {
    static auto* table = new FontTable();  // lives until the process ends
    return *table;
}

}  // namespace

bool FontDescription(HFONT font, LOGFONTW* logFont) {
    auto& table = Fonts();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.fonts.find(reinterpret_cast<uintptr_t>(font));
    if (it == table.fonts.end()) return false;
    *logFont = it->second;
    return true;
}

}  // namespace detail
}  // namespace compat

using compat::detail::Fonts;

HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                         DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                         DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
    LOGFONTW font{};
    font.lfHeight = cHeight;
    font.lfWidth = cWidth;
    font.lfEscapement = cEscapement;
    font.lfOrientation = cOrientation;
    font.lfWeight = cWeight;
    font.lfItalic = static_cast<BYTE>(bItalic != 0);
    font.lfUnderline = static_cast<BYTE>(bUnderline != 0);
    font.lfStrikeOut = static_cast<BYTE>(bStrikeOut != 0);
    font.lfCharSet = static_cast<BYTE>(iCharSet);
    font.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
    font.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
    font.lfQuality = static_cast<BYTE>(iQuality);
    font.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
    if (pszFaceName != nullptr) {
        size_t length = std::min<size_t>(std::wcslen(pszFaceName), LF_FACESIZE - 1);
        std::copy(pszFaceName, pszFaceName + length, font.lfFaceName);
    }
    auto& table = Fonts();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.next += 4;
    table.fonts.emplace(table.next, font);
    return reinterpret_cast<HFONT>(table.next);
}

int WINAPI GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
    LOGFONTW font;
    if (!compat::detail::FontDescription(static_cast<HFONT>(h), &font)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (pv == nullptr) return static_cast<int>(sizeof(LOGFONTW));
    if (c <= 0) return 0;
    int count = std::min<int>(c, static_cast<int>(sizeof(LOGFONTW)));
    std::memcpy(pv, &font, static_cast<size_t>(count));
    return count;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    auto& table = Fonts();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.fonts.erase(reinterpret_cast<uintptr_t>(ho)) != 0 ? TRUE : FALSE;
}
