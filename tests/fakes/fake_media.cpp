#include "fakes/fake_media.h"

#include <gtest/gtest.h>

#include <codecapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "compat/com_object.h"
#include "fakes/fake_modules.h"
#include "fakes/logged_object.h"
#include "compat/mf_objects.h"
#include "compat/text.h"

namespace fakes {

struct FakeMedia::State {
    explicit State(CallLog& callLog) : log(callLog), modules(&callLog) {}
    CallLog& log;
    FakeModules modules;  // mfplat.dll, mfreadwrite.dll
    std::mutex mutex;
    FakeMedia* owner = nullptr;
    int types = 0;
    int buffers = 0;
    std::wstring url;
    std::vector<WrittenSample> samples;
    int started = 0;  // MFStartup that succeeded, less MFShutdown
    std::vector<WriterReport> writers;

    void ExpectLoaded(const char* module, const char* function) { modules.ExpectLoaded(module, function); }
};

namespace {

using State = FakeMedia::State;

std::string Hex64(UINT64 value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%016llX", static_cast<unsigned long long>(value));
    return text;
}

template <class Base>
using Logged = LoggedObject<Base, State>;

// An attribute store or media type that logs every Set call and keeps the
// values in an in-memory media type.
class LoggedAttributes final : public Logged<compat::ComObject<IMFMediaType, &IID_IMFAttributes, &IID_IMFMediaType>> {
public:
    LoggedAttributes(std::shared_ptr<State> state, std::string name, IMFMediaType* store)
        : LoggedObject(std::move(state), std::move(name)), store_(store) {}
    ~LoggedAttributes() override { store_->Release(); }

    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
        return store_->GetItemType(key, type);
    }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override { return store_->GetUINT32(key, value); }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override { return store_->GetUINT64(key, value); }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override { return store_->GetGUID(key, value); }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override { return store_->DeleteItem(key); }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return store_->DeleteAllItems(); }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
        return Set("SetUINT32", key, std::to_string(value), store_->SetUINT32(key, value));
    }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
        return Set("SetUINT64", key, Hex64(value), store_->SetUINT64(key, value));
    }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override {
        return Set("SetGUID", key, FakeMedia::GuidName(value), store_->SetGUID(key, value));
    }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override { return store_->GetCount(count); }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* dest) override { return store_->CopyAllItems(dest); }
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override { return store_->GetMajorType(major); }

    // What the store holds, as "KEY=value" in the order set: what a callee
    // handed the store could read from it.
    std::string Items() const {
        std::string items;
        for (const auto& item : items_) items += (items.empty() ? "" : " ") + item.first + "=" + item.second;
        return items;
    }

private:
    HRESULT Set(const char* setter, REFGUID key, const std::string& value, HRESULT hr) {
        const std::string name = FakeMedia::GuidName(key);
        state_->log.Note(std::string(setter) + " " + name_ + " " + name + " " + value);
        if (SUCCEEDED(hr)) {
            auto same =
                std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.first == name; });
            if (same != items_.end()) items_.erase(same);
            items_.emplace_back(name, value);
        }
        return hr;
    }

    IMFMediaType* store_;
    std::vector<std::pair<std::string, std::string>> items_;
};

std::string NameOf(IUnknown* object) {
    if (object == nullptr) return "null";
    LoggedAttributes* attributes = dynamic_cast<LoggedAttributes*>(object);
    return attributes ? attributes->Name() : "(unknown object)";
}

// An attribute store with what it holds: "attributes{KEY=value ...}".
std::string NameAndItemsOf(IMFAttributes* attributes) {
    LoggedAttributes* logged = dynamic_cast<LoggedAttributes*>(attributes);
    return logged ? logged->Name() + "{" + logged->Items() + "}" : NameOf(attributes);
}

class FakeBuffer final : public Logged<compat::ComObject<IMFMediaBuffer, &IID_IMFMediaBuffer>> {
public:
    FakeBuffer(std::shared_ptr<State> state, std::string name, DWORD maxLength)
        : LoggedObject(std::move(state), std::move(name)),
          bytes_(maxLength ? maxLength : 1, 0xAB),
          maxLength_(maxLength) {}

    HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override {
        HRESULT hr = state_->log.Call("Lock", "Lock " + name_);
        if (FAILED(hr)) return hr;
        if (locked_) ADD_FAILURE() << name_ << " locked twice";
        locked_ = true;
        *buffer = bytes_.data();
        if (maxLength) *maxLength = maxLength_;
        if (currentLength) *currentLength = currentLength_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        HRESULT hr = state_->log.Call("Unlock", "Unlock " + name_);
        if (!locked_) ADD_FAILURE() << name_ << " unlocked but not locked";
        locked_ = false;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
        *length = currentLength_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override {
        state_->log.Note("SetCurrentLength " + name_ + " " + std::to_string(length));
        if (length > maxLength_) return E_INVALIDARG;
        currentLength_ = length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
        *length = maxLength_;
        return S_OK;
    }

    bool Locked() const { return locked_; }
    std::vector<BYTE> Current() const { return std::vector<BYTE>(bytes_.begin(), bytes_.begin() + currentLength_); }

private:
    std::vector<BYTE> bytes_;
    DWORD maxLength_;
    DWORD currentLength_ = 0;
    bool locked_ = false;
};

class FakeSinkWriter final : public Logged<compat::ComObject<IMFSinkWriter, &IID_IMFSinkWriter>> {
public:
    // `refuseAt`: the call that refuses the writer's container, or empty;
    // `encoderRefusesAt`: the call at which its encoder fails with
    // `encoderRefusal` ("WriteSample": the first sample only), or empty.
    FakeSinkWriter(std::shared_ptr<State> state, std::string refuseAt, std::string encoderRefusesAt,
                   HRESULT encoderRefusal, size_t report, std::string file, std::string fileBytes)
        : LoggedObject(std::move(state), "sinkWriter"),
          refuseAt_(std::move(refuseAt)),
          encoderRefusesAt_(std::move(encoderRefusesAt)),
          encoderRefusal_(encoderRefusal),
          report_(report),
          file_(std::move(file)),
          fileBytes_(std::move(fileBytes)) {}

    HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* type, DWORD* streamIndex) override {
        HRESULT hr = state_->log.Call("AddStream", "AddStream " + NameOf(type), Refused("AddStream"));
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> lock(state_->mutex);
        *streamIndex = state_->owner ? state_->owner->streamIndex : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD stream, IMFMediaType* type, IMFAttributes* parameters) override {
        return state_->log.Call(
            "SetInputMediaType",
            "SetInputMediaType " + std::to_string(stream) + " " + NameOf(type) + " " + NameAndItemsOf(parameters),
            Refused("SetInputMediaType"));
    }
    HRESULT STDMETHODCALLTYPE BeginWriting() override {
        HRESULT normal = Refused("BeginWriting");
        if (encoderRefusesAt_ == "BeginWriting") normal = encoderRefusal_;
        HRESULT hr = state_->log.Call("BeginWriting", "BeginWriting", normal);
        if (SUCCEEDED(hr)) writing_ = true;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE WriteSample(DWORD stream, IMFSample* sample) override {
        WrittenSample written{stream, -1, -1, 0, {}};
        sample->GetSampleTime(&written.time);
        sample->GetSampleDuration(&written.duration);
        sample->GetBufferCount(&written.bufferCount);
        IMFMediaBuffer* buffer = nullptr;
        if (written.bufferCount > 0 && SUCCEEDED(sample->GetBufferByIndex(0, &buffer))) {
            FakeBuffer* fake = dynamic_cast<FakeBuffer*>(buffer);
            if (fake != nullptr) {
                if (fake->Locked()) ADD_FAILURE() << "sample buffer still locked";
                written.bytes = fake->Current();
                fake->ReleaseQuietly();
            } else {
                buffer->Release();
            }
        }
        if (!writing_) ADD_FAILURE() << "WriteSample before BeginWriting or after Finalize";
        bool refused = encoderRefusesAt_ == "WriteSample" && !handed_;
        handed_ = true;
        HRESULT hr = state_->log.Call("WriteSample",
                                      "WriteSample " + std::to_string(stream) + " " + std::to_string(written.time),
                                      refused ? encoderRefusal_ : S_OK);
        if (SUCCEEDED(hr)) {
            if (!accepted_ && !fileBytes_.empty())
                std::ofstream(file_, std::ios::binary | std::ios::trunc) << fileBytes_;
            accepted_ = true;
        }
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->samples.push_back(std::move(written));
        if (SUCCEEDED(hr)) ++state_->writers[report_].accepted;
        return hr;
    }
    // The MPEG-4 sink refuses to finish a file that holds no sample.
    HRESULT STDMETHODCALLTYPE Finalize() override {
        if (!writing_) ADD_FAILURE() << "Finalize before BeginWriting or twice";
        writing_ = false;
        HRESULT hr = state_->log.Call("Finalize", "Finalize", accepted_ ? S_OK : MF_E_SINK_NO_SAMPLES_PROCESSED);
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->writers[report_].finalized = true;
        state_->writers[report_].finalizeResult = hr;
        return hr;
    }

private:
    HRESULT Refused(const std::string& call) const {
        return call == refuseAt_ ? MF_E_UNSUPPORTED_BYTESTREAM_TYPE : S_OK;
    }

    std::string refuseAt_;
    std::string encoderRefusesAt_;
    HRESULT encoderRefusal_;
    size_t report_;
    std::string file_;
    std::string fileBytes_;
    bool writing_ = false;
    bool handed_ = false;  // a sample was handed to WriteSample
    bool accepted_ = false;
};

}  // namespace

FakeMedia::FakeMedia(CallLog& log) : state_(std::make_shared<State>(log)) {
    state_->owner = this;
    previous_ = compat::SetMediaBackend(this);
}

FakeMedia::~FakeMedia() {
    compat::SetMediaBackend(previous_);
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->owner = nullptr;
}

HRESULT FakeMedia::Startup(ULONG version, DWORD flags) {
    state_->ExpectLoaded("mfplat.dll", "MFStartup");
    HRESULT hr = state_->log.Call("MFStartup",
                                  "MFStartup " + HexCode(static_cast<HRESULT>(version)) + " " + std::to_string(flags));
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (SUCCEEDED(hr)) ++state_->started;
    return hr;
}

HRESULT FakeMedia::Shutdown() {
    state_->ExpectLoaded("mfplat.dll", "MFShutdown");
    {
        // Each MFStartup that succeeded is paired with one MFShutdown.
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->started <= 0) ADD_FAILURE() << "MFShutdown without an MFStartup that succeeded";
        --state_->started;
    }
    return state_->log.Call("MFShutdown", "MFShutdown");
}

HRESULT FakeMedia::CreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes* attributes,
                                           IMFSinkWriter** sinkWriter) {
    state_->ExpectLoaded("mfreadwrite.dll", "MFCreateSinkWriterFromURL");
    // The file is created as CreateFileW creates it: past MAX_PATH only in the long form.
    if (compat::IsPathTooLong(url)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    std::string narrow;
    for (const wchar_t* c = url; c && *c; ++c) narrow += *c < 128 ? static_cast<char>(*c) : '?';
    GUID container{};
    bool fragmented = attributes != nullptr && SUCCEEDED(attributes->GetGUID(MF_TRANSCODE_CONTAINERTYPE, &container)) &&
                      IsEqualGUID(container, MFTranscodeContainerType_FMPEG4);
    UINT32 hardware = 0;
    if (attributes != nullptr) attributes->GetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, &hardware);
    std::string refuseAt;
    std::string encoderRefusesAt;
    HRESULT encoderRefusal = S_OK;
    std::string fileBytes;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->url = url ? url : L"";
        if (fragmented && state_->owner != nullptr) {
            refuseAt = state_->owner->refuseFragmentedAt;
            fileBytes = state_->owner->fragmentedFileBytes;
        }
        if (!fragmented && state_->owner != nullptr) fileBytes = state_->owner->standardFileBytes;
        if (hardware != 0 && state_->owner != nullptr) {
            encoderRefusesAt = state_->owner->refuseHardwareAt;
            encoderRefusal = state_->owner->hardwareRefusal;
        }
    }
    HRESULT hr =
        state_->log.Call("MFCreateSinkWriterFromURL",
                         "MFCreateSinkWriterFromURL " + narrow + " " + NameOf(byteStream) + " " + NameOf(attributes),
                         refuseAt == "MFCreateSinkWriterFromURL" ? MF_E_UNSUPPORTED_BYTESTREAM_TYPE : S_OK);
    if (FAILED(hr)) return hr;
    size_t report;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        report = state_->writers.size();
        state_->writers.push_back({url ? url : L"", fragmented, 0, false, S_OK});
    }
    *sinkWriter = new FakeSinkWriter(state_, refuseAt, encoderRefusesAt, encoderRefusal, report,
                                     compat::ToFileSystemPath(url), fileBytes);
    return S_OK;
}

HRESULT FakeMedia::CreateAttributes(IMFAttributes** attributes, UINT32 initialSize) {
    state_->ExpectLoaded("mfplat.dll", "MFCreateAttributes");
    HRESULT hr = state_->log.Call("MFCreateAttributes", "MFCreateAttributes " + std::to_string(initialSize));
    if (FAILED(hr)) return hr;
    IMFMediaType* store = nullptr;
    compat::CreateMediaType(&store);
    *attributes = new LoggedAttributes(state_, "attributes", store);
    return S_OK;
}

HRESULT FakeMedia::CreateMediaType(IMFMediaType** type) {
    state_->ExpectLoaded("mfplat.dll", "MFCreateMediaType");
    std::string name;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        name = "type" + std::to_string(++state_->types);
    }
    HRESULT hr = state_->log.Call("MFCreateMediaType", "MFCreateMediaType " + name);
    if (FAILED(hr)) return hr;
    IMFMediaType* store = nullptr;
    compat::CreateMediaType(&store);
    *type = new LoggedAttributes(state_, name, store);
    return S_OK;
}

HRESULT FakeMedia::CreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    state_->ExpectLoaded("mfplat.dll", "MFCreateMemoryBuffer");
    std::string name;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        name = "buffer" + std::to_string(++state_->buffers);
    }
    HRESULT hr =
        state_->log.Call("MFCreateMemoryBuffer", "MFCreateMemoryBuffer " + name + " " + std::to_string(maxLength));
    if (FAILED(hr)) return hr;
    *buffer = new FakeBuffer(state_, name, maxLength);
    return S_OK;
}

HRESULT FakeMedia::CreateSample(IMFSample** sample) {
    state_->ExpectLoaded("mfplat.dll", "MFCreateSample");
    HRESULT hr = state_->log.Call("MFCreateSample", "MFCreateSample");
    if (FAILED(hr)) return hr;
    return compat::CreateSample(sample);
}

DWORD FakeMedia::LoadModule(const char* module, DWORD flags) { return state_->modules.Load(module, flags); }

DWORD FakeMedia::FindProcedure(const char* module, const char* procedure) {
    return state_->modules.Find(module, procedure);
}

void FakeMedia::FreeModule(const char* module) { state_->modules.Free(module); }

int FakeMedia::StartedPlatforms() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->started;
}

std::vector<WriterReport> FakeMedia::Writers() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->writers;
}

std::wstring FakeMedia::SinkWriterUrl() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->url;
}

std::vector<WrittenSample> FakeMedia::Samples() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->samples;
}

int FakeMedia::LoadedModules() const { return state_->modules.Loaded(); }

std::string FakeMedia::GuidName(REFGUID guid) {
    static const struct {
        const GUID* guid;
        const char* name;
    } kNames[] = {
        {&MF_MT_MAJOR_TYPE, "MF_MT_MAJOR_TYPE"},
        {&MF_MT_SUBTYPE, "MF_MT_SUBTYPE"},
        {&MF_MT_AVG_BITRATE, "MF_MT_AVG_BITRATE"},
        {&MF_MT_INTERLACE_MODE, "MF_MT_INTERLACE_MODE"},
        {&MF_MT_MPEG2_PROFILE, "MF_MT_MPEG2_PROFILE"},
        {&MF_MT_FRAME_SIZE, "MF_MT_FRAME_SIZE"},
        {&MF_MT_FRAME_RATE, "MF_MT_FRAME_RATE"},
        {&MF_MT_PIXEL_ASPECT_RATIO, "MF_MT_PIXEL_ASPECT_RATIO"},
        {&MF_MT_DEFAULT_STRIDE, "MF_MT_DEFAULT_STRIDE"},
        {&MF_MT_MAX_KEYFRAME_SPACING, "MF_MT_MAX_KEYFRAME_SPACING"},
        {&CODECAPI_AVEncMPVGOPSize, "CODECAPI_AVEncMPVGOPSize"},
        {&MF_TRANSCODE_CONTAINERTYPE, "MF_TRANSCODE_CONTAINERTYPE"},
        {&MFTranscodeContainerType_FMPEG4, "MFTranscodeContainerType_FMPEG4"},
        {&MFTranscodeContainerType_MPEG4, "MFTranscodeContainerType_MPEG4"},
        {&MF_LOW_LATENCY, "MF_LOW_LATENCY"},
        {&MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, "MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS"},
        {&MFMediaType_Video, "MFMediaType_Video"},
        {&MFVideoFormat_H264, "MFVideoFormat_H264"},
        {&MFVideoFormat_RGB32, "MFVideoFormat_RGB32"},
        {&MFVideoFormat_ARGB32, "MFVideoFormat_ARGB32"},
    };
    for (const auto& known : kNames) {
        if (IsEqualGUID(*known.guid, guid)) return known.name;
    }
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-...}", static_cast<unsigned>(guid.Data1), guid.Data2,
                  guid.Data3);
    return text;
}

}  // namespace fakes
