// The desktop's inhibitor for the unit tests: what the process requires of
// the system's power states as the core tells it (SetThreadExecutionState,
// summed over the threads), each change kept in order and, when a log is
// given, noted there ("Require 0x00000003") among the other calls.
#pragma once

#include "compat/seam.h"

#include <mutex>
#include <string>
#include <vector>

#include "fakes/call_log.h"

namespace fakes {

class FakePower : public compat::PowerBackend {
public:
    // Installs itself as the power backend; the destructor puts the previous
    // one back.
    FakePower();
    ~FakePower() override;
    FakePower(const FakePower&) = delete;
    FakePower& operator=(const FakePower&) = delete;

    void Require(DWORD executionState) override;
    // kernel32.dll's functions looked up at run time: the one named in
    // `missing` is not there (a Windows before 8).
    DWORD FindProcedure(const char* module, const char* procedure) override;
    // A power throttling request that controls any of these mechanisms is
    // refused with ERROR_INVALID_PARAMETER (a Windows 10 knows no timer's).
    DWORD RefusesPowerThrottling(ULONG controlMask) override;
    std::string missing;
    ULONG refusedMechanisms = 0;

    void LogIn(CallLog* log);
    // ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED while both are held, 0 when
    // nothing is.
    DWORD Current() const;
    std::vector<DWORD> Changes() const;

private:
    mutable std::mutex mutex_;
    CallLog* log_ = nullptr;
    DWORD current_ = 0;
    std::vector<DWORD> changes_;
    compat::PowerBackend* previous_ = nullptr;
};

}  // namespace fakes
