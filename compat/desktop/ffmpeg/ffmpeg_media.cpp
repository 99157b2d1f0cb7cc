#include "compat/ffmpeg/ffmpeg_media.h"

#include <mfapi.h>
#include <mferror.h>

#include <atomic>

#include "mf_buffer_pool.h"
#include "mf_sink_writer.h"
#include "compat/seam_media.h"
#include "compat/text.h"

namespace compat {
namespace {

class FFmpegMedia final : public MediaBackend {
public:
    HRESULT Startup(ULONG version, DWORD /*flags*/) override {
        if ((version >> 16) != MF_SDK_VERSION || (version & 0xFFFF) > MF_API_VERSION) return MF_E_BAD_STARTUP_VERSION;
        startups_.fetch_add(1);
        return S_OK;
    }
    HRESULT Shutdown() override {
        int count = startups_.load();
        while (count > 0 && !startups_.compare_exchange_weak(count, count - 1)) {}
        return S_OK;
    }
    HRESULT CreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes* attributes,
                                    IMFSinkWriter** sinkWriter) override {
        if (sinkWriter == nullptr) return E_POINTER;
        if (startups_.load() == 0) return MF_E_PLATFORM_NOT_INITIALIZED;
        // Writing into a caller's byte stream is not supported here.
        if (byteStream != nullptr) return E_NOTIMPL;
        if (url == nullptr || *url == L'\0') return E_INVALIDARG;
        // The file is opened as CreateFileW opens it.
        if (IsPathTooLong(url)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        return CreateFFmpegSinkWriter(ToFileSystemPath(url), attributes, sinkWriter);
    }
    HRESULT CreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) override {
        return CreatePooledMemoryBuffer(maxLength, buffer);
    }

private:
    std::atomic<int> startups_{0};
};

}  // namespace

void InstallFFmpegMedia() {
    static FFmpegMedia backend;
    SetMediaBackend(&backend);
}

}  // namespace compat
