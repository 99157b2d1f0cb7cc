// The X11 side of desktop duplication, free of COM: the monitors of a screen
// and a grabber that waits for DAMAGE on one monitor and copies its pixels
// with MIT-SHM (or plain XGetImage where MIT-SHM is missing).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace compat {
namespace x11 {

// Status codes of this layer, equal to the DXGI codes that they become.
enum : int32_t {
    kOk = 0,
    kWaitTimeout = static_cast<int32_t>(0x887A0027),  // DXGI_ERROR_WAIT_TIMEOUT
    kAccessLost = static_cast<int32_t>(0x887A0026),   // DXGI_ERROR_ACCESS_LOST
    kUnavailable = static_cast<int32_t>(0x887A0022),  // DXGI_ERROR_NOT_CURRENTLY_AVAILABLE
    kUnsupported = static_cast<int32_t>(0x887A0004),  // DXGI_ERROR_UNSUPPORTED
    kOutOfMemory = static_cast<int32_t>(0x8007000E),  // E_OUTOFMEMORY
};

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens the display named by $DISPLAY; null when it cannot be opened.
DisplayPtr OpenDisplay();

struct Monitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    // The RandR rotation of the monitor's CRTC (RR_Rotate_0, _90, _180 or
    // _270): x, y, width and height are the upright desktop's, while the
    // mode scans the picture turned this far counter-clockwise.
    int rotation = 1;
};

// The active RandR monitors of a screen, the primary one first; the whole
// screen as one monitor where RandR reports none.
std::vector<Monitor> ListMonitors(Display* display, int screen);

// One frame as the grabber holds it: top-left pixel first, B, G, R, X bytes.
struct Image {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
};

// Memory that an X server can write into with MIT-SHM: a System V shared
// memory segment of our own, zero-filled. It is removed at once, so the
// system frees it when the last process that attached it lets go.
class SharedBlock {
public:
    // Null when the system gives no segment.
    static std::shared_ptr<SharedBlock> Create(size_t size);
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    uint8_t* Data() const { return data_; }
    int Id() const { return id_; }

private:
    SharedBlock(int id, uint8_t* data) : id_(id), data_(data) {}
    int id_;
    uint8_t* data_;
};

// The upright picture of a turned monitor in the orientation of its mode, as
// Windows' duplication delivers it: turned by 90, 180 or 270 degrees
// counter-clockwise for RR_Rotate_90, _180 or _270, so that turning it back
// clockwise (DXGI_MODE_ROTATION_ROTATE90 ...) makes it upright. The result
// lies in *buffer; an unturned picture is handed back as it is.
Image TurnToMode(const Image& upright, int rotation, std::vector<uint8_t>* buffer);

// Duplicates one monitor on its own X connection, so that its DAMAGE and
// RandR events reach it alone. Used by one thread at a time.
class OutputGrabber {
public:
    ~OutputGrabber();
    OutputGrabber(const OutputGrabber&) = delete;
    OutputGrabber& operator=(const OutputGrabber&) = delete;

    // Opens the connection and checks that the monitor still has this place.
    static int32_t Create(int screen, const Monitor& monitor, std::unique_ptr<OutputGrabber>* grabber);

    // Waits up to timeoutMs for a change on the monitor or a pointer update
    // (the first call returns at once): kOk, with *imageChanged false when
    // only the pointer moved or changed its shape; kWaitTimeout; or
    // kAccessLost once the screen configuration changed. The picture is
    // grabbed when it is read.
    int32_t Next(unsigned timeoutMs, bool* imageChanged);
    // Where the pointer was at the last pointer update, relative to the
    // monitor's top-left corner; false when it was not on the monitor.
    bool PointerPosition(int* x, int* y) const;
    // Grabs the monitor into the grabber's own image: kOk with *image valid
    // until the next grab, or kAccessLost.
    int32_t Grab(Image* image);
    // Grabs the part of the monitor at (x, y) of width x height pixels
    // straight into block, at offset, in rows of width * 4 bytes that follow
    // each other: no copy of our own. False when that cannot be done (no
    // MIT-SHM, a turned monitor, a block that the server cannot attach, or a
    // grab that failed, after which Next reports kAccessLost).
    bool GrabInto(const std::shared_ptr<SharedBlock>& block, size_t offset, int x, int y, int width, int height);

    // The size of the delivered image: the mode's, turned from the monitor's
    // upright size when the CRTC is rotated by 90 or 270 degrees.
    int Width() const;
    int Height() const;
    int Rotation() const;

private:
    struct State;
    explicit OutputGrabber(std::unique_ptr<State> state);
    void DrainEvents();
    // Whether the pointer is somewhere else than when last looked at.
    bool PointerWarped();
    std::unique_ptr<State> state_;
};

}  // namespace x11
}  // namespace compat
