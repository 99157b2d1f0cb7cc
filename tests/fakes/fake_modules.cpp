#include "fakes/fake_modules.h"

#include <gtest/gtest.h>

namespace fakes {

void FakeModules::SetLog(CallLog* log) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = log;
}

DWORD FakeModules::Load(const char* module, DWORD flags) {
    CallLog* log;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log = log_;
    }
    if (log != nullptr) {
        HRESULT hr = log->Call("LoadLibraryExW", std::string("LoadLibraryExW ") + module + " " + HexCode(flags));
        if (FAILED(hr)) return static_cast<DWORD>(hr) & 0xFFFF;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++loads_[module];
    return ERROR_SUCCESS;
}

DWORD FakeModules::Find(const char* module, const char* procedure) {
    CallLog* log;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log = log_;
    }
    if (log == nullptr) return ERROR_SUCCESS;
    HRESULT hr = log->Call("GetProcAddress", std::string("GetProcAddress ") + module + " " + procedure);
    return FAILED(hr) ? static_cast<DWORD>(hr) & 0xFFFF : ERROR_SUCCESS;
}

void FakeModules::Free(const char* module) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (log_ != nullptr) log_->Note(std::string("FreeLibrary ") + module);
    --loads_[module];
}

void FakeModules::ExpectLoaded(const char* module, const char* function) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loads_[module] <= 0) ADD_FAILURE() << function << " called while " << module << " is not loaded";
}

int FakeModules::Loaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int loaded = 0;
    for (const auto& module : loads_) loaded += module.second;
    return loaded;
}

}  // namespace fakes
