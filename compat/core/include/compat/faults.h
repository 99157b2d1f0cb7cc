// Faults that a test makes the stand-in give, off unless VELBROOK_FAULTS is
// set: the N-th call of a named operation (and, with "+", every call from it
// on) fails with a given code, as the call on Windows can fail. Free of the
// Windows headers, so X11 and FFmpeg code can include it.
//
//   VELBROOK_FAULTS=NAME:N[+]:CODE[,NAME:N[+]:CODE...]
//   e.g. VELBROOK_FAULTS=WriteSample:20:0x80070070,AcquireNextFrame:40+:0x887A0026
//
// NAME is the operation (CreateFileW, ReadFile, WriteFile, FlushFileBuffers,
// SetEndOfFile; WriteSample, Finalize, MuxerWrite for the writes of the
// muxer under the sink writer; AcquireNextFrame, Map), N counts its calls
// from 1 in the whole process, CODE is the HRESULT in hex or decimal. A Win32
// call that fails sets the code's Win32 error as its last error. The first
// failure of each rule is said on stderr, with the time on CLOCK_MONOTONIC.
#pragma once

#include <cstdint>

namespace compat {

// 0 when this call of the operation goes on; else the HRESULT it fails with.
int32_t InjectedFault(const char* operation);

// For tests in one process: the faults of a list in the same syntax (empty
// for none) in place of those asked before, every count from 0 again. False,
// with nothing changed, for a list that does not read.
bool SetFaults(const char* list);

}  // namespace compat
