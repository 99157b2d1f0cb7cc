// Media buffers whose memory is recycled: the capture loop makes one
// full-size buffer per picture, 30 times a second, and fresh memory each time
// would cost a page fault per 4 KiB.
#pragma once

#include <mfobjects.h>

namespace compat {

// Like MFCreateMemoryBuffer: maxLength bytes of undefined content, current
// length 0.
HRESULT CreatePooledMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);

}  // namespace compat
