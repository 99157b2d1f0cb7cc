// In-memory samples: an attribute store with a time stamp, a duration and a
// list of buffers.
#include <new>

#include <mferror.h>
#include <mfobjects.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "mf_attribute_store.h"
#include "compat/mf_objects.h"

namespace compat {
namespace {

class Sample final : public AttributeStore<IMFSample, &IID_IMFSample> {
public:
    ~Sample() override {
        for (IMFMediaBuffer* buffer : buffers_) buffer->Release();
    }

    HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override {
        if (time == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hasTime_) return MF_E_NO_SAMPLE_TIMESTAMP;
        *time = time_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override {
        std::lock_guard<std::mutex> lock(mutex_);
        time_ = time;
        hasTime_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) override {
        if (duration == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hasDuration_) return MF_E_NO_SAMPLE_DURATION;
        *duration = duration_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) override {
        std::lock_guard<std::mutex> lock(mutex_);
        duration_ = duration;
        hasDuration_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override {
        if (count == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *count = static_cast<DWORD>(buffers_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
        if (buffer == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= buffers_.size()) return E_INVALIDARG;
        *buffer = buffers_[index];
        (*buffer)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
        if (buffer == nullptr) return E_POINTER;
        std::vector<IMFMediaBuffer*> buffers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            buffers = buffers_;
            for (IMFMediaBuffer* b : buffers) b->AddRef();
        }
        HRESULT hr = S_OK;
        if (buffers.empty()) {
            hr = E_UNEXPECTED;
        } else if (buffers.size() == 1) {
            *buffer = buffers[0];
            buffers[0]->AddRef();
        } else {
            hr = Concatenate(buffers, buffer);
        }
        for (IMFMediaBuffer* b : buffers) b->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override {
        if (buffer == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        buffer->AddRef();
        buffers_.push_back(buffer);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* total) override {
        if (total == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        DWORD sum = 0;
        for (IMFMediaBuffer* b : buffers_) {
            DWORD length = 0;
            b->GetCurrentLength(&length);
            sum += length;
        }
        *total = sum;
        return S_OK;
    }

private:
    // One new buffer holding the current bytes of each buffer in turn; the
    // sample keeps it in place of the pieces, as the platform's does.
    HRESULT Concatenate(const std::vector<IMFMediaBuffer*>& pieces, IMFMediaBuffer** out) {
        DWORD total = 0;
        for (IMFMediaBuffer* b : pieces) {
            DWORD length = 0;
            b->GetCurrentLength(&length);
            total += length;
        }
        IMFMediaBuffer* joined = nullptr;
        HRESULT hr = CreateMemoryBuffer(total, &joined);
        if (FAILED(hr)) return hr;
        BYTE* dest = nullptr;
        joined->Lock(&dest, nullptr, nullptr);
        DWORD offset = 0;
        for (IMFMediaBuffer* b : pieces) {
            BYTE* src = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(b->Lock(&src, nullptr, &length))) {
                std::memcpy(dest + offset, src, length);
                offset += length;
                b->Unlock();
            }
        }
        joined->Unlock();
        joined->SetCurrentLength(offset);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (IMFMediaBuffer* b : buffers_) b->Release();
            buffers_.assign(1, joined);
            joined->AddRef();
        }
        *out = joined;
        return S_OK;
    }

    std::mutex mutex_;
    std::vector<IMFMediaBuffer*> buffers_;
    LONGLONG time_ = 0;
    LONGLONG duration_ = 0;
    bool hasTime_ = false;
    bool hasDuration_ = false;
};

}  // namespace

HRESULT CreateSample(IMFSample** sample) {
    if (sample == nullptr) return E_POINTER;
    *sample = new (std::nothrow) Sample();
    return *sample ? S_OK : E_OUTOFMEMORY;
}

}  // namespace compat
