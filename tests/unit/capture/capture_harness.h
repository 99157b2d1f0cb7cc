// The fakes that the capture code runs on, installed for one test: graphics
// and media logged in one call log, a virtual clock and a scripted shell.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "fakes/call_log.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_graphics.h"
#include "fakes/fake_media.h"
#include "fakes/fake_shell.h"

class CaptureHarness : public testing::Test {
protected:
    // A fresh log, graphics and media for one row of a table of cases, on the
    // fixture's clock and shell and with its adapters; the error box is
    // logged in the row's log while the row lasts.
    struct FreshFakes {
        explicit FreshFakes(CaptureHarness& harness);
        ~FreshFakes();
        CaptureHarness& harness;
        fakes::CallLog log;
        fakes::FakeGraphics graphics{log};
        fakes::FakeMedia media{log};
    };

    void SetUp() override;
    void TearDown() override;

    // One adapter with one attached output covering (0, 0) to (width, height).
    void OneOutput(LONG width, LONG height);
    // Runs the worker on this thread with a new path object, as Start does.
    DWORD RunWorker();
    DWORD RunWorker(const std::wstring& path);
    // Clears g_recording when the n-th call of `name` is made.
    void StopAtCall(const std::string& name, int callNumber);
    // The error boxes shown so far.
    std::vector<fakes::MessageBoxCall> Boxes() { return shell.MessageBoxCalls(); }

    static const wchar_t kPath[];

    fakes::CallLog log;
    fakes::FakeClock clock;
    fakes::FakeShell shell;
    fakes::FakeGraphics graphics{log};
    fakes::FakeMedia media{log};
    fakes::CallLog* boxLog = &log;
    // Whether COM had been uninitialised on the worker's thread when the box came up.
    bool comDownAtBox = false;
    int shutdownsAtBox = -1;
};
