// A PipeWire video stream on the portal's remote: the format is whatever the
// producer and we agree on (BGRx or BGRA, its size; each buffer says its
// stride), the buffers are shared memory (MemFd, or MemPtr) mapped by
// PipeWire. The newest buffer waits for the consumer; older ones go back at
// once, so the producer never runs dry while the consumer is slow.
#include "pipewire_stream.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

namespace compat {
namespace wayland {

struct PipeWireStream::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    uint32_t node = 0;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};

    // Guarded by mutex; the loop's thread fills them, the consumer reads.
    std::mutex mutex;
    std::condition_variable changed;
    bool formatKnown = false;
    bool ended = false;
    bool modeChanged = false;
    int width = 0;
    int height = 0;
    pw_buffer* pending = nullptr;  // newest buffer not yet handed out
    Frame pendingFrame;
    pw_buffer* held = nullptr;  // handed out until Release
    Frame heldFrame;
    bool heldGone = false;  // the producer took the held buffer away

    void End() {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        changed.notify_all();
    }
};

namespace {

void InitPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The picture of a buffer, or false when it holds none we can read (an
// empty chunk, as a producer sends when only its metadata changed, or a
// corrupted one).
bool PictureOf(pw_buffer* buffer, int width, int height, Frame* frame) {
    spa_buffer* spa = buffer->buffer;
    if (spa->n_datas < 1) return false;
    spa_data& data = spa->datas[0];
    if (data.data == nullptr || data.chunk == nullptr) return false;
    if (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) return false;
    auto* header =
        static_cast<spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)));
    if (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return false;
    int64_t pitch = data.chunk->stride;
    int64_t rowBytes = int64_t(width) * 4;
    if (pitch < rowBytes) return false;
    int64_t needed = pitch * (height - 1) + rowBytes;
    if (data.chunk->size < needed || int64_t(data.chunk->offset) + needed > int64_t(data.maxsize)) return false;
    frame->pixels = static_cast<const uint8_t*>(data.data) + data.chunk->offset;
    frame->width = width;
    frame->height = height;
    frame->pitch = int(pitch);
    return true;
}

void OnProcess(void* userData) {
    auto* state = static_cast<PipeWireStream::State*>(userData);
    pw_buffer* newest = nullptr;
    Frame frame;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(state->stream)) {
        int width, height;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            width = state->width;
            height = state->height;
        }
        Frame candidate;
        if (!PictureOf(buffer, width, height, &candidate)) {
            pw_stream_queue_buffer(state->stream, buffer);
            continue;
        }
        if (newest != nullptr) pw_stream_queue_buffer(state->stream, newest);
        newest = buffer;
        frame = candidate;
    }
    if (newest == nullptr) return;
    pw_buffer* older = nullptr;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        older = state->pending;
        state->pending = newest;
        state->pendingFrame = frame;
        state->changed.notify_all();
    }
    if (older != nullptr) pw_stream_queue_buffer(state->stream, older);
}

void OnParamChanged(void* userData, uint32_t id, const spa_pod* param) {
    auto* state = static_cast<PipeWireStream::State*>(userData);
    if (param == nullptr || id != SPA_PARAM_Format) return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    if (info.format != SPA_VIDEO_FORMAT_BGRx && info.format != SPA_VIDEO_FORMAT_BGRA) return;

    // Shared memory that PipeWire maps for us, and a header to tell a
    // corrupted buffer; stride and size are the producer's.
    uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(state->stream, params, 2);

    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->formatKnown && (state->width != int(info.size.width) || state->height != int(info.size.height))) {
        // The monitor changed its mode: the duplication is lost, as on Windows.
        state->ended = true;
        state->modeChanged = true;
    } else {
        state->width = int(info.size.width);
        state->height = int(info.size.height);
        state->formatKnown = info.size.width > 0 && info.size.height > 0;
    }
    state->changed.notify_all();
}

void OnRemoveBuffer(void* userData, pw_buffer* buffer) {
    // Runs with the loop's lock, which readers of the held buffer hold too.
    auto* state = static_cast<PipeWireStream::State*>(userData);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->pending == buffer) state->pending = nullptr;
    if (state->held == buffer) {
        state->heldFrame = Frame{};
        state->heldGone = true;
    }
}

void OnStateChanged(void* userData, pw_stream_state, pw_stream_state state, const char*) {
    // An error (no format in common, the node gone) or a disconnection ends
    // the stream for good; a producer that merely sends nothing does not.
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
        static_cast<PipeWireStream::State*>(userData)->End();
}

void OnCoreError(void* userData, uint32_t id, int, int, const char*) {
    // The remote itself failed (the connection broke, the compositor went).
    if (id == PW_ID_CORE) static_cast<PipeWireStream::State*>(userData)->End();
}

void OnGlobalRemoved(void* userData, uint32_t id) {
    // The producer's node went away (the compositor ended the cast): our
    // stream merely stops seeing buffers, so watch the node itself.
    auto* state = static_cast<PipeWireStream::State*>(userData);
    if (id == state->node) state->End();
}

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = OnGlobalRemoved;
    return events;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = OnStateChanged;
    events.param_changed = OnParamChanged;
    events.process = OnProcess;
    events.remove_buffer = OnRemoveBuffer;
    return events;
}();

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = OnCoreError;
    return events;
}();

}  // namespace

PipeWireStream::PipeWireStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireStream::~PipeWireStream() {
    State& s = *state_;
    if (s.loop != nullptr) {
        pw_thread_loop_lock(s.loop);
        if (s.stream != nullptr) {
            if (s.held != nullptr && !s.heldGone) pw_stream_queue_buffer(s.stream, s.held);
            if (s.pending != nullptr) pw_stream_queue_buffer(s.stream, s.pending);
            pw_stream_destroy(s.stream);
        }
        if (s.registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
        if (s.core != nullptr) pw_core_disconnect(s.core);
        pw_thread_loop_unlock(s.loop);
        pw_thread_loop_stop(s.loop);
    }
    if (s.context != nullptr) pw_context_destroy(s.context);
    if (s.loop != nullptr) pw_thread_loop_destroy(s.loop);
}

int32_t PipeWireStream::Create(int fd, uint32_t node, unsigned timeoutMs, std::unique_ptr<PipeWireStream>* stream) {
    InitPipeWire();
    auto state = std::make_unique<State>();
    std::unique_ptr<PipeWireStream> created(new PipeWireStream(std::move(state)));
    State& s = *created->state_;
    s.loop = pw_thread_loop_new("velbrook-cast", nullptr);
    if (s.loop == nullptr) {
        close(fd);
        return kUnavailable;
    }
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (s.context == nullptr || pw_thread_loop_start(s.loop) < 0) {
        close(fd);
        return kUnavailable;
    }
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect_fd(s.context, fd, nullptr, 0);
    if (s.core == nullptr) {
        pw_thread_loop_unlock(s.loop);
        return kUnavailable;
    }
    pw_core_add_listener(s.core, &s.coreListener, &kCoreEvents, &s);
    s.node = node;
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    if (s.registry != nullptr) pw_registry_add_listener(s.registry, &s.registryListener, &kRegistryEvents, &s);
    s.stream = pw_stream_new(s.core, "velbrook",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (s.stream == nullptr) {
        pw_thread_loop_unlock(s.loop);
        return kUnavailable;
    }
    pw_stream_add_listener(s.stream, &s.streamListener, &kStreamEvents, &s);

    // BGRx first, BGRA too: either lays out a pixel as the desktop image
    // does. Any size and rate the producer has.
    uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction rate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    int result = pw_stream_connect(
        s.stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
    pw_thread_loop_unlock(s.loop);
    if (result < 0) return kUnavailable;

    // The format first, then the first picture: a producer sends one as
    // soon as the stream runs (DXGI's first acquisition has the desktop at
    // once), so none means buffers we cannot read (a producer that offers
    // only GPU memory), which would record nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait_until(lock, deadline, [&] { return s.formatKnown || s.ended; });
    if (!s.formatKnown) return s.ended ? kUnsupported : kUnavailable;
    s.changed.wait_until(lock, deadline, [&] { return s.pending != nullptr || s.ended; });
    if (s.pending == nullptr) return kUnsupported;
    lock.unlock();
    *stream = std::move(created);
    return kOk;
}

int32_t PipeWireStream::Next(unsigned timeoutMs, Frame* frame) {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.held != nullptr) return kUnavailable;
    s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.pending != nullptr || s.ended; });
    if (s.ended) return kAccessLost;
    if (s.pending == nullptr) return kWaitTimeout;
    s.held = s.pending;
    s.pending = nullptr;
    s.heldFrame = s.pendingFrame;
    *frame = s.pendingFrame;
    return kOk;
}

void PipeWireStream::Release() {
    State& s = *state_;
    pw_thread_loop_lock(s.loop);
    pw_buffer* held = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        held = s.heldGone ? nullptr : s.held;
        s.held = nullptr;
        s.heldFrame = Frame{};
        s.heldGone = false;
    }
    if (held != nullptr) pw_stream_queue_buffer(s.stream, held);
    pw_thread_loop_unlock(s.loop);
}

bool PipeWireStream::LockHeld(Frame* frame) {
    State& s = *state_;
    pw_thread_loop_lock(s.loop);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.held != nullptr && !s.heldGone) {
            *frame = s.heldFrame;
            return true;
        }
    }
    pw_thread_loop_unlock(s.loop);
    return false;
}

void PipeWireStream::UnlockHeld() { pw_thread_loop_unlock(state_->loop); }

bool PipeWireStream::ModeChanged() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->modeChanged;
}

int PipeWireStream::Width() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->width;
}

int PipeWireStream::Height() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->height;
}

}  // namespace wayland
}  // namespace compat
