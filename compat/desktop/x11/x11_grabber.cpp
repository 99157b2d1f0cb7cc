#include "compat/x11/x11_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "compat/timeout.h"

namespace compat {
namespace x11 {
namespace {

// X errors on our own connections are recorded per connection instead of
// ending the process (Xlib's default); other connections keep the handler
// that was there before.
std::mutex g_errorMutex;
std::unordered_map<Display*, int> g_errors;
XErrorHandler g_previousHandler = nullptr;
// Connections whose server went away. Xlib fails their core calls from then
// on, but the extensions' calls (MIT-SHM, DAMAGE, XFixes) write through the
// request that Xlib no longer hands out: none may be made on them.
std::unordered_set<Display*> g_lost;

void MarkLost(Display* display, void*) {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    g_lost.insert(display);
}

bool ConnectionLost(Display* display) {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    return g_lost.count(display) != 0;
}

int RecordError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> lock(g_errorMutex);
        auto it = g_errors.find(display);
        if (it != g_errors.end()) {
            if (it->second == 0) it->second = event->error_code;
            return 0;
        }
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

void RegisterDisplay(Display* display) {
    static std::once_flag installed;
    std::call_once(installed, [] { g_previousHandler = XSetErrorHandler(RecordError); });
    std::lock_guard<std::mutex> lock(g_errorMutex);
    g_errors[display] = 0;
}

// Returns (and clears) the first error recorded since the last call; with
// sync, after a round trip that brings in every error of earlier requests.
int TakeError(Display* display, bool sync = true) {
    if (sync) XSync(display, False);
    std::lock_guard<std::mutex> lock(g_errorMutex);
    int error = g_errors[display];
    g_errors[display] = 0;
    return error;
}

bool Intersects(const XRectangle& r, const Monitor& m) {
    return r.x < m.x + m.width && m.x < r.x + r.width && r.y < m.y + m.height && m.y < r.y + r.height;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
    XCloseDisplay(display);
    std::lock_guard<std::mutex> lock(g_errorMutex);
    g_errors.erase(display);
    g_lost.erase(display);
}

DisplayPtr OpenDisplay() {
    Display* display = XOpenDisplay(nullptr);
    if (display) {
        RegisterDisplay(display);
        // A server that goes away leaves this connection dead and its calls
        // failing, as a removed device's do, instead of ending the process
        // (Xlib's default): the program ends its session itself then.
        XSetIOErrorExitHandler(display, MarkLost, nullptr);
    }
    return DisplayPtr(display);
}

// The rotation of the CRTC that shows a monitor's first output; reflections
// have no Windows counterpart and are not reported.
int MonitorRotation(Display* display, XRRScreenResources* resources, const XRRMonitorInfo& info) {
    int rotation = RR_Rotate_0;
    if (resources == nullptr || info.noutput < 1) return rotation;
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, info.outputs[0]);
    if (output != nullptr && output->crtc != None) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
        if (crtc != nullptr) {
            rotation = crtc->rotation & (RR_Rotate_0 | RR_Rotate_90 | RR_Rotate_180 | RR_Rotate_270);
            XRRFreeCrtcInfo(crtc);
        }
    }
    if (output != nullptr) XRRFreeOutputInfo(output);
    return rotation != 0 ? rotation : RR_Rotate_0;
}

Image TurnToMode(const Image& upright, int rotation, std::vector<uint8_t>* buffer) {
    if (rotation != RR_Rotate_90 && rotation != RR_Rotate_180 && rotation != RR_Rotate_270) return upright;
    const int w = upright.width;
    const int h = upright.height;
    Image turned;
    turned.width = rotation == RR_Rotate_180 ? w : h;
    turned.height = rotation == RR_Rotate_180 ? h : w;
    turned.pitch = turned.width * 4;
    buffer->resize(size_t(turned.pitch) * turned.height);
    uint8_t* out = buffer->data();
    // Walk the upright picture row by row, so its reads run ahead in memory.
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = upright.pixels + size_t(y) * upright.pitch;
        for (int x = 0; x < w; ++x) {
            int tx, ty;
            if (rotation == RR_Rotate_90) {
                tx = y;          // turned left: the top row becomes the left
                ty = w - 1 - x;  // column, running upwards
            } else if (rotation == RR_Rotate_180) {
                tx = w - 1 - x;
                ty = h - 1 - y;
            } else {
                tx = h - 1 - y;
                ty = x;
            }
            std::memcpy(out + size_t(ty) * turned.pitch + size_t(tx) * 4, row + size_t(x) * 4, 4);
        }
    }
    turned.pixels = out;
    return turned;
}

std::vector<Monitor> ListMonitors(Display* display, int screen) {
    std::vector<Monitor> monitors;
    Window root = RootWindow(display, screen);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
        for (int i = 0; info && i < count; ++i) {
            Monitor monitor;
            char* name = info[i].name != None ? XGetAtomName(display, info[i].name) : nullptr;
            if (name) {
                monitor.name = name;
                XFree(name);
            }
            monitor.x = info[i].x;
            monitor.y = info[i].y;
            monitor.width = info[i].width;
            monitor.height = info[i].height;
            monitor.primary = info[i].primary != 0;
            monitor.rotation = MonitorRotation(display, resources, info[i]);
            if (monitor.width > 0 && monitor.height > 0) monitors.push_back(monitor);
        }
        if (resources) XRRFreeScreenResources(resources);
        if (info) XRRFreeMonitors(info);
    }
    if (monitors.empty()) {
        Monitor whole;
        whole.name = "screen";
        whole.width = DisplayWidth(display, screen);
        whole.height = DisplayHeight(display, screen);
        whole.primary = true;
        monitors.push_back(whole);
    }
    std::stable_partition(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    return monitors;
}

std::shared_ptr<SharedBlock> SharedBlock::Create(size_t size) {
    int id = shmget(IPC_PRIVATE, size ? size : 1, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* address = shmat(id, nullptr, 0);
    shmctl(id, IPC_RMID, nullptr);  // Linux lets the server attach it still
    if (address == reinterpret_cast<void*>(-1)) return nullptr;
    return std::shared_ptr<SharedBlock>(new SharedBlock(id, static_cast<uint8_t*>(address)));
}

SharedBlock::~SharedBlock() { shmdt(data_); }

struct OutputGrabber::State {
    DisplayPtr display;
    int screen = 0;
    Window root = 0;
    Monitor monitor;
    int damageEventBase = 0;
    int randrEventBase = 0;
    int fixesEventBase = 0;
    int inputOpcode = -1;  // XInput 2, for the pointer's raw motion
    Damage damage = 0;
    XserverRegion region = 0;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool shmAttached = false;
    std::vector<uint8_t> plainBuffer;  // backs image without MIT-SHM
    std::vector<uint8_t> turned;       // the grab in the mode's orientation
    bool first = true;
    bool dirty = false;
    bool pointerMoved = false;  // the pointer moved or changed its shape
    int pointerX = -1;          // where the pointer was last seen, on the root window
    int pointerY = -1;
    bool lost = false;
    // Blocks that the server has attached for GrabInto (failed ones with
    // shmseg 0), kept until the connection ends.
    struct Attached {
        std::shared_ptr<SharedBlock> block;
        XShmSegmentInfo segment;
    };
    std::vector<Attached> attached;

    ~State() {
        if (!display) return;
        Display* dpy = display.get();
        // Looked at before each call: the server may go while they are made.
        auto connected = [dpy] { return !ConnectionLost(dpy); };
        for (Attached& a : attached)
            if (a.segment.shmseg && connected()) XShmDetach(dpy, &a.segment);
        if (image) {
            if (shmAttached && connected()) XShmDetach(dpy, &shm);
            image->data = nullptr;  // owned by the segment or plainBuffer
            XDestroyImage(image);
        }
        if (shm.shmaddr) shmdt(shm.shmaddr);
        if (region && connected()) XFixesDestroyRegion(dpy, region);
        if (damage && connected()) XDamageDestroy(dpy, damage);
        XSync(dpy, False);
    }
};

OutputGrabber::OutputGrabber(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputGrabber::~OutputGrabber() = default;

int32_t OutputGrabber::Create(int screen, const Monitor& monitor, std::unique_ptr<OutputGrabber>* grabber) {
    auto state = std::make_unique<State>();
    state->display = OpenDisplay();
    if (!state->display) return kUnavailable;
    Display* dpy = state->display.get();
    if (screen < 0 || screen >= ScreenCount(dpy)) return kUnavailable;
    state->screen = screen;
    state->root = RootWindow(dpy, screen);
    state->monitor = monitor;

    // The layout may have changed since the enumeration.
    std::vector<Monitor> now = ListMonitors(dpy, screen);
    bool stillThere = std::any_of(now.begin(), now.end(), [&](const Monitor& m) {
        return m.x == monitor.x && m.y == monitor.y && m.width == monitor.width && m.height == monitor.height;
    });
    if (!stillThere) return kUnavailable;

    Visual* visual = DefaultVisual(dpy, screen);
    int depth = DefaultDepth(dpy, screen);
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
        visual->blue_mask != 0xff)
        return kUnsupported;

    int errorBase = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(dpy, &state->damageEventBase, &errorBase) || !XDamageQueryVersion(dpy, &major, &minor))
        return kUnsupported;
    if (!XFixesQueryExtension(dpy, &state->fixesEventBase, &errorBase) || !XFixesQueryVersion(dpy, &major, &minor))
        return kUnsupported;
    // Pointer updates, which Windows delivers as frames without a new image:
    // a change of the cursor's shape (XFixes) and the pointer's raw motion
    // (XInput 2, which sees motion over every window).
    XFixesSelectCursorInput(dpy, state->root, XFixesDisplayCursorNotifyMask);
    int inputEvent = 0, inputError = 0, inputMajor = 2, inputMinor = 0;
    if (XQueryExtension(dpy, "XInputExtension", &state->inputOpcode, &inputEvent, &inputError) &&
        XIQueryVersion(dpy, &inputMajor, &inputMinor) == Success) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawMotion);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(dpy, state->root, &mask, 1);
    } else {
        state->inputOpcode = -1;
    }
    if (XRRQueryExtension(dpy, &state->randrEventBase, &errorBase)) {
        XRRSelectInput(dpy, state->root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
        state->randrEventBase = -1;
    }
    state->damage = XDamageCreate(dpy, state->root, XDamageReportNonEmpty);
    state->region = XFixesCreateRegion(dpy, nullptr, 0);

    // MIT-SHM where the server shares memory with us (it does not across a
    // network), else a plain image of our own.
    if (XShmQueryExtension(dpy)) {
        XImage* image =
            XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &state->shm, monitor.width, monitor.height);
        if (image) {
            state->image = image;
            state->shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
            if (state->shm.shmid >= 0) {
                void* address = shmat(state->shm.shmid, nullptr, 0);
                if (address != reinterpret_cast<void*>(-1)) {
                    state->shm.shmaddr = image->data = static_cast<char*>(address);
                    state->shm.readOnly = False;
                    TakeError(dpy);
                    state->shmAttached = XShmAttach(dpy, &state->shm) && TakeError(dpy) == 0;
                }
                shmctl(state->shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
            }
            if (!state->shmAttached) {
                image->data = nullptr;
                XDestroyImage(image);
                state->image = nullptr;
                if (state->shm.shmaddr) shmdt(state->shm.shmaddr);
                state->shm = XShmSegmentInfo{};
            }
        }
    }
    if (!state->image) {
        XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, nullptr, monitor.width, monitor.height, 32, 0);
        if (!image) return kOutOfMemory;
        state->plainBuffer.resize(size_t(image->bytes_per_line) * image->height);
        image->data = reinterpret_cast<char*>(state->plainBuffer.data());
        state->image = image;
    }
    if (state->image->bits_per_pixel != 32 || state->image->byte_order != LSBFirst) return kUnsupported;
    if (TakeError(dpy) != 0) return kUnsupported;
    grabber->reset(new OutputGrabber(std::move(state)));
    (*grabber)->PointerWarped();
    return kOk;
}

// How often a wait looks where the pointer is, in milliseconds.
static const long long kPointerCheckMs = 16;

static bool Sideways(int rotation) { return rotation == RR_Rotate_90 || rotation == RR_Rotate_270; }

int OutputGrabber::Width() const {
    return Sideways(state_->monitor.rotation) ? state_->monitor.height : state_->monitor.width;
}
int OutputGrabber::Height() const {
    return Sideways(state_->monitor.rotation) ? state_->monitor.width : state_->monitor.height;
}
int OutputGrabber::Rotation() const { return state_->monitor.rotation; }

bool OutputGrabber::PointerPosition(int* x, int* y) const {
    // Where the pointer was last seen: no round trip to the server for a
    // frame that brings a new image alone.
    const State& s = *state_;
    *x = s.pointerX - s.monitor.x;
    *y = s.pointerY - s.monitor.y;
    return *x >= 0 && *y >= 0 && *x < s.monitor.width && *y < s.monitor.height;
}

void OutputGrabber::DrainEvents() {
    State& s = *state_;
    Display* dpy = s.display.get();
    // A few passes at most: a screen that never stops changing must not keep
    // us here; what is left waits for the next call.
    for (int pass = 0; pass < 4; ++pass) {
        bool damaged = false;
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == s.damageEventBase + XDamageNotify) {
                damaged = true;
            } else if (event.type == s.fixesEventBase + XFixesCursorNotify ||
                       (event.type == GenericEvent && event.xcookie.extension == s.inputOpcode &&
                        event.xcookie.evtype == XI_RawMotion)) {
                s.pointerMoved = true;
            } else if (s.randrEventBase >= 0 && (event.type == s.randrEventBase + RRScreenChangeNotify ||
                                                 event.type == s.randrEventBase + RRNotify)) {
                XRRUpdateConfiguration(&event);
                s.lost = true;
            }
        }
        if (!damaged || ConnectionLost(dpy)) return;
        // Take the damage and re-arm the report; only damage on our monitor
        // counts. The round trip may queue further events for the next pass.
        XDamageSubtract(dpy, s.damage, None, s.region);
        int count = 0;
        XRectangle* parts = XFixesFetchRegion(dpy, s.region, &count);
        for (int i = 0; parts && i < count && !s.dirty; ++i) s.dirty = Intersects(parts[i], s.monitor);
        if (parts) XFree(parts);
    }
}

bool OutputGrabber::PointerWarped() {
    State& s = *state_;
    Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(s.display.get(), s.root, &root, &child, &x, &y, &windowX, &windowY, &buttons)) return false;
    bool moved = x != s.pointerX || y != s.pointerY;
    s.pointerX = x;
    s.pointerY = y;
    return moved;
}

int32_t OutputGrabber::Next(unsigned timeoutMs, bool* imageChanged) {
    State& s = *state_;
    Display* dpy = s.display.get();
    // The time-out ends on the timer's tick, as Windows ends it.
    auto deadline = TimeoutEnd(timeoutMs);
    if (ConnectionLost(dpy)) s.lost = true;
    if (!s.lost) DrainEvents();
    while (!s.lost && !s.first && !s.dirty && !s.pointerMoved) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return kWaitTimeout;
        // A pointer that a program warps brings no device event: its place
        // is looked at on the system tick as well.
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), kPointerCheckMs)));
        if (ConnectionLost(dpy)) {
            s.lost = true;
            break;
        }
        DrainEvents();
        if (!s.pointerMoved && !ConnectionLost(dpy)) s.pointerMoved = PointerWarped();
        if (ConnectionLost(dpy)) s.lost = true;
    }
    if (s.lost) return kAccessLost;
    // A pointer event says that it moved, not where to.
    if (s.pointerMoved) PointerWarped();
    *imageChanged = s.first || s.dirty;
    s.first = false;
    s.dirty = false;
    s.pointerMoved = false;
    return kOk;
}

bool OutputGrabber::GrabInto(const std::shared_ptr<SharedBlock>& block, size_t offset, int x, int y, int width,
                             int height) {
    State& s = *state_;
    Display* dpy = s.display.get();
    // A turned monitor's picture is turned on our side first (Grab).
    if (s.monitor.rotation != RR_Rotate_0) return false;
    if (ConnectionLost(dpy)) s.lost = true;
    if (!s.shmAttached || s.lost || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > s.monitor.width ||
        y + height > s.monitor.height)
        return false;
    auto it =
        std::find_if(s.attached.begin(), s.attached.end(), [&](const State::Attached& a) { return a.block == block; });
    if (it == s.attached.end()) {
        State::Attached a{block, XShmSegmentInfo{}};
        a.segment.shmid = block->Id();
        a.segment.shmaddr = reinterpret_cast<char*>(block->Data());
        a.segment.readOnly = False;
        TakeError(dpy);
        if (!XShmAttach(dpy, &a.segment) || TakeError(dpy) != 0) a.segment.shmseg = 0;
        it = s.attached.insert(s.attached.end(), std::move(a));
    }
    if (!it->segment.shmseg) return false;
    Screen* screen = ScreenOfDisplay(dpy, s.screen);
    XImage* image = XShmCreateImage(dpy, DefaultVisualOfScreen(screen), DefaultDepthOfScreen(screen), ZPixmap,
                                    it->segment.shmaddr + offset, &it->segment, unsigned(width), unsigned(height));
    if (!image) return false;
    bool packed = image->bytes_per_line == width * 4 && image->bits_per_pixel == 32;
    bool ok = packed && XShmGetImage(dpy, s.root, image, s.monitor.x + x, s.monitor.y + y, AllPlanes);
    image->data = nullptr;
    XDestroyImage(image);
    if (!packed) return false;
    if (TakeError(dpy, false) != 0 || !ok) {
        s.lost = true;
        return false;
    }
    return true;
}

int32_t OutputGrabber::Grab(Image* image) {
    State& s = *state_;
    Display* dpy = s.display.get();
    if (ConnectionLost(dpy)) s.lost = true;
    if (s.lost) return kAccessLost;
    bool ok;
    if (s.shmAttached) {
        ok = XShmGetImage(dpy, s.root, s.image, s.monitor.x, s.monitor.y, AllPlanes);
    } else {
        ok = XGetSubImage(dpy, s.root, s.monitor.x, s.monitor.y, s.monitor.width, s.monitor.height, AllPlanes, ZPixmap,
                          s.image, 0, 0) != nullptr;
    }
    // Both grabs wait for their reply, so any error of theirs is in already.
    // A grab outside the screen means the layout changed under us.
    if (TakeError(dpy, false) != 0 || !ok) {
        s.lost = true;
        return kAccessLost;
    }
    Image grabbed;
    grabbed.pixels = reinterpret_cast<const uint8_t*>(s.image->data);
    grabbed.width = s.monitor.width;
    grabbed.height = s.monitor.height;
    grabbed.pitch = s.image->bytes_per_line;
    *image = TurnToMode(grabbed, s.monitor.rotation, &s.turned);
    return kOk;
}

}  // namespace x11
}  // namespace compat
