#include "capture_harness.h"

#include <objbase.h>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "capture/capture_worker.h"
#include "compat/com_object.h"

const wchar_t CaptureHarness::kPath[] = L"C:\\Users\\Test\\Videos\\Rec_20240131_235959.mp4";

void CaptureHarness::SetUp() {
    ASSERT_EQ(compat::LiveComObjects(), 0) << "objects left alive by an earlier test";
    log.SetClock(&clock);
    clock.LogModulesIn(&log);
    g_strings = g_englishStrings;
    g_mainWindow = nullptr;
    g_recording = true;
    g_paused = false;
    shell.OnMessageBoxShown([this](const fakes::MessageBoxCall&) {
        boxLog->Note("MessageBox");
        shutdownsAtBox = boxLog->Count("MFShutdown");
        // A thread still in the multithreaded apartment cannot join a
        // single-threaded one; one that left it can.
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        comDownAtBox = hr == S_OK;
        if (SUCCEEDED(hr)) CoUninitialize();
    });
}

void CaptureHarness::TearDown() {
    EXPECT_EQ(compat::LiveComObjects(), 0) << "objects left alive";
    EXPECT_EQ(media.LoadedModules(), 0) << "Media Foundation left loaded";
    EXPECT_EQ(graphics.LoadedModules() + clock.LoadedModules(), 0) << "a system module left loaded";
    clock.LogModulesIn(nullptr);
    g_recording = false;
    g_paused = false;
}

void CaptureHarness::OneOutput(LONG width, LONG height) {
    fakes::AdapterSetup adapter;
    fakes::OutputSetup output;
    output.desktop = {0, 0, width, height};
    adapter.outputs.push_back(output);
    graphics.adapters.assign(1, adapter);
}

DWORD CaptureHarness::RunWorker() { return RunWorker(kPath); }

DWORD CaptureHarness::RunWorker(const std::wstring& path) { return CaptureThreadProc(new std::wstring(path)); }

void CaptureHarness::StopAtCall(const std::string& name, int callNumber) {
    log.OnCall(name, callNumber, [](int) { g_recording = false; });
}

CaptureHarness::FreshFakes::FreshFakes(CaptureHarness& owner) : harness(owner) {
    log.SetClock(&harness.clock);
    graphics.adapters = harness.graphics.adapters;
    harness.boxLog = &log;
    harness.clock.LogModulesIn(&log);
    harness.comDownAtBox = false;
    harness.shutdownsAtBox = -1;
    g_recording = true;
}

CaptureHarness::FreshFakes::~FreshFakes() {
    EXPECT_EQ(media.LoadedModules(), 0) << "Media Foundation left loaded";
    EXPECT_EQ(graphics.LoadedModules(), 0) << "a system module left loaded";
    harness.clock.LogModulesIn(&harness.log);
    harness.boxLog = &harness.log;
}
