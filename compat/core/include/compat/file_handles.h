// What the backends may know of a file handle of the core.
#pragma once

#include <windows.h>

namespace compat {

// The descriptor of an open file handle, valid while the handle is open; -1,
// with ERROR_INVALID_HANDLE, for any other handle.
int FileDescriptor(HANDLE file);

}  // namespace compat
