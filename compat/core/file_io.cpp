// Reads and writes of open files, their pointer, size, end and flush, with the
// answers Windows gives for a file opened for synchronous I/O: a read or a
// write at an OVERLAPPED offset moves the file pointer past what it moved; a
// read at an offset that lies at or past the end fails with ERROR_HANDLE_EOF,
// one without an offset gives TRUE and no bytes; a flush needs write access.
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core_internal.h"

namespace {

using compat::detail::ErrorFromErrno;
using compat::detail::UseFile;

off_t OffsetOf(const OVERLAPPED* overlapped) {
    return static_cast<off_t>(static_cast<uint64_t>(overlapped->OffsetHigh) << 32 | overlapped->Offset);
}

// The access the handle was opened with; a read on a handle opened for
// writing only fails as on Windows (EBADF becomes ERROR_ACCESS_DENIED).
bool Writable(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// A call's result: FALSE with the last error set (UseFile set it for a
// handle that is no file), or TRUE.
BOOL Answer(bool known, DWORD error) {
    if (!known) return FALSE;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    if (compat::detail::Win32FaultInjected("ReadFile")) return FALSE;
    DWORD error = ERROR_SUCCESS;
    DWORD done = 0;
    bool known = UseFile(hFile, [&](int fd) {
        off_t at = lpOverlapped != nullptr ? OffsetOf(lpOverlapped) : lseek(fd, 0, SEEK_CUR);
        auto* bytes = static_cast<char*>(lpBuffer);
        while (done < nNumberOfBytesToRead) {
            ssize_t n = pread(fd, bytes + done, nNumberOfBytesToRead - done, at + done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = ErrorFromErrno(errno);
                break;
            }
            if (n == 0) break;
            done += static_cast<DWORD>(n);
        }
        lseek(fd, at + done, SEEK_SET);
    });
    if (!known) return FALSE;
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = done;
    if (lpOverlapped != nullptr) lpOverlapped->InternalHigh = done;
    if (error == ERROR_SUCCESS && lpOverlapped != nullptr && done == 0 && nNumberOfBytesToRead > 0)
        error = ERROR_HANDLE_EOF;
    return Answer(true, error);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    if (compat::detail::Win32FaultInjected("WriteFile")) return FALSE;
    DWORD error = ERROR_SUCCESS;
    DWORD done = 0;
    bool known = UseFile(hFile, [&](int fd) {
        off_t at = lpOverlapped != nullptr ? OffsetOf(lpOverlapped) : lseek(fd, 0, SEEK_CUR);
        const auto* bytes = static_cast<const char*>(lpBuffer);
        while (done < nNumberOfBytesToWrite) {
            ssize_t n = pwrite(fd, bytes + done, nNumberOfBytesToWrite - done, at + done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? ErrorFromErrno(errno) : static_cast<DWORD>(ERROR_WRITE_FAULT);
                break;
            }
            done += static_cast<DWORD>(n);
        }
        lseek(fd, at + done, SEEK_SET);
    });
    if (!known) return FALSE;
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = done;
    if (lpOverlapped != nullptr) lpOverlapped->InternalHigh = done;
    return Answer(true, error);
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                             DWORD dwMoveMethod) {
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (dwMoveMethod > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    bool known = UseFile(hFile, [&](int fd) {
        off_t from = dwMoveMethod == FILE_BEGIN ? 0 : lseek(fd, 0, kWhence[dwMoveMethod]);
        if (from + liDistanceToMove.QuadPart < 0) {
            error = ERROR_NEGATIVE_SEEK;
            return;
        }
        off_t at = lseek(fd, from + liDistanceToMove.QuadPart, SEEK_SET);
        if (at < 0)
            error = ErrorFromErrno(errno);
        else if (lpNewFilePointer != nullptr)
            lpNewFilePointer->QuadPart = at;
    });
    return Answer(known, error);
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    if (compat::detail::Win32FaultInjected("SetEndOfFile")) return FALSE;
    DWORD error = ERROR_SUCCESS;
    bool known = UseFile(hFile, [&](int fd) {
        if (ftruncate(fd, lseek(fd, 0, SEEK_CUR)) != 0) error = ErrorFromErrno(errno);
    });
    return Answer(known, error);
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    if (compat::detail::Win32FaultInjected("FlushFileBuffers")) return FALSE;
    DWORD error = ERROR_SUCCESS;
    bool known = UseFile(hFile, [&](int fd) {
        if (!Writable(fd))
            error = ERROR_ACCESS_DENIED;
        else if (fsync(fd) != 0 && errno != EINVAL)  // EINVAL: nothing there can be synced
            error = ErrorFromErrno(errno);
    });
    return Answer(known, error);
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
    DWORD error = ERROR_SUCCESS;
    bool known = UseFile(hFile, [&](int fd) {
        struct stat info {};
        if (fstat(fd, &info) != 0)
            error = ErrorFromErrno(errno);
        else
            lpFileSize->QuadPart = info.st_size;
    });
    return Answer(known, error);
}
