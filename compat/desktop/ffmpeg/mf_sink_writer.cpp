// IMFSinkWriter on VideoFileWriter: one H.264 stream fed with RGB32 pictures.
#include "mf_sink_writer.h"

#include <algorithm>
#include <new>

#include <codecapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include "compat/com_object.h"
#include "compat/faults.h"
#include "compat/ffmpeg/bgra_to_yuv.h"
#include "compat/mf_objects.h"
#include "video_file_writer.h"

namespace compat {
namespace {

bool GetPair(IMFMediaType* type, REFGUID key, UINT32* high, UINT32* low) {
    UINT64 value = 0;
    if (FAILED(type->GetUINT64(key, &value))) return false;
    *high = static_cast<UINT32>(value >> 32);
    *low = static_cast<UINT32>(value);
    return true;
}

bool IsVideo(IMFMediaType* type) {
    GUID major{};
    return SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) && IsEqualGUID(major, MFMediaType_Video);
}

// Optional attributes must hold what we can honour when present.
bool ProgressiveOrUnset(IMFMediaType* type) {
    UINT32 mode = 0;
    return FAILED(type->GetUINT32(MF_MT_INTERLACE_MODE, &mode)) || mode == MFVideoInterlace_Progressive;
}
bool SquarePixelsOrUnset(IMFMediaType* type) {
    UINT32 num = 0, den = 0;
    return !GetPair(type, MF_MT_PIXEL_ASPECT_RATIO, &num, &den) || (num != 0 && num == den);
}

// Whether the encoder takes pictures of this size: those that Windows' own
// H.264 decoder plays, 4096 x 2304 at most. Windows' encoders would take some
// larger ones (level 5.2 allows 36 864 macroblocks a picture and 543 a side)
// and make files that Windows' players refuse; every picture within
// 4096 x 2304 is within level 5.2 too.
bool EncoderTakes(UINT32 width, UINT32 height) { return width <= 4096 && height <= 2304; }

class SinkWriter final : public ComObject<IMFSinkWriter, &IID_IMFSinkWriter> {
public:
    SinkWriter(std::unique_ptr<ffmpeg::VideoFileWriter> writer, bool hardware, bool lowLatency)
        : writer_(std::move(writer)), hardware_(hardware), lowLatency_(lowLatency) {}
    ~SinkWriter() override { ForgetLastBuffer(); }

    HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* target, DWORD* streamIndex) override {
        if (target == nullptr || streamIndex == nullptr) return E_INVALIDARG;
        if (!IsVideo(target)) return MF_E_INVALIDMEDIATYPE;
        GUID subtype{};
        if (FAILED(target->GetGUID(MF_MT_SUBTYPE, &subtype))) return MF_E_INVALIDMEDIATYPE;
        // H.264 is the one encoder here.
        if (!IsEqualGUID(subtype, MFVideoFormat_H264)) return ffmpeg::kCodecNotFound;
        ffmpeg::VideoSettings settings;
        UINT32 width = 0, height = 0, num = 0, den = 0, bitRate = 0, profile = eAVEncH264VProfile_Main;
        if (!GetPair(target, MF_MT_FRAME_SIZE, &width, &height) || !GetPair(target, MF_MT_FRAME_RATE, &num, &den) ||
            FAILED(target->GetUINT32(MF_MT_AVG_BITRATE, &bitRate)))
            return MF_E_INVALIDMEDIATYPE;
        target->GetUINT32(MF_MT_MPEG2_PROFILE, &profile);
        if (profile != eAVEncH264VProfile_Main || !ProgressiveOrUnset(target) || !SquarePixelsOrUnset(target) ||
            num > 0x7fffffff || den > 0x7fffffff || width > 16384 || height > 16384)
            return MF_E_INVALIDMEDIATYPE;
        if (!EncoderTakes(width, height)) {
            // Windows' sink writer takes the stream and looks for an encoder
            // only once the input type is set: none is found there.
            noEncoder_ = true;
            *streamIndex = 0;
            return S_OK;
        }
        settings.width = static_cast<int>(width);
        settings.height = static_cast<int>(height);
        settings.frameRateNum = static_cast<int>(num);
        settings.frameRateDen = static_cast<int>(den);
        settings.bitRate = bitRate;
        settings.hardware = hardware_;
        settings.lowLatency = lowLatency_;
        int index = 0;
        HRESULT hr = writer_->AddVideoStream(settings, &index);
        if (FAILED(hr)) return hr;
        width_ = width;
        height_ = height;
        frameRate_ = (UINT64(num) << 32) | den;
        *streamIndex = static_cast<DWORD>(index);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD streamIndex, IMFMediaType* input,
                                                IMFAttributes* encodingParameters) override {
        if (input == nullptr) return E_INVALIDARG;
        if (noEncoder_ && streamIndex == 0) return MF_E_TOPO_CODEC_NOT_FOUND;
        if (!writer_->HasStream(static_cast<int>(streamIndex))) return MF_E_INVALIDSTREAMNUMBER;
        GUID subtype{};
        UINT32 width = 0, height = 0;
        UINT64 rate = 0;
        if (!IsVideo(input) || FAILED(input->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
            !(IsEqualGUID(subtype, MFVideoFormat_RGB32) || IsEqualGUID(subtype, MFVideoFormat_ARGB32)) ||
            !GetPair(input, MF_MT_FRAME_SIZE, &width, &height) || width != width_ || height != height_ ||
            (SUCCEEDED(input->GetUINT64(MF_MT_FRAME_RATE, &rate)) && rate != frameRate_) ||
            !ProgressiveOrUnset(input) || !SquarePixelsOrUnset(input))
            return MF_E_INVALIDMEDIATYPE;
        // A negative stride says that RGB rows come bottom first. Without a
        // stride the rows are read top first, as Windows' colour converter
        // reads them (its video processor would read them the other way): a
        // caller that leaves it out gets no kinder guess here than there.
        UINT32 stride = 0;
        bottomUp_ = SUCCEEDED(input->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) && static_cast<INT32>(stride) < 0;
        // The key-frame spacing is read where Windows' encoder reads it, from
        // the encoding parameters; the output type's MF_MT_MAX_KEYFRAME_SPACING
        // is not among what it reads.
        UINT32 gopSize = 0;
        if (encodingParameters != nullptr) encodingParameters->GetUINT32(CODECAPI_AVEncMPVGOPSize, &gopSize);
        return writer_->SetInput(static_cast<int>(streamIndex), static_cast<int>(width), static_cast<int>(height),
                                 static_cast<int>(std::min<UINT32>(gopSize, 0x7fffffff)));
    }

    HRESULT STDMETHODCALLTYPE BeginWriting() override { return writer_->Begin(); }

    HRESULT STDMETHODCALLTYPE WriteSample(DWORD streamIndex, IMFSample* sample) override {
        if (sample == nullptr) return E_INVALIDARG;
        if (!writer_->HasStream(static_cast<int>(streamIndex))) return MF_E_INVALIDSTREAMNUMBER;
        if (HRESULT fault = InjectedFault("WriteSample")) return fault;
        LONGLONG time = 0, duration = 0;
        if (FAILED(sample->GetSampleTime(&time))) return MF_E_NO_SAMPLE_TIMESTAMP;
        if (FAILED(sample->GetSampleDuration(&duration))) return MF_E_NO_SAMPLE_DURATION;
        IMFMediaBuffer* buffer = nullptr;
        HRESULT hr = sample->ConvertToContiguousBuffer(&buffer);
        if (FAILED(hr)) return hr;
        // The same buffer again, locked by nobody since the writer last read
        // it, holds the same pixels: a still screen repeats its last picture.
        // Checked once the writer has let go of every earlier buffer, so that
        // its own lock does not count as somebody else's.
        writer_->WaitForSpace();
        bool locked = false;
        UINT64 stamp = MemoryBufferLockStamp(buffer, &locked);
        bool unchanged = stamp != 0 && stamp == lastStamp_ && !locked;
        // Another buffer may hold the same pixels again too (a copy of an
        // unchanged screen): compared with the last buffer's, while nobody
        // has locked that one since the writer read it.
        BYTE* data = nullptr;
        DWORD length = 0;
        hr = buffer->Lock(&data, nullptr, &length);
        if (FAILED(hr)) {
            buffer->Release();
            return hr;
        }
        DWORD rowBytes = width_ * 4;
        if (length < rowBytes * height_) {
            buffer->Unlock();
            buffer->Release();
            return MF_E_BUFFERTOOSMALL;
        }
        // The writer reads the pixels on its own thread: the buffer stays
        // locked and referenced until then, and is never copied.
        ffmpeg::Frame frame;
        frame.firstRow = bottomUp_ ? data + size_t(height_ - 1) * rowBytes : data;
        frame.stride = bottomUp_ ? -static_cast<int>(rowBytes) : static_cast<int>(rowBytes);
        if (!unchanged && lastBuffer_ != nullptr && lastBuffer_ != buffer) {
            // Compared here, block by block, while the caller still keeps
            // its hands off the last buffer: the writer then converts only
            // the blocks that differ.
            bool lastLocked = false;
            if (MemoryBufferLockStamp(lastBuffer_, &lastLocked) == lastStamp_ && !lastLocked) {
                const BYTE* lastFirstRow = bottomUp_ ? lastData_ + size_t(height_ - 1) * rowBytes : lastData_;
                frame.unchangedBlocks.resize(size_t((width_ + 15) / 16) * ((height_ + 15) / 16));
                unchanged = ffmpeg::CompareBlocks(frame.firstRow, lastFirstRow, frame.stride, static_cast<int>(width_),
                                                  static_cast<int>(height_), frame.unchangedBlocks.data()) == 0;
                if (unchanged) frame.unchangedBlocks.clear();
            }
        }
        frame.time = time;
        frame.duration = duration;
        frame.unchanged = unchanged;
        lastStamp_ = MemoryBufferLockStamp(buffer, &locked);
        buffer->AddRef();
        if (lastBuffer_ != nullptr) lastBuffer_->Release();
        lastBuffer_ = buffer;
        lastData_ = data;
        frame.done = [buffer] {
            buffer->Unlock();
            buffer->Release();
        };
        hr = writer_->Write(static_cast<int>(streamIndex), std::move(frame));
        if (SUCCEEDED(hr)) sampleWritten_ = true;
        return hr;
    }

    // As the MPEG-4 sink does, a file without a sample is not a finished
    // file: the writer is closed all the same.
    HRESULT STDMETHODCALLTYPE Finalize() override {
        ForgetLastBuffer();
        HRESULT hr = writer_->Finish();
        if (SUCCEEDED(hr) && !sampleWritten_) return MF_E_SINK_NO_SAMPLES_PROCESSED;
        // A failure a test asks for comes once the writer has closed the file.
        HRESULT fault = InjectedFault("Finalize");
        return SUCCEEDED(hr) && fault != 0 ? fault : hr;
    }

private:
    std::unique_ptr<ffmpeg::VideoFileWriter> writer_;
    const bool hardware_;
    const bool lowLatency_;
    UINT32 width_ = 0;
    UINT32 height_ = 0;
    UINT64 frameRate_ = 0;
    bool noEncoder_ = false;  // AddStream's pictures are larger than the encoders take
    bool bottomUp_ = false;
    // The last buffer written, held so that the next can be compared with
    // it, and the stamp of the writer's own Lock of it.
    IMFMediaBuffer* lastBuffer_ = nullptr;
    const BYTE* lastData_ = nullptr;
    UINT64 lastStamp_ = 0;

    void ForgetLastBuffer() {
        if (lastBuffer_ != nullptr) lastBuffer_->Release();
        lastBuffer_ = nullptr;
        lastData_ = nullptr;
    }
    bool sampleWritten_ = false;
};

}  // namespace

HRESULT CreateFFmpegSinkWriter(const std::string& path, IMFAttributes* attributes, IMFSinkWriter** sinkWriter) {
    UINT32 hardware = 0, lowLatency = 0;
    const GUID none{};
    GUID containerType = none;
    if (attributes != nullptr) {
        attributes->GetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, &hardware);
        attributes->GetUINT32(MF_LOW_LATENCY, &lowLatency);
        attributes->GetGUID(MF_TRANSCODE_CONTAINERTYPE, &containerType);
    }
    // The MPEG-4 family is the one container here.
    ffmpeg::Container container = ffmpeg::Container::kFromExtension;
    if (IsEqualGUID(containerType, MFTranscodeContainerType_FMPEG4))
        container = ffmpeg::Container::kFragmentedMpeg4;
    else if (IsEqualGUID(containerType, MFTranscodeContainerType_MPEG4))
        container = ffmpeg::Container::kMpeg4;
    else if (!IsEqualGUID(containerType, none))
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    std::unique_ptr<ffmpeg::VideoFileWriter> writer;
    HRESULT hr = ffmpeg::VideoFileWriter::Create(path, container, &writer);
    if (FAILED(hr)) return hr;
    auto* created = new (std::nothrow) SinkWriter(std::move(writer), hardware != 0, lowLatency != 0);
    if (created == nullptr) return E_OUTOFMEMORY;
    *sinkWriter = created;
    return S_OK;
}

}  // namespace compat
