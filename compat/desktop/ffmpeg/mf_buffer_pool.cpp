#include "mf_buffer_pool.h"

#include <new>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "com_object.h"

namespace compat {
namespace {

// Keeps a few blocks of the size last asked for; blocks of another size are
// let go, so a change of picture size frees the old ones.
class BlockPool {
public:
    std::unique_ptr<BYTE[]> Take(DWORD size) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (size == size_ && !free_.empty()) {
                std::unique_ptr<BYTE[]> block = std::move(free_.back());
                free_.pop_back();
                return block;
            }
        }
        return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[size ? size : 1]);
    }
    void Give(DWORD size, std::unique_ptr<BYTE[]> block) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (size != size_) {
            free_.clear();
            size_ = size;
        }
        if (free_.size() < kMaxFree) free_.push_back(std::move(block));
    }

private:
    static constexpr size_t kMaxFree = 4;
    std::mutex mutex_;
    DWORD size_ = 0;
    std::vector<std::unique_ptr<BYTE[]>> free_;
};

class PooledBuffer final : public ComObject<IMFMediaBuffer, &IID_IMFMediaBuffer> {
public:
    PooledBuffer(std::shared_ptr<BlockPool> pool, std::unique_ptr<BYTE[]> data, DWORD maxLength)
        : pool_(std::move(pool)), data_(std::move(data)), maxLength_(maxLength) {}
    ~PooledBuffer() override { pool_->Give(maxLength_, std::move(data_)); }

    HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override {
        if (buffer == nullptr) return E_POINTER;
        *buffer = data_.get();
        if (maxLength != nullptr) *maxLength = maxLength_;
        if (currentLength != nullptr) *currentLength = currentLength_.load();
        locks_.fetch_add(1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        long held = locks_.load();
        while (held > 0 && !locks_.compare_exchange_weak(held, held - 1)) {
        }
        return held > 0 ? S_OK : E_UNEXPECTED;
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

private:
    std::shared_ptr<BlockPool> pool_;
    std::unique_ptr<BYTE[]> data_;
    const DWORD maxLength_;
    std::atomic<DWORD> currentLength_{0};
    std::atomic<long> locks_{0};
};

}  // namespace

HRESULT CreatePooledMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    static const auto pool = std::make_shared<BlockPool>();
    if (buffer == nullptr) return E_POINTER;
    *buffer = nullptr;
    std::unique_ptr<BYTE[]> data = pool->Take(maxLength);
    if (!data) return E_OUTOFMEMORY;
    *buffer = new (std::nothrow) PooledBuffer(pool, std::move(data), maxLength);
    return *buffer ? S_OK : E_OUTOFMEMORY;
}

}  // namespace compat
