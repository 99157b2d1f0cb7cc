// Text at the edges of the stand-in: wide strings (UTF-32 on Linux, or UTF-16
// with surrogate pairs) to UTF-8 and back, and Windows-style paths to Linux
// paths and back.
#pragma once

#include <string>

namespace compat {

// Wide text to UTF-8. Surrogate pairs are joined; a lone surrogate or an
// invalid code point becomes U+FFFD.
std::string ToUtf8(const wchar_t* text);
std::string ToUtf8(const std::wstring& text);
// UTF-8 to wide text, one wchar_t per code point. Malformed bytes become U+FFFD.
std::wstring FromUtf8(const std::string& text);

// Wide path text to a Linux path: '\' becomes '/' (the Windows code joins a
// folder and a name with '\'), UTF-8. The long form's prefix (\\?\) is
// dropped: a Linux path is already whole. A null pointer gives an empty path.
std::string ToFileSystemPath(const wchar_t* path);
// True for a path that the file calls refuse as Windows does for a program
// that does not declare long paths: MAX_PATH characters or more, not in the
// long form (\\?\).
bool IsPathTooLong(const wchar_t* path);
// A Linux path as wide text, written as Linux users write it (/home/you/Videos):
// what the program shows of a folder reads naturally, and ToFileSystemPath
// reads it back unchanged.
std::wstring FromFileSystemPath(const std::string& path);

// Case-insensitive comparison as window class and window names use it.
bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b);

}  // namespace compat
