// The system modules that a fake stands behind, for LoadLibraryExW,
// GetProcAddress and FreeLibrary: each load and look-up is a call of the log
// ("LoadLibraryExW <module> <flags>", "GetProcAddress <module> <function>"),
// whose script can fail it with HRESULT_FROM_WIN32 of the Win32 error that
// the call sets; each FreeLibrary is noted ("FreeLibrary <module>"). A
// function of a module that is not loaded must not be called.
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "fakes/call_log.h"

namespace fakes {

class FakeModules {
public:
    explicit FakeModules(CallLog* log) : log_(log) {}

    // The log of the calls; null: every load and look-up succeeds, unlogged.
    void SetLog(CallLog* log);

    DWORD Load(const char* module, DWORD flags);
    DWORD Find(const char* module, const char* procedure);
    void Free(const char* module);

    // Fails the test when `function` is called while `module` is not loaded,
    // as it would crash on Windows.
    void ExpectLoaded(const char* module, const char* function);
    // Loads not yet freed, of every module.
    int Loaded() const;

private:
    mutable std::mutex mutex_;
    CallLog* log_;
    std::map<std::string, int> loads_;
};

}  // namespace fakes
