#include "mf_buffer_pool.h"

#include <new>

#include <memory>
#include <mutex>
#include <vector>

#include "compat/ffmpeg/ffmpeg_media.h"
#include "compat/mf_objects.h"

namespace compat {
namespace {

// Keeps a few blocks of the size last asked for while any of its buffers is
// alive: a recording always holds one, and once it ended and let go of the
// last, the blocks go too, as Windows' memory buffers go when released (two
// of 8 MB at 1920 x 1080 would otherwise stay with the idle window). Blocks
// of another size are let go, so a change of picture size frees the old ones.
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
    // A buffer made on a block from Take.
    void Lend() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++lent_;
    }
    void Give(DWORD size, std::unique_ptr<BYTE[]> block) {
        std::vector<std::unique_ptr<BYTE[]>> letGo;  // freed once unlocked
        std::lock_guard<std::mutex> lock(mutex_);
        if (--lent_ == 0) {
            letGo.swap(free_);
            return;
        }
        if (size != size_) {
            letGo.swap(free_);
            size_ = size;
        }
        if (free_.size() < kMaxFree) free_.push_back(std::move(block));
    }
    size_t Kept() {
        std::lock_guard<std::mutex> lock(mutex_);
        return free_.size();
    }

private:
    static constexpr size_t kMaxFree = 4;
    std::mutex mutex_;
    DWORD size_ = 0;
    size_t lent_ = 0;
    std::vector<std::unique_ptr<BYTE[]>> free_;
};

const std::shared_ptr<BlockPool>& Pool() {
    static const auto pool = std::make_shared<BlockPool>();
    return pool;
}

}  // namespace

HRESULT CreatePooledMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    const std::shared_ptr<BlockPool>& pool = Pool();
    if (buffer == nullptr) return E_POINTER;
    *buffer = nullptr;
    HRESULT hr = CreateMemoryBuffer(
        maxLength, pool->Take(maxLength),
        [keep = pool, maxLength](BufferMemory block) { keep->Give(maxLength, std::move(block)); }, buffer);
    if (SUCCEEDED(hr)) pool->Lend();
    return hr;
}

size_t PooledBlocksKept() { return Pool()->Kept(); }

}  // namespace compat
