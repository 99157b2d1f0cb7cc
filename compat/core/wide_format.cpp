// swprintf_s with the C runtime's meaning of conversions in a wide format on
// Windows: %s and %c take wide arguments, %S and %C narrow ones. The format is
// rewritten for the C library's vswprintf, which reads them the other way.
#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <string>

namespace compat {
namespace {

bool IsFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0' || c == L'\''; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Rewrites one Windows wide format into the C library's. Returns false for a
// format the safe formatter refuses (%n, or a conversion cut short).
bool TranslateFormat(const wchar_t* format, std::wstring* out) {
    const wchar_t* p = format;
    while (*p != L'\0') {
        if (*p != L'%') {
            *out += *p++;
            continue;
        }
        *out += *p++;
        if (*p == L'%') {
            *out += *p++;
            continue;
        }
        while (IsFlag(*p)) *out += *p++;
        if (*p == L'*') {
            *out += *p++;
        } else {
            while (IsDigit(*p)) *out += *p++;
        }
        if (*p == L'.') {
            *out += *p++;
            if (*p == L'*') {
                *out += *p++;
            } else {
                while (IsDigit(*p)) *out += *p++;
            }
        }
        // Size prefixes: Windows I, I32, I64 and w besides the C ones.
        enum class Size { None, Short, Long, Wide, Other };
        Size size = Size::None;
        std::wstring prefix;
        for (;;) {
            if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
                prefix += L"ll";
                size = Size::Other;
                p += 3;
            } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
                size = Size::Other;
                p += 3;
            } else if (p[0] == L'I') {
                prefix += L"z";
                size = Size::Other;
                p += 1;
            } else if (*p == L'h') {
                prefix += *p++;
                size = Size::Short;
            } else if (*p == L'l') {
                prefix += *p++;
                size = (size == Size::Long) ? Size::Other : Size::Long;  // "ll" is an integer size
            } else if (*p == L'w') {
                ++p;
                size = Size::Wide;
            } else if (*p == L'L' || *p == L'j' || *p == L'z' || *p == L't') {
                prefix += *p++;
                size = Size::Other;
            } else {
                break;
            }
        }
        wchar_t conversion = *p;
        if (conversion == L'\0' || conversion == L'n') return false;
        ++p;
        switch (conversion) {
            case L's':  // wide unless marked narrow
                *out += (size == Size::Short) ? L"s" : L"ls";
                break;
            case L'S':  // narrow unless marked wide
                *out += (size == Size::Long || size == Size::Wide) ? L"ls" : L"s";
                break;
            case L'c': *out += (size == Size::Short) ? L"c" : L"lc"; break;
            case L'C': *out += (size == Size::Long || size == Size::Wide) ? L"lc" : L"c"; break;
            default:
                *out += prefix;
                *out += conversion;
                break;
        }
    }
    return true;
}

}  // namespace
}  // namespace compat

int swprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, ...) {
    if (buffer == nullptr || sizeOfBuffer == 0) return -1;
    buffer[0] = L'\0';
    std::wstring translated;
    if (format == nullptr || !compat::TranslateFormat(format, &translated)) return -1;
    va_list args;
    va_start(args, format);
    int written = std::vswprintf(buffer, sizeOfBuffer, translated.c_str(), args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= sizeOfBuffer) {
        // Did not fit (or could not be converted): nothing partial is left behind.
        buffer[0] = L'\0';
        return -1;
    }
    return written;
}
