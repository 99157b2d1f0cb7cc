#include "system_calls.h"

#include <objbase.h>

#include <atomic>

#include "compat/text.h"

// The wrapped functions, by their C++ names as the linker sees them; the
// build passes --wrap for each (tests/faults/CMakeLists.txt).
#define WRAPPED(real, wrap, symbol) real __asm__("__real_" symbol), wrap __asm__("__wrap_" symbol)

HANDLE WRAPPED(RealCreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE),
               WrapCreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE),
               "_Z11CreateFileWPKwjjP20_SECURITY_ATTRIBUTESjjPv");
HANDLE WRAPPED(RealReOpenFile(HANDLE, DWORD, DWORD, DWORD), WrapReOpenFile(HANDLE, DWORD, DWORD, DWORD),
               "_Z10ReOpenFilePvjjj");
BOOL WRAPPED(RealReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED),
             WrapReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED), "_Z8ReadFilePvS_jPjP11_OVERLAPPED");
BOOL WRAPPED(RealWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED),
             WrapWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED), "_Z9WriteFilePvPKvjPjP11_OVERLAPPED");
BOOL WRAPPED(RealSetFilePointerEx(HANDLE, LARGE_INTEGER, LARGE_INTEGER*, DWORD),
             WrapSetFilePointerEx(HANDLE, LARGE_INTEGER, LARGE_INTEGER*, DWORD),
             "_Z16SetFilePointerExPv14_LARGE_INTEGERPS0_j");
BOOL WRAPPED(RealSetEndOfFile(HANDLE), WrapSetEndOfFile(HANDLE), "_Z12SetEndOfFilePv");
BOOL WRAPPED(RealFlushFileBuffers(HANDLE), WrapFlushFileBuffers(HANDLE), "_Z16FlushFileBuffersPv");
BOOL WRAPPED(RealGetFileSizeEx(HANDLE, LARGE_INTEGER*), WrapGetFileSizeEx(HANDLE, LARGE_INTEGER*),
             "_Z13GetFileSizeExPvP14_LARGE_INTEGER");
DWORD WRAPPED(RealGetFileAttributesW(LPCWSTR), WrapGetFileAttributesW(LPCWSTR), "_Z18GetFileAttributesWPKw");
BOOL WRAPPED(RealDeleteFileW(LPCWSTR), WrapDeleteFileW(LPCWSTR), "_Z11DeleteFileWPKw");
HANDLE WRAPPED(RealCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD),
               WrapCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD),
               "_Z12CreateThreadP20_SECURITY_ATTRIBUTESmPFjPvES1_jPj");
HRESULT WRAPPED(RealCoInitializeEx(LPVOID, DWORD), WrapCoInitializeEx(LPVOID, DWORD), "_Z14CoInitializeExPvj");
void WRAPPED(RealCoUninitialize(), WrapCoUninitialize(), "_Z14CoUninitializev");

namespace faults {
namespace {

std::atomic<SystemCalls*> g_installed{nullptr};

// The scripted result of a Win32 call: true with the error set when it fails.
bool Fails(SystemCalls* calls, const char* name, const std::string& entry) {
    if (calls == nullptr) return false;
    HRESULT hr = calls->Log().Call(name, entry);
    if (SUCCEEDED(hr)) return false;
    SetLastError(static_cast<DWORD>(hr) & 0xFFFF);
    return true;
}

}  // namespace

SystemCalls::SystemCalls(fakes::CallLog& log) : log_(&log) { g_installed = this; }

SystemCalls::~SystemCalls() { g_installed = nullptr; }

void SystemCalls::Use(fakes::CallLog& log) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = &log;
}

fakes::CallLog& SystemCalls::Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return *log_;
}

std::vector<std::string> SystemCalls::Deleted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deleted_;
}

std::vector<std::string> SystemCalls::ApartmentFaults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

int SystemCalls::OpenApartments() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int open = 0;
    for (const Apartment& apartment : apartments_) open += apartment.open;
    return open;
}

void SystemCalls::NoteDeleted(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    deleted_.push_back(path);
}

void SystemCalls::NoteStartup(bool succeeded, DWORD mode) {
    if (!succeeded) return;
    std::lock_guard<std::mutex> lock(mutex_);
    DWORD thread = GetCurrentThreadId();
    for (Apartment& apartment : apartments_) {
        if (apartment.thread == thread) {
            ++apartment.open;
            return;
        }
    }
    apartments_.push_back({thread, mode, 1});
}

long SystemCalls::NoteUninitialize() {
    std::lock_guard<std::mutex> lock(mutex_);
    DWORD thread = GetCurrentThreadId();
    for (Apartment& apartment : apartments_) {
        if (apartment.thread == thread && apartment.open > 0) {
            --apartment.open;
            return static_cast<long>(apartment.mode);
        }
    }
    faults_.push_back("CoUninitialize on a thread whose CoInitializeEx had not succeeded");
    return -1;
}

}  // namespace faults

using faults::Fails;
using faults::g_installed;

HANDLE WrapCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                       DWORD flags, HANDLE templateFile) {
    if (Fails(g_installed, "CreateFileW", "CreateFileW " + std::to_string(disposition))) return INVALID_HANDLE_VALUE;
    return RealCreateFileW(name, access, share, security, disposition, flags, templateFile);
}

HANDLE WrapReOpenFile(HANDLE file, DWORD access, DWORD share, DWORD flags) {
    if (Fails(g_installed, "ReOpenFile", "ReOpenFile " + std::to_string(access))) return INVALID_HANDLE_VALUE;
    return RealReOpenFile(file, access, share, flags);
}

BOOL WrapReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED at) {
    if (Fails(g_installed, "ReadFile", "ReadFile " + std::to_string(size))) {
        if (read != nullptr) *read = 0;
        return FALSE;
    }
    return RealReadFile(file, buffer, size, read, at);
}

BOOL WrapWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED at) {
    if (Fails(g_installed, "WriteFile", "WriteFile " + std::to_string(size))) {
        if (written != nullptr) *written = 0;
        return FALSE;
    }
    return RealWriteFile(file, buffer, size, written, at);
}

BOOL WrapSetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) {
    if (Fails(g_installed, "SetFilePointerEx", "SetFilePointerEx")) return FALSE;
    return RealSetFilePointerEx(file, distance, position, method);
}

BOOL WrapSetEndOfFile(HANDLE file) {
    if (Fails(g_installed, "SetEndOfFile", "SetEndOfFile")) return FALSE;
    return RealSetEndOfFile(file);
}

BOOL WrapFlushFileBuffers(HANDLE file) {
    if (Fails(g_installed, "FlushFileBuffers", "FlushFileBuffers")) return FALSE;
    return RealFlushFileBuffers(file);
}

BOOL WrapGetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    if (Fails(g_installed, "GetFileSizeEx", "GetFileSizeEx")) return FALSE;
    return RealGetFileSizeEx(file, size);
}

DWORD WrapGetFileAttributesW(LPCWSTR name) {
    if (Fails(g_installed, "GetFileAttributesW", "GetFileAttributesW")) return INVALID_FILE_ATTRIBUTES;
    return RealGetFileAttributesW(name);
}

BOOL WrapDeleteFileW(LPCWSTR name) {
    faults::SystemCalls* calls = g_installed;
    if (Fails(calls, "DeleteFileW", "DeleteFileW")) return FALSE;
    BOOL deleted = RealDeleteFileW(name);
    if (deleted && calls != nullptr) calls->NoteDeleted(compat::ToFileSystemPath(name));
    return deleted;
}

HANDLE WrapCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                        DWORD flags, LPDWORD id) {
    if (Fails(g_installed, "CreateThread", "CreateThread")) return NULL;
    return RealCreateThread(security, stack, start, parameter, flags, id);
}

HRESULT WrapCoInitializeEx(LPVOID reserved, DWORD mode) {
    faults::SystemCalls* calls = g_installed;
    if (calls == nullptr) return RealCoInitializeEx(reserved, mode);
    HRESULT hr = calls->Log().Call("CoInitializeEx", "CoInitializeEx " + std::to_string(mode));
    if (SUCCEEDED(hr)) hr = RealCoInitializeEx(reserved, mode);
    calls->NoteStartup(SUCCEEDED(hr), mode);
    return hr;
}

void WrapCoUninitialize() {
    faults::SystemCalls* calls = g_installed;
    if (calls != nullptr) {
        long mode = calls->NoteUninitialize();
        calls->Log().Note("CoUninitialize " + (mode < 0 ? std::string("?") : std::to_string(mode)));
    }
    RealCoUninitialize();
}
