// Reference counting and QueryInterface for the stand-in's COM objects.
//
// ComObject<Interface, &IID_A, &IID_B, ...> implements IUnknown for a class
// that implements Interface; QueryInterface answers IID_IUnknown and each
// listed IID (all of them interfaces that Interface derives from, or
// Interface itself). A class with more unrelated interfaces overrides
// QueryInterface and falls back to ComObject's.
//
// Every live ComObject is counted, so tests can prove that each road
// released everything it made.
#pragma once

#include <windows.h>

#include <atomic>

namespace compat {

// Number of ComObject instances alive in the process.
long LiveComObjects();

namespace detail {
std::atomic<long>& LiveComObjectCounter();
}

template <class Interface, const IID*... Iids>
class ComObject : public Interface {
public:
    ComObject() { detail::LiveComObjectCounter().fetch_add(1, std::memory_order_relaxed); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    ~ComObject() override { detail::LiveComObjectCounter().fetch_sub(1, std::memory_order_relaxed); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || ((IsEqualGUID(riid, *Iids)) || ...)) {
            *ppvObject = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace compat
