// The Win32 file calls, the worker's thread and COM's start-up of the program
// under test, logged in a CallLog while a SystemCalls is installed, with
// results scripted by call number as the fakes' are:
//   "CreateFileW", "ReadFile", "WriteFile", "SetFilePointerEx", "SetEndOfFile",
//   "FlushFileBuffers", "GetFileSizeEx", "GetFileAttributesW", "DeleteFileW",
//   "CreateThread" (a failure scripted as HRESULT_FROM_WIN32 of the error that
//   the call sets for GetLastError), and "CoInitializeEx <mode>" (its
//   HRESULT); "CoUninitialize <mode>" is noted with the mode of the start-up
//   it undoes. A scripted failure does not reach the system. The calls are
//   reached by the linker's --wrap of this program alone; without an
//   installed SystemCalls they go straight through.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "fakes/call_log.h"

namespace faults {

class SystemCalls {
public:
    explicit SystemCalls(fakes::CallLog& log);
    ~SystemCalls();
    SystemCalls(const SystemCalls&) = delete;
    SystemCalls& operator=(const SystemCalls&) = delete;

    // Sends the calls to another log from now on.
    void Use(fakes::CallLog& log);
    // The paths (Linux form) that DeleteFileW removed.
    std::vector<std::string> Deleted() const;
    // What went wrong with COM's start-ups: a CoUninitialize on a thread with
    // no start-up that succeeded to undo.
    std::vector<std::string> ApartmentFaults() const;
    // Start-ups that succeeded and were not yet undone, over all threads.
    int OpenApartments() const;

    // Used by the wrapped calls.
    fakes::CallLog& Log();
    void NoteDeleted(const std::string& path);
    void NoteStartup(bool succeeded, DWORD mode);
    // The mode of the start-up that this undoes, or -1 for none.
    long NoteUninitialize();

private:
    mutable std::mutex mutex_;
    fakes::CallLog* log_;
    std::vector<std::string> deleted_;
    std::vector<std::string> faults_;
    struct Apartment {
        DWORD thread;
        DWORD mode;
        int open;  // start-ups not yet undone
    };
    std::vector<Apartment> apartments_;
};

}  // namespace faults
