// A PipeWire video source that offers its pictures in GPU memory only
// (DMA-BUF), as a portal backend without a shared-memory path does, and the
// backend's stream reader connecting to it: prints the reader's status as
// 0x%08x, then exits 0.
//
// Usage: wayland_gpu_only_source (in a session with PipeWire running)
#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "pipewire_socket.h"
#include "pipewire_stream.h"

namespace {

struct Source {
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
};

void OnState(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* source = static_cast<Source*>(data);
    std::lock_guard<std::mutex> lock(source->mutex);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) source->paused = true;
    source->changed.notify_all();
}

// Once a format is agreed, the buffers it offers are DMA-BUF and nothing else.
void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* source = static_cast<Source*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) return;
    uint8_t storage[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* buffers = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                                   SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
                                   SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_DmaBuf)));
    pw_stream_update_params(source->stream, &buffers, 1);
}

}  // namespace

int main() {
    pw_init(nullptr, nullptr);
    Source source;
    source.loop = pw_thread_loop_new("gpu-only-source", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(source.loop), nullptr, 0);
    if (context == nullptr || pw_thread_loop_start(source.loop) < 0) return 1;
    pw_thread_loop_lock(source.loop);
    pw_core* core = pw_context_connect_fd(context, ConnectPipeWire("gpu_only_source"), nullptr, 0);
    if (core == nullptr) return 1;
    source.stream = pw_stream_new(core, "gpu-only-source",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source",
                                                    PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = OnState;
        e.param_changed = OnParamChanged;
        return e;
    }();
    pw_stream_add_listener(source.stream, &source.listener, &events, &source);
    uint8_t storage[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle size{640, 480};
    spa_fraction rate{30, 1};
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
    int result = pw_stream_connect(source.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                   static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS),
                                   &format, 1);
    pw_thread_loop_unlock(source.loop);
    if (result < 0) return 1;
    {
        std::unique_lock<std::mutex> lock(source.mutex);
        if (!source.changed.wait_for(lock, std::chrono::seconds(10), [&] { return source.paused; })) {
            std::fprintf(stderr, "gpu_only_source: the source did not come up\n");
            return 1;
        }
    }
    pw_thread_loop_lock(source.loop);
    uint32_t node = pw_stream_get_node_id(source.stream);
    pw_thread_loop_unlock(source.loop);

    std::unique_ptr<compat::wayland::PipeWireStream> reader;
    int32_t status = compat::wayland::PipeWireStream::Create(ConnectPipeWire("gpu_only_source"), node, 5000, &reader);
    std::printf("0x%08x\n", static_cast<unsigned>(status));
    reader.reset();

    pw_thread_loop_lock(source.loop);
    pw_stream_destroy(source.stream);
    pw_thread_loop_unlock(source.loop);
    pw_thread_loop_stop(source.loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(source.loop);
    return 0;
}
