// A fake COM class with a name whose Release is written to the call log, so
// that a test sees the order in which the code lets go of its objects.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace fakes {

// Base is a compat::ComObject; State holds the CallLog as `log`.
template <class Base, class State>
class LoggedObject : public Base {
public:
    LoggedObject(std::shared_ptr<State> state, std::string name) : state_(std::move(state)), name_(std::move(name)) {}
    ULONG STDMETHODCALLTYPE Release() override {
        state_->log.Note("Release " + name_);
        return Base::Release();
    }
    // Drops a reference that the fakes took themselves, without a log entry.
    ULONG ReleaseQuietly() { return Base::Release(); }
    const std::string& Name() const { return name_; }

protected:
    std::shared_ptr<State> state_;
    std::string name_;
};

}  // namespace fakes
