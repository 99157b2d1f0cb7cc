// The desktop portal's ScreenCast, free of COM: whether the session offers
// it, the compositor's monitors, and one portal session that casts a monitor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace compat {
namespace wayland {

// True when this is a Wayland session and the portal casts monitors with
// the pointer left out of the picture.
bool ScreenCastOffered();

struct Monitor {
    std::string name;  // the connector, as the compositor calls it
    int x = 0;
    int y = 0;
    int width = 0;  // in pixels, upright
    int height = 0;
};

// The compositor's monitors, the primary one first (where the compositor
// says which one is primary); empty when the compositor cannot be reached.
std::vector<Monitor> ListMonitors();

// One portal ScreenCast session of one monitor, from CreateSession to the
// PipeWire remote. Used by one thread at a time, the one that opened it.
class ScreenCastSession {
public:
    ~ScreenCastSession();  // closes the portal session
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    // Asks the portal for a cast of the monitor: the desktop's share dialog
    // appears, unless the restore token of an earlier session of this
    // monitor in this run answers it. kOk, kAccessDenied when the user said
    // no, or kUnavailable when the portal failed.
    static int32_t Open(const Monitor& monitor, std::unique_ptr<ScreenCastSession>* session);

    // The PipeWire remote that carries the cast (a new descriptor, the
    // caller's), or -1; and the node of the cast on it.
    int OpenRemote();
    uint32_t Node() const { return node_; }
    // True once the portal closed the session (the user stopped sharing).
    bool Closed();

private:
    ScreenCastSession() = default;
    struct Conversation;
    std::unique_ptr<Conversation> conversation_;
    uint32_t node_ = 0;
};

}  // namespace wayland
}  // namespace compat
