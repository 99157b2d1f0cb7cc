// Item lists as the stand-in's shell hands them out: one item holding a
// file-system path in UTF-8, allocated with CoTaskMemAlloc so that the caller
// frees it with CoTaskMemFree, as on Windows. Backends build and read them here.
#pragma once

#include <shlobj.h>

#include <string>

namespace compat {

// A new item list naming `path` (Windows-style wide text), or null when it is
// too long for one item.
PIDLIST_ABSOLUTE CreatePathIDList(const std::wstring& path);
// The path an item list of CreatePathIDList names; false for any other list.
bool PathFromPathIDList(PCIDLIST_ABSOLUTE list, std::wstring* path);

}  // namespace compat
