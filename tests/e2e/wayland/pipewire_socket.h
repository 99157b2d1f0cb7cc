// The session's PipeWire daemon, as a socket the backend's stream reader
// takes over (the portal hands it such a socket): for the test tools.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Connected to $XDG_RUNTIME_DIR/pipewire-0; exits the tool when it cannot be.
inline int ConnectPipeWire(const char* tool) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = std::string(runtime ? runtime : "") + "/pipewire-0";
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::fprintf(stderr, "%s: connect to pipewire: ", tool);
        std::perror(nullptr);
        std::exit(1);
    }
    return fd;
}
