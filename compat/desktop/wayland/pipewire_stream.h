// The PipeWire side of a screen cast, free of COM: the video stream that the
// portal hands over, its negotiated format and its buffers, one at a time.
#pragma once

#include <cstdint>
#include <memory>

namespace compat {
namespace wayland {

// Status codes of this layer, equal to the DXGI codes that they become.
enum : int32_t {
    kOk = 0,
    kWaitTimeout = static_cast<int32_t>(0x887A0027),   // DXGI_ERROR_WAIT_TIMEOUT
    kAccessLost = static_cast<int32_t>(0x887A0026),    // DXGI_ERROR_ACCESS_LOST
    kUnavailable = static_cast<int32_t>(0x887A0022),   // DXGI_ERROR_NOT_CURRENTLY_AVAILABLE
    kUnsupported = static_cast<int32_t>(0x887A0004),   // DXGI_ERROR_UNSUPPORTED
    kAccessDenied = static_cast<int32_t>(0x80070005),  // E_ACCESSDENIED
};

// One buffer of the stream as the consumer holds it: top-left pixel first,
// B, G, R and X (or A) bytes, rows pitch bytes apart. Read it only inside
// PipeWireStream::ReadHeld: the producer may take its buffers away at any
// moment (when it ends the stream), and with them their memory.
struct Frame {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
};

// A video stream from a PipeWire node, on a connection of its own (the file
// descriptor the portal opened) with a thread of its own.
class PipeWireStream {
public:
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Connects to node on the remote behind fd (taken over) and waits up to
    // timeoutMs for the format to be agreed and the first picture to come:
    // kOk, or kUnsupported when the producer offers no format or buffers we
    // read, kUnavailable when it does not answer.
    static int32_t Create(int fd, uint32_t node, unsigned timeoutMs, std::unique_ptr<PipeWireStream>* stream);

    // Waits up to timeoutMs for a buffer newer than the last one handed out:
    // kOk with *frame describing it, kWaitTimeout, or kAccessLost once the
    // stream ended. The previous frame must have been released.
    int32_t Next(unsigned timeoutMs, Frame* frame);
    // Calls read with the held buffer while the producer cannot take it
    // away; false (and no call) when there is none any more.
    template <class Read>
    bool ReadHeld(Read&& read) {
        Frame frame;
        if (!LockHeld(&frame)) return false;
        read(frame);
        UnlockHeld();
        return true;
    }
    // Hands the buffer of the last Next back to the producer.
    void Release();
    // True once the stream ended because the picture changed its size (a
    // mode change); other ends are the producer's.
    bool ModeChanged() const;

    // The negotiated picture size.
    int Width() const;
    int Height() const;

    // What the stream's thread and its consumer share (pipewire_stream.cpp).
    struct State;

private:
    bool LockHeld(Frame* frame);
    void UnlockHeld();
    explicit PipeWireStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace wayland
}  // namespace compat
