#include "desktop_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "picture_layout.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Whether the painter's red quadrant is on the screen yet.
bool PictureShown(int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    bool shown = false;
    XImage* image = XGetImage(display, DefaultRootWindow(display), width / 4, height / 4, 1, 1, AllPlanes, ZPixmap);
    if (image != nullptr) {
        shown = XGetPixel(image, 0, 0) == 0xff0000;
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shown;
}

}  // namespace

ChildProcess::~ChildProcess() { Stop(SIGTERM, 3000); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<int>& keepFds) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        for (int fd : keepFds) fcntl(fd, F_SETFD, 0);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    pid_ = pid;
    return true;
}

void ChildProcess::Stop(int signal, int timeoutMs) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

std::unique_ptr<XvfbSession> XvfbSession::Start(int width, int height, const std::string& painter, std::string* error,
                                                const std::vector<std::string>& serverOptions) {
    std::unique_ptr<XvfbSession> session(new XvfbSession());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return nullptr;
    }
    // Xvfb picks a free display and writes its number to the pipe when ready.
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> command{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                                     "tcp",  "-noreset"};
    command.insert(command.end(), serverOptions.begin(), serverOptions.end());
    bool started = session->server_.Start(command, {fds[1]});
    close(fds[1]);
    std::string number;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (started && Clock::now() < deadline && number.find('\n') == std::string::npos) {
        pollfd fd{fds[0], POLLIN, 0};
        if (poll(&fd, 1, 200) <= 0) continue;
        char buffer[32];
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, size_t(got));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        *error = started ? "Xvfb did not report a display in time" : "Xvfb could not be started";
        return nullptr;
    }
    session->display_ = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", session->display_.c_str(), 1);
    if (painter.empty()) return session;
    if (!session->painter_.Start({painter})) {
        *error = "the painter could not be started";
        return nullptr;
    }
    deadline = Clock::now() + std::chrono::seconds(20);
    while (!PictureShown(width, height)) {
        if (Clock::now() > deadline) {
            *error = "the painter's picture did not appear in time";
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return session;
}

XvfbSession::~XvfbSession() {
    painter_.Stop(SIGTERM, 2000);
    server_.Stop(SIGTERM, 5000);
}

DisplayRestorer::DisplayRestorer() : had_(getenv("DISPLAY") != nullptr), value_(had_ ? getenv("DISPLAY") : "") {}

DisplayRestorer::~DisplayRestorer() {
    if (had_) {
        setenv("DISPLAY", value_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

bool ChangeMonitorSize(int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    bool changed = false;
    if (resources != nullptr && resources->ncrtc > 0 && resources->noutput > 0) {
        std::string name = std::to_string(width) + "x" + std::to_string(height);
        XRRModeInfo mode{};
        mode.width = unsigned(width);
        mode.height = unsigned(height);
        mode.hTotal = unsigned(width);
        mode.vTotal = unsigned(height);
        mode.dotClock = 60ul * unsigned(width) * unsigned(height);
        mode.name = &name[0];
        mode.nameLength = unsigned(name.size());
        RRMode id = XRRCreateMode(display, root, &mode);
        XRRAddOutputMode(display, resources->outputs[0], id);
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[0]);
        if (crtc != nullptr) {
            changed = XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, id, crtc->rotation,
                                       crtc->outputs, crtc->noutput) == RRSetConfigSuccess;
            XRRFreeCrtcInfo(crtc);
        }
    }
    if (resources != nullptr) XRRFreeScreenResources(resources);
    XSync(display, False);
    XCloseDisplay(display);
    return changed;
}

bool AddMonitor(const char* name, int x, int y, int width, int height, bool primary) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    monitor->name = XInternAtom(display, name, False);
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = width / 4;
    monitor->mheight = height / 4;
    monitor->primary = primary;
    XRRSetMonitor(display, DefaultRootWindow(display), monitor);
    XRRFreeMonitors(monitor);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

bool RemoveMonitor(const char* name) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, name, False));
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

void FillRoot(int x, int y, int width, int height, unsigned long rgb) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, root, gc, x, y, unsigned(width), unsigned(height));
    XFreeGC(display, gc);
    XSync(display, False);
    XCloseDisplay(display);
}

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string RunCommand(const std::string& command, int timeoutSeconds) {
    std::string bounded = "timeout -k 5 " + std::to_string(timeoutSeconds) + " " + command;
    FILE* pipe = popen(bounded.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
}

TempFolder::TempFolder() {
    char name[] = "/tmp/velbrook-e2e-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
}

TempFolder::~TempFolder() {
    if (!path_.empty()) RunCommand("chmod -R u+rwx " + ShellQuote(path_) + " && rm -rf " + ShellQuote(path_));
}

std::string StandardMp4(const std::string& path) {
    return RunCommand("python3 " + ShellQuote(VELBROOK_STANDARD_MP4) + " " + ShellQuote(path));
}

double JsonNumber(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 4);
}

int FramesDecodedByFfmpeg(const std::string& path) {
    std::string count = RunCommand("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                                   ShellQuote(path));
    return count.empty() ? -1 : std::atoi(count.c_str());
}

int FramesDecodedByQtdemux(const std::string& path) {
    // fakesink names each buffer that reaches it.
    std::string count = RunCommand("sh -c " + ShellQuote("gst-launch-1.0 -v filesrc location=" + ShellQuote(path) +
                                                         " ! qtdemux ! avdec_h264 ! fakesink silent=false 2>&1 | "
                                                         "grep -c 'chain   \\*'"));
    return count.empty() ? -1 : std::atoi(count.c_str());
}

}  // namespace e2e
