// The recording worker: set-up, capture loop and finalisation.
#pragma once

#include <windows.h>

// Thread routine. lpParameter is a heap-allocated std::wstring holding the
// output path; the worker takes it over and frees it.
DWORD WINAPI CaptureThreadProc(LPVOID lpParameter);
