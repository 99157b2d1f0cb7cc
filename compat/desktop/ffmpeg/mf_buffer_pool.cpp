#include "mf_buffer_pool.h"

#include <new>

#include <memory>
#include <mutex>
#include <vector>

#include "compat/mf_objects.h"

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

}  // namespace

HRESULT CreatePooledMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    static const auto pool = std::make_shared<BlockPool>();
    if (buffer == nullptr) return E_POINTER;
    *buffer = nullptr;
    return CreateMemoryBuffer(
        maxLength, pool->Take(maxLength),
        [keep = pool, maxLength](BufferMemory block) { keep->Give(maxLength, std::move(block)); }, buffer);
}

}  // namespace compat
