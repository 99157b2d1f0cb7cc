#include "fakes/fake_power.h"

namespace fakes {

FakePower::FakePower() { previous_ = compat::SetPowerBackend(this); }

FakePower::~FakePower() { compat::SetPowerBackend(previous_); }

void FakePower::Require(DWORD executionState) {
    CallLog* log;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = executionState;
        changes_.push_back(executionState);
        log = log_;
    }
    if (log != nullptr) log->Note("Require " + HexCode(static_cast<HRESULT>(executionState)));
}

DWORD FakePower::FindProcedure(const char*, const char* procedure) {
    return missing == procedure ? ERROR_PROC_NOT_FOUND : ERROR_SUCCESS;
}

DWORD FakePower::RefusesPowerThrottling(ULONG controlMask) {
    return (controlMask & refusedMechanisms) != 0 ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

void FakePower::LogIn(CallLog* log) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = log;
}

DWORD FakePower::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

std::vector<DWORD> FakePower::Changes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
}

}  // namespace fakes
