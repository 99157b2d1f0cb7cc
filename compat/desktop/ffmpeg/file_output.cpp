#include "file_output.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "av_status.h"
#include "compat/faults.h"

namespace compat {
namespace ffmpeg {
namespace {

constexpr int kBufferBytes = 1 << 15;

int Descriptor(void* opaque) { return static_cast<int>(reinterpret_cast<intptr_t>(opaque)); }

// Every byte, or the error. An injected fault writes half of the bytes first,
// as a disk that fills up does.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WritePacket(void* opaque, const uint8_t* data, int size) {
#else
int WritePacket(void* opaque, uint8_t* data, int size) {
#endif
    int32_t fault = InjectedFault("MuxerWrite");
    const int wanted = fault != 0 ? size / 2 : size;
    for (int done = 0; done < wanted;) {
        ssize_t n = write(Descriptor(opaque), data + done, size_t(wanted - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR(EIO);
        done += int(n);
    }
    return fault != 0 ? AVERROR(ErrnoFromStatus(fault)) : size;
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
    int fd = Descriptor(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    off_t at = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

}  // namespace

int32_t OpenFileOutput(int file, AVIOContext** context) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    AVIOContext* created = buffer ? avio_alloc_context(buffer, kBufferBytes, 1, reinterpret_cast<void*>(intptr_t(file)),
                                                       nullptr, WritePacket, Seek)
                                  : nullptr;
    if (created == nullptr) {
        av_free(buffer);
        return kOutOfMemory;
    }
    *context = created;
    return kOk;
}

int32_t CloseFileOutput(AVIOContext** context) {
    if (*context == nullptr) return kOk;
    avio_flush(*context);
    int32_t status = (*context)->error < 0 ? StatusFromAvError((*context)->error) : kOk;
    av_freep(&(*context)->buffer);
    avio_context_free(context);
    return status;
}

}  // namespace ffmpeg
}  // namespace compat
