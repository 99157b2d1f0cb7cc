// The search for the output to record: enumeration order, the first success
// wins, what the failure code holds, the size rule (the mode's pixels, even
// where the desktop is scaled), and what is released.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "capture/duplication_source.h"
#include "capture/system_modules.h"
#include "capture_harness.h"
#include "compat/com_object.h"

namespace {

using fakes::AdapterSetup;
using fakes::OutputSetup;

const HRESULT kCodeA = static_cast<HRESULT>(0x887A0022);  // DXGI_ERROR_NOT_CURRENTLY_AVAILABLE
const HRESULT kCodeB = static_cast<HRESULT>(0x887A0004);  // DXGI_ERROR_UNSUPPORTED
const HRESULT kSentinelCode = static_cast<HRESULT>(0x12345678);

OutputSetup Output(LONG left, LONG top, LONG right, LONG bottom, BOOL attached = TRUE, HRESULT duplicateResult = S_OK,
                   bool output1 = true) {
    OutputSetup setup;
    setup.desktop = {left, top, right, bottom};
    setup.attached = attached;
    setup.duplicateResult = duplicateResult;
    setup.output1 = output1;
    return setup;
}

// An output whose desktop coordinates are virtualised: the mode has
// modeWidth x modeHeight physical pixels.
OutputSetup Scaled(LONG right, LONG bottom, UINT modeWidth, UINT modeHeight,
                   DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY) {
    OutputSetup setup = Output(0, 0, right, bottom);
    setup.modeWidth = modeWidth;
    setup.modeHeight = modeHeight;
    setup.rotation = rotation;
    return setup;
}

AdapterSetup Adapter(std::vector<OutputSetup> outputs, HRESULT deviceResult = S_OK) {
    AdapterSetup setup;
    setup.outputs = std::move(outputs);
    setup.deviceResult = deviceResult;
    return setup;
}

class DuplicationSource : public CaptureHarness {
protected:
    // The search runs on the modules that the worker loads at Start.
    void SetUp() override {
        CaptureHarness::SetUp();
        ASSERT_EQ(LoadSystemModules(), S_OK);
        log.Clear();
    }
    void TearDown() override {
        FreeSystemModules();
        CaptureHarness::TearDown();
    }

    // Runs the search on a source whose every member is preset to a sentinel.
    bool Search() {
        CaptureSource source{};
        source.device = device;
        source.context = context;
        source.duplication = duplication;
        source.width = width;
        source.height = height;
        found = FindDuplicationTarget(source, lastFailure);
        device = source.device;
        context = source.context;
        duplication = source.duplication;
        width = source.width;
        height = source.height;
        return found;
    }
    void ReleaseFound() {
        if (duplication != sentinelDuplication()) duplication->Release();
        if (context != sentinelContext()) context->Release();
        if (device != sentinelDevice()) device->Release();
    }
    static ID3D11Device* sentinelDevice() { return reinterpret_cast<ID3D11Device*>(0x1001); }
    static ID3D11DeviceContext* sentinelContext() { return reinterpret_cast<ID3D11DeviceContext*>(0x1002); }
    static IDXGIOutputDuplication* sentinelDuplication() { return reinterpret_cast<IDXGIOutputDuplication*>(0x1003); }

    ID3D11Device* device = sentinelDevice();
    ID3D11DeviceContext* context = sentinelContext();
    IDXGIOutputDuplication* duplication = sentinelDuplication();
    UINT width = 777;
    UINT height = 555;
    HRESULT lastFailure = kSentinelCode;
    bool found = false;
};

struct SearchCase {
    const char* name;
    std::vector<AdapterSetup> adapters;
    HRESULT factoryResult;
    bool found;
    HRESULT lastFailure;  // on failure
    const char* chosen;   // on success: the output duplicated
    UINT width;
    UINT height;
};

TEST_F(DuplicationSource, FollowsEnumerationOrderAndRecordsTheLatestFailure) {
    // One row per case, as written.
    // clang-format off
    const SearchCase cases[] = {
        {"no adapter at all", {}, S_OK, false, S_OK, nullptr, 0, 0},
        {"the factory cannot be created", {Adapter({Output(0, 0, 1920, 1080)})}, E_ACCESSDENIED, false,
         E_ACCESSDENIED, nullptr, 0, 0},
        {"adapters without outputs", {Adapter({}), Adapter({})}, S_OK, false, S_OK, nullptr, 0, 0},
        {"outputs all detached", {Adapter({Output(0, 0, 800, 600, FALSE), Output(800, 0, 1600, 600, FALSE)})},
         S_OK, false, S_OK, nullptr, 0, 0},
        {"only IDXGIOutput1 queries fail", {Adapter({Output(0, 0, 800, 600, TRUE, S_OK, false)})}, S_OK, false,
         E_NOINTERFACE, nullptr, 0, 0},
        {"the first of two attached outputs", {Adapter({Output(0, 0, 1920, 1080), Output(1920, 0, 3200, 1024)})},
         S_OK, true, 0, "output0.0", 1920, 1080},
        {"the second output when the first fails",
         {Adapter({Output(0, 0, 1920, 1080, TRUE, kCodeA), Output(1920, 0, 3200, 1024)})}, S_OK, true, 0,
         "output0.1", 1280, 1024},
        {"the next adapter when a device cannot be made",
         {Adapter({Output(0, 0, 1920, 1080)}, kCodeB), Adapter({Output(0, 0, 1366, 768)})}, S_OK, true, 0,
         "output1.0", 1366, 768},
        {"duplication fails with A, then device creation with B",
         {Adapter({Output(0, 0, 1920, 1080, TRUE, kCodeA)}), Adapter({Output(0, 0, 800, 600)}, kCodeB)}, S_OK,
         false, kCodeB, nullptr, 0, 0},
        {"duplication fails with A, then an adapter without outputs",
         {Adapter({Output(0, 0, 1920, 1080, TRUE, kCodeA)}), Adapter({})}, S_OK, false, kCodeA, nullptr, 0, 0},
        {"odd sides lose one pixel", {Adapter({Output(0, 0, 1365, 767)})}, S_OK, true, 0, "output0.0", 1364,
         766},
        {"negative desktop coordinates", {Adapter({Output(-1280, 0, 0, 1024)})}, S_OK, true, 0, "output0.0",
         1280, 1024},
        {"a scaled desktop: the mode's pixels", {Adapter({Scaled(1280, 720, 1920, 1080)})}, S_OK, true, 0,
         "output0.0", 1920, 1080},
        {"a desktop scaled the other way", {Adapter({Scaled(2560, 1440, 1920, 1080)})}, S_OK, true, 0,
         "output0.0", 1920, 1080},
        {"a scaled odd mode", {Adapter({Scaled(911, 512, 1367, 769)})}, S_OK, true, 0, "output0.0", 1366, 768},
        {"a scaled turned monitor, upright", {Adapter({Scaled(720, 1280, 1080, 1920, DXGI_MODE_ROTATION_ROTATE90)})},
         S_OK, true, 0, "output0.0", 1080, 1920},
    };
    // clang-format on
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        graphics.adapters = c.adapters;
        log.Clear();
        log.Script("CreateDXGIFactory1", 1, c.factoryResult);
        device = sentinelDevice();
        context = sentinelContext();
        duplication = sentinelDuplication();
        width = 777;
        height = 555;
        lastFailure = kSentinelCode;

        ASSERT_EQ(Search(), c.found);
        if (c.found) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
            std::vector<std::string> duplicated = log.Matching({"DuplicateOutput"});
            ASSERT_FALSE(duplicated.empty());
            EXPECT_EQ(duplicated.back().rfind(std::string("DuplicateOutput ") + c.chosen + " ", 0), 0u)
                << duplicated.back();
            ReleaseFound();
        } else {
            EXPECT_EQ(lastFailure, c.lastFailure);
            EXPECT_EQ(device, sentinelDevice());
            EXPECT_EQ(context, sentinelContext());
            EXPECT_EQ(duplication, sentinelDuplication());
            EXPECT_EQ(width, 777u);
            EXPECT_EQ(height, 555u);
        }
        EXPECT_EQ(compat::LiveComObjects(), 0);
        log.Script("CreateDXGIFactory1", 1, S_OK);
    }
}

TEST_F(DuplicationSource, ReleasesEverythingItDoesNotHandOutInReverseOrder) {
    graphics.adapters = {Adapter({Output(0, 0, 800, 600, FALSE), Output(0, 0, 800, 600, TRUE, kCodeA)}),
                         Adapter({Output(0, 0, 800, 600, TRUE, S_OK, false), Output(0, 0, 1024, 768)})};
    ASSERT_TRUE(Search());
    static const char* const kExpected[] = {
        "CreateDXGIFactory1",
        "EnumAdapters1 0",
        "D3D11CreateDevice adapter0",
        "EnumOutputs adapter0 0",
        "GetDesc output0.0",
        "Release output0.0",
        "EnumOutputs adapter0 1",
        "GetDesc output0.1",
        "QueryInterface output0.1 IDXGIOutput1",
        "DuplicateOutput output0.1 device0",
        "Release output0.1",
        "Release output0.1",
        "EnumOutputs adapter0 2",
        "Release context0",
        "Release device0",
        "Release adapter0",
        "EnumAdapters1 1",
        "D3D11CreateDevice adapter1",
        "EnumOutputs adapter1 0",
        "GetDesc output1.0",
        "QueryInterface output1.0 IDXGIOutput1",
        "Release output1.0",
        "EnumOutputs adapter1 1",
        "GetDesc output1.1",
        "QueryInterface output1.1 IDXGIOutput1",
        "DuplicateOutput output1.1 device1",
        "Release output1.1",
        "Release output1.1",
        "Release adapter1",
        "Release factory",
    };
    EXPECT_TRUE(
        fakes::SameSequence(log.Entries(), std::vector<std::string>(std::begin(kExpected), std::end(kExpected))));
    EXPECT_EQ(width, 1024u);
    EXPECT_EQ(height, 768u);
    EXPECT_EQ(lastFailure, E_NOINTERFACE);  // the latest failure (output1.0), not written on success
    ReleaseFound();
}

TEST_F(DuplicationSource, CreatesEachDeviceForDesktopDuplication) {
    graphics.adapters = {Adapter({}), Adapter({Output(0, 0, 640, 480)})};
    ASSERT_TRUE(Search());
    ReleaseFound();
    std::vector<fakes::DeviceRequest> requests = graphics.DeviceRequests();
    ASSERT_EQ(requests.size(), 2u);  // also on the adapter without outputs
    for (const fakes::DeviceRequest& request : requests) {
        EXPECT_EQ(request.driverType, D3D_DRIVER_TYPE_UNKNOWN);
        EXPECT_EQ(request.software, nullptr);
        EXPECT_EQ(request.flags, 0x20u);
        EXPECT_TRUE(request.featureLevelsNull);
        EXPECT_EQ(request.featureLevelCount, 0u);
        EXPECT_EQ(request.sdkVersion, 7u);
    }
}

TEST_F(DuplicationSource, StopsAtTheFirstSuccess) {
    graphics.adapters = {Adapter({Output(0, 0, 1920, 1080), Output(1920, 0, 3840, 1080)}),
                         Adapter({Output(0, 0, 800, 600)})};
    ASSERT_TRUE(Search());
    ReleaseFound();
    EXPECT_EQ(log.Count("EnumOutputs"), 1);
    EXPECT_EQ(log.Count("EnumAdapters1"), 1);
    EXPECT_EQ(log.Count("D3D11CreateDevice"), 1);
}

// A rebuild looks for the output of Start by its name alone: a detached
// output of that name, another monitor, or another adapter's device are not
// taken; a device is made on the adapter that holds it, nowhere else.
TEST_F(DuplicationSource, AReopenFindsTheOutputByNameOnTheAdapterThatHoldsItNow) {
    OutputSetup chosen = Output(0, 0, 1024, 768);
    chosen.display = 3;
    OutputSetup detached = Output(0, 0, 800, 600, FALSE);
    detached.display = 3;
    OutputSetup other = Output(0, 0, 640, 480);
    other.display = 2;
    graphics.adapters = {Adapter({Output(0, 0, 1920, 1080)}), Adapter({detached, other, chosen})};
    CaptureSource source{};
    wcscpy(source.outputName, L"\\\\.\\DISPLAY3");
    ASSERT_TRUE(ReopenDuplicationTarget(source));
    static const char* const kExpected[] = {
        "CreateDXGIFactory1",
        "EnumAdapters1 0",
        "EnumOutputs adapter0 0",
        "GetDesc output0.0",
        "Release output0.0",
        "EnumOutputs adapter0 1",
        "Release adapter0",
        "EnumAdapters1 1",
        "EnumOutputs adapter1 0",
        "GetDesc output1.0",
        "Release output1.0",
        "EnumOutputs adapter1 1",
        "GetDesc output1.1",
        "Release output1.1",
        "EnumOutputs adapter1 2",
        "GetDesc output1.2",
        "QueryInterface output1.2 IDXGIOutput1",
        "D3D11CreateDevice adapter1",
        "DuplicateOutput output1.2 device0",
        "Release output1.2",
        "Release output1.2",
        "Release adapter1",
        "Release factory",
    };
    EXPECT_TRUE(
        fakes::SameSequence(log.Entries(), std::vector<std::string>(std::begin(kExpected), std::end(kExpected))));
    EXPECT_EQ(source.width, 1024u);
    EXPECT_EQ(source.height, 768u);
    ReleaseSource(source);

    // Refused: nothing is held.
    log.Clear();
    log.Script("DuplicateOutput", 1, kCodeB);
    CaptureSource refused{};
    wcscpy(refused.outputName, L"\\\\.\\DISPLAY3");
    EXPECT_FALSE(ReopenDuplicationTarget(refused));
    EXPECT_EQ(refused.device, nullptr);
    EXPECT_EQ(refused.duplication, nullptr);
    EXPECT_EQ(compat::LiveComObjects(), 0);
}

// A laptop with two GPUs lists the same monitor on both: when the first
// adapter refuses it (a device that cannot be made there, a duplication that
// is refused), the rebuild goes on to the next adapter that lists it.
TEST_F(DuplicationSource, AReopenGoesOnToTheNextAdapterThatListsTheMonitor) {
    struct Row {
        const char* name;
        HRESULT firstDevice;     // D3D11CreateDevice on the first adapter
        HRESULT firstDuplicate;  // DuplicateOutput there
        bool firstOutput1;       // the first adapter's output answers IDXGIOutput1
        HRESULT secondDuplicate;
        bool opened;
    };
    const Row rows[] = {
        {"the first adapter refuses the duplication", S_OK, E_ACCESSDENIED, true, S_OK, true},
        {"the first adapter cannot make a device", kCodeB, S_OK, true, S_OK, true},
        {"the first adapter's output is not an IDXGIOutput1", S_OK, S_OK, false, S_OK, true},
        {"both refuse", S_OK, E_ACCESSDENIED, true, kCodeA, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OutputSetup onFirst = Output(0, 0, 1920, 1080, TRUE, row.firstDuplicate, row.firstOutput1);
        onFirst.display = 1;
        OutputSetup onSecond = Output(0, 0, 1920, 1080, TRUE, row.secondDuplicate);
        onSecond.display = 1;
        onSecond.modeWidth = 2560;  // tells which adapter's duplication was taken
        onSecond.modeHeight = 1440;
        OutputSetup otherMonitor = Output(0, 0, 1280, 1024);
        otherMonitor.display = 2;
        graphics.adapters = {Adapter({onFirst}, row.firstDevice), Adapter({otherMonitor, onSecond})};
        log.Clear();
        CaptureSource source{};
        wcscpy(source.outputName, L"\\\\.\\DISPLAY1");

        ASSERT_EQ(ReopenDuplicationTarget(source), row.opened);
        if (row.opened) {
            EXPECT_EQ(source.width, 2560u);
            EXPECT_EQ(source.height, 1440u);
            std::vector<std::string> duplicated = log.Matching({"DuplicateOutput"});
            ASSERT_FALSE(duplicated.empty());
            EXPECT_EQ(duplicated.back().rfind("DuplicateOutput output1.1 ", 0), 0u) << duplicated.back();
            EXPECT_TRUE(log.Matching({"DuplicateOutput output1.0"}).empty());  // another monitor is never taken
            ReleaseSource(source);
        } else {
            EXPECT_EQ(source.device, nullptr);
            EXPECT_EQ(source.context, nullptr);
            EXPECT_EQ(source.duplication, nullptr);
        }
        EXPECT_EQ(compat::LiveComObjects(), 0);
    }
}

TEST_F(DuplicationSource, EndsAnEnumerationOnAnUnexpectedFailure) {
    graphics.adapters = {Adapter({Output(0, 0, 800, 600), Output(0, 0, 640, 480)}), Adapter({Output(0, 0, 1024, 768)})};
    log.Script("EnumOutputs", 1, E_FAIL);
    ASSERT_TRUE(Search());
    EXPECT_EQ(width, 1024u);  // adapter 0's outputs were given up; adapter 1 was tried
    ReleaseFound();

    graphics.adapters = {Adapter({Output(0, 0, 800, 600)})};
    log.Clear();
    log.Script("EnumAdapters1", 1, E_FAIL);
    lastFailure = kSentinelCode;
    duplication = sentinelDuplication();
    EXPECT_FALSE(Search());
    EXPECT_EQ(lastFailure, E_FAIL);  // the box names it, not "no output"
    EXPECT_EQ(duplication, sentinelDuplication());

    // The outputs' enumeration itself fails: its code too.
    log.Clear();
    log.Script("EnumAdapters1", 1, S_OK);
    log.Script("EnumOutputs", 1, DXGI_ERROR_INVALID_CALL);
    lastFailure = kSentinelCode;
    EXPECT_FALSE(Search());
    EXPECT_EQ(lastFailure, DXGI_ERROR_INVALID_CALL);
}

}  // namespace
