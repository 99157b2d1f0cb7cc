// In-memory media buffers.
#include <new>

#include <mferror.h>
#include <mfobjects.h>

#include <atomic>
#include <functional>
#include <memory>

#include "compat/com_object.h"
#include "compat/mf_objects.h"

namespace compat {
namespace {

// Every Lock of every buffer gets a stamp of its own.
std::atomic<UINT64> g_lockStamps{0};

class MemoryBuffer final : public ComObject<IMFMediaBuffer, &IID_IMFMediaBuffer> {
public:
    MemoryBuffer(BufferMemory data, DWORD maxLength, std::function<void(BufferMemory)> giveBack)
        : data_(std::move(data)), maxLength_(maxLength), giveBack_(std::move(giveBack)) {}
    ~MemoryBuffer() override {
        if (giveBack_) giveBack_(std::move(data_));
    }

    HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override {
        if (buffer == nullptr) return E_POINTER;
        *buffer = data_.get();
        if (maxLength != nullptr) *maxLength = maxLength_;
        if (currentLength != nullptr) *currentLength = currentLength_.load();
        locks_.fetch_add(1);
        stamp_.store(g_lockStamps.fetch_add(1) + 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        // Unlock without a Lock is the caller's error, as on Windows.
        long expected = locks_.load();
        while (expected > 0 && !locks_.compare_exchange_weak(expected, expected - 1)) {}
        return expected > 0 ? S_OK : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* currentLength) override {
        if (currentLength == nullptr) return E_POINTER;
        *currentLength = currentLength_.load();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD currentLength) override {
        if (currentLength > maxLength_) return E_INVALIDARG;
        currentLength_.store(currentLength);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) override {
        if (maxLength == nullptr) return E_POINTER;
        *maxLength = maxLength_;
        return S_OK;
    }

    UINT64 Stamp(bool* locked) const {
        *locked = locks_.load() != 0;
        return stamp_.load();
    }

private:
    BufferMemory data_;
    const DWORD maxLength_;
    std::function<void(BufferMemory)> giveBack_;
    std::atomic<DWORD> currentLength_{0};
    std::atomic<long> locks_{0};
    std::atomic<UINT64> stamp_{0};
};

}  // namespace

HRESULT CreateMemoryBuffer(DWORD maxLength, BufferMemory data, std::function<void(BufferMemory)> giveBack,
                           IMFMediaBuffer** buffer) {
    if (buffer == nullptr) return E_POINTER;
    *buffer = nullptr;
    if (!data) return E_OUTOFMEMORY;
    // The arguments are taken only once the object's memory is there: on
    // failure data still holds the memory and frees it.
    *buffer = new (std::nothrow) MemoryBuffer(std::move(data), maxLength, std::move(giveBack));
    return *buffer ? S_OK : E_OUTOFMEMORY;
}

UINT64 MemoryBufferLockStamp(IMFMediaBuffer* buffer, bool* locked) {
    auto* ours = dynamic_cast<MemoryBuffer*>(buffer);
    *locked = false;
    return ours != nullptr ? ours->Stamp(locked) : 0;
}

HRESULT CreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    // One byte at least, so that Lock always hands out a valid pointer.
    return CreateMemoryBuffer(maxLength, BufferMemory(new (std::nothrow) BYTE[maxLength ? maxLength : 1]), nullptr,
                              buffer);
}

}  // namespace compat
