// A private X server for the recording tests: Xvfb on a free display with the
// painter's picture on it, and bounded helpers to run ffprobe and ffmpeg.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace e2e {

// A child process that dies with the test process and is killed with it.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched in PATH) with the fds in keepFds left open.
    bool Start(const std::vector<std::string>& argv, const std::vector<int>& keepFds = {});
    // Sends the signal and waits up to timeoutMs for the end; then SIGKILL.
    void Stop(int signal, int timeoutMs);
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

class XvfbSession {
public:
    // Starts Xvfb with one screen of this size and the painter on it (none
    // for an empty path: a still screen), and points DISPLAY at it. Null,
    // with the reason, when that fails in time.
    static std::unique_ptr<XvfbSession> Start(int width, int height, const std::string& painter, std::string* error,
                                              const std::vector<std::string>& serverOptions = {});
    ~XvfbSession();

    const std::string& Display() const { return display_; }

private:
    std::string display_;
    ChildProcess server_;
    ChildProcess painter_;
};

// Puts DISPLAY back as it was when it goes out of scope.
class DisplayRestorer {
public:
    DisplayRestorer();
    ~DisplayRestorer();

private:
    bool had_;
    std::string value_;
};

// Switches the monitor of the display in DISPLAY to a new mode of this size,
// as a user changing the resolution does. False when the server refuses.
bool ChangeMonitorSize(int width, int height);

// Adds a RandR monitor to the display in DISPLAY, as a second screen would.
bool AddMonitor(const char* name, int x, int y, int width, int height, bool primary);
// Removes that RandR monitor again, as a screen unplugged.
bool RemoveMonitor(const char* name);
// Fills a rectangle of the root window of the display in DISPLAY.
void FillRoot(int x, int y, int width, int height, unsigned long rgb);

// A fresh folder under /tmp, removed with all it holds (read-only parts too)
// when it goes out of scope.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The standard-MP4 check of tests/e2e/standard_mp4.py: one line of JSON when
// the file is a standard progressive MP4 that ffprobe and qtdemux read alike,
// else the reason why not.
std::string StandardMp4(const std::string& path);
// A number after "key": in that line of JSON, or -1.
double JsonNumber(const std::string& json, const std::string& key);
// How many frames of the file's video ffmpeg and GStreamer's qtdemux decode.
int FramesDecodedByFfmpeg(const std::string& path);
int FramesDecodedByQtdemux(const std::string& path);

// Runs a shell command with a time limit and returns what it wrote to stdout.
std::string RunCommand(const std::string& command, int timeoutSeconds = 120);
// Quotes a word for the shell.
std::string ShellQuote(const std::string& word);

}  // namespace e2e
