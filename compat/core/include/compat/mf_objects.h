// In-memory Media Foundation objects: attribute stores, media types, memory
// buffers and samples. They behave as the platform's do for the methods
// declared in mfobjects.h; backends and test fakes hand them out.
#pragma once

#include <mfobjects.h>

#include <functional>
#include <memory>

namespace compat {

HRESULT CreateAttributeStore(UINT32 initialSize, IMFAttributes** store);
HRESULT CreateMediaType(IMFMediaType** type);
// A buffer of maxLength bytes whose current length is 0.
HRESULT CreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
// The same on memory the caller provides (at least maxLength bytes, and one at
// least); giveBack receives it when the buffer is released, so that a backend
// can recycle it.
using BufferMemory = std::unique_ptr<BYTE[]>;
HRESULT CreateMemoryBuffer(DWORD maxLength, BufferMemory data, std::function<void(BufferMemory)> giveBack,
                           IMFMediaBuffer** buffer);
// The stamp of the last Lock of one of these buffers, and whether it is locked
// now. Stamps are unique among all Locks, so the same stamp later means that
// nobody has locked (or written) that buffer since. 0 for a buffer never
// locked and for buffers of other kinds.
UINT64 MemoryBufferLockStamp(IMFMediaBuffer* buffer, bool* locked);
// A sample without buffers, time stamp or duration.
HRESULT CreateSample(IMFSample** sample);

}  // namespace compat
