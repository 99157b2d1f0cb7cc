// The desktop duplication source: the first desktop-attached output that can
// be duplicated, in adapter and output order, with a device on its adapter;
// after a loss, that same output again.
#include "capture/duplication_source.h"

#include <string.h>
#include <wchar.h>

#include "capture/frame_copy.h"
#include "capture/safe_release.h"
#include "capture/system_modules.h"

// Creates a device and its immediate context on an adapter, as desktop
// duplication needs them: BGRA support, the runtime's default feature levels.
static HRESULT CreateDeviceOnAdapter(IDXGIAdapter1* adapter, ID3D11Device** device, ID3D11DeviceContext** context)
{
    D3D_FEATURE_LEVEL featureLevel;
    return g_systemModules.D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, NULL, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                             NULL, 0, D3D11_SDK_VERSION, device, &featureLevel, context);
}

// Tries the outputs of one adapter in order with that adapter's device.
// Returns the first duplication made, with the output's name, or null once
// the outputs are exhausted.
static IDXGIOutputDuplication* DuplicateFirstOutput(IDXGIAdapter1* adapter, ID3D11Device* device,
                                                    WCHAR (&outputName)[32], HRESULT& lastFailure)
{
    for (UINT outputIndex = 0;; ++outputIndex)
    {
        IDXGIOutput* output = NULL;
        HRESULT hr = adapter->EnumOutputs(outputIndex, &output);
        if (hr == DXGI_ERROR_NOT_FOUND)
        {
            return NULL;
        }
        if (FAILED(hr))
        {
            // Not an output and not the end of the list: nothing to use at
            // this index, and nothing beyond it can be trusted either. The
            // box names the code, should no other output be found.
            lastFailure = hr;
            return NULL;
        }

        DXGI_OUTPUT_DESC desc = {};
        output->GetDesc(&desc);
        if (!desc.AttachedToDesktop)
        {
            output->Release();
            continue;
        }

        // Without IDXGIOutput1 (DXGI before 1.2) the output cannot be
        // duplicated: the code says so, should no other output be found.
        IDXGIOutput1* output1 = NULL;
        hr = output->QueryInterface(IID_IDXGIOutput1, reinterpret_cast<void**>(&output1));
        if (FAILED(hr))
        {
            lastFailure = hr;
            output->Release();
            continue;
        }

        IDXGIOutputDuplication* duplication = NULL;
        hr = output1->DuplicateOutput(device, &duplication);
        output1->Release();
        output->Release();
        if (FAILED(hr))
        {
            lastFailure = hr;
            continue;
        }
        memcpy(outputName, desc.DeviceName, sizeof outputName);
        return duplication;
    }
}

// The size of the picture that the duplication delivers, upright: the mode's
// physical pixels. The output's DesktopCoordinates can be virtualised (scaled)
// for a process that is aware of the system DPI only, after a dock or a change
// of scale, and would then size the recording wrongly.
static void UprightModeSize(IDXGIOutputDuplication* duplication, UINT& width, UINT& height)
{
    DXGI_OUTDUPL_DESC desc = {};
    duplication->GetDesc(&desc);
    bool sideways = TurnsSideways(desc.Rotation);
    width = sideways ? desc.ModeDesc.Height : desc.ModeDesc.Width;
    height = sideways ? desc.ModeDesc.Width : desc.ModeDesc.Height;
}

// Hands a device, its context and the duplication made with it to the
// source, with the size of the picture that the duplication delivers, each
// side rounded down to even.
static void TakeDuplication(CaptureSource& source, ID3D11Device* device, ID3D11DeviceContext* context,
                            IDXGIOutputDuplication* duplication)
{
    source.device = device;
    source.context = context;
    source.duplication = duplication;
    UprightModeSize(duplication, source.width, source.height);
    source.width &= 0xFFFFFFFEu;
    source.height &= 0xFFFFFFFEu;
}

bool FindDuplicationTarget(CaptureSource& source, HRESULT& lastFailure)
{
    IDXGIFactory1* factory = NULL;
    HRESULT hr = g_systemModules.CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory));
    lastFailure = hr;
    if (FAILED(hr))
    {
        return false;
    }

    for (UINT adapterIndex = 0;; ++adapterIndex)
    {
        IDXGIAdapter1* adapter = NULL;
        hr = factory->EnumAdapters1(adapterIndex, &adapter);
        if (FAILED(hr))
        {
            // DXGI_ERROR_NOT_FOUND ends the list; any other failure leaves
            // no adapter to go on with, so the search ends there too, and the
            // box names its code.
            if (hr != DXGI_ERROR_NOT_FOUND)
            {
                lastFailure = hr;
            }
            break;
        }

        ID3D11Device* adapterDevice = NULL;
        ID3D11DeviceContext* adapterContext = NULL;
        hr = CreateDeviceOnAdapter(adapter, &adapterDevice, &adapterContext);
        if (FAILED(hr))
        {
            lastFailure = hr;
            adapter->Release();
            continue;
        }

        WCHAR outputName[32] = {};
        IDXGIOutputDuplication* adapterDuplication =
            DuplicateFirstOutput(adapter, adapterDevice, outputName, lastFailure);
        if (adapterDuplication == NULL)
        {
            adapterContext->Release();
            adapterDevice->Release();
            adapter->Release();
            continue;
        }

        TakeDuplication(source, adapterDevice, adapterContext, adapterDuplication);
        memcpy(source.outputName, outputName, sizeof outputName);
        adapter->Release();
        factory->Release();
        return true;
    }

    factory->Release();
    return false;
}

// The attached output of an adapter that has this name, or null.
static IDXGIOutput* FindOutputNamed(IDXGIAdapter1* adapter, const WCHAR (&name)[32])
{
    for (UINT outputIndex = 0;; ++outputIndex)
    {
        IDXGIOutput* output = NULL;
        if (FAILED(adapter->EnumOutputs(outputIndex, &output)))
        {
            return NULL;
        }
        DXGI_OUTPUT_DESC desc = {};
        output->GetDesc(&desc);
        if (desc.AttachedToDesktop && wcsncmp(desc.DeviceName, name, 32) == 0)
        {
            return output;
        }
        output->Release();
    }
}

// Duplicates the output with a new device on its adapter, into the source.
static bool DuplicateOnAdapter(CaptureSource& source, IDXGIAdapter1* adapter, IDXGIOutput* output)
{
    IDXGIOutput1* output1 = NULL;
    if (FAILED(output->QueryInterface(IID_IDXGIOutput1, reinterpret_cast<void**>(&output1))))
    {
        return false;
    }
    ID3D11Device* device = NULL;
    ID3D11DeviceContext* context = NULL;
    IDXGIOutputDuplication* duplication = NULL;
    HRESULT hr = CreateDeviceOnAdapter(adapter, &device, &context);
    if (SUCCEEDED(hr))
    {
        hr = output1->DuplicateOutput(device, &duplication);
        if (FAILED(hr))
        {
            context->Release();
            device->Release();
        }
    }
    output1->Release();
    if (FAILED(hr))
    {
        return false;
    }
    TakeDuplication(source, device, context, duplication);
    return true;
}

bool ReopenDuplicationTarget(CaptureSource& source)
{
    IDXGIFactory1* factory = NULL;
    if (FAILED(g_systemModules.CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory))))
    {
        return false;
    }
    // Every adapter that lists the monitor is tried: on a machine with two
    // GPUs the first may refuse it for good while the other accepts.
    bool opened = false;
    for (UINT adapterIndex = 0; !opened; ++adapterIndex)
    {
        IDXGIAdapter1* adapter = NULL;
        if (FAILED(factory->EnumAdapters1(adapterIndex, &adapter)))
        {
            break;
        }
        IDXGIOutput* output = FindOutputNamed(adapter, source.outputName);
        if (output != NULL)
        {
            opened = DuplicateOnAdapter(source, adapter, output);
            output->Release();
        }
        adapter->Release();
    }
    factory->Release();
    return opened;
}

void ReleaseSource(CaptureSource& source)
{
    SafeRelease(source.stagingTexture);
    SafeRelease(source.duplication);
    SafeRelease(source.context);
    SafeRelease(source.device);
}
