// The desktop duplication source: the first desktop-attached output that can
// be duplicated, in adapter and output order, with a device on its adapter.
#include "capture/duplication_source.h"

#include "capture/frame_copy.h"
#include "capture/safe_release.h"

// Creates a device and its immediate context on an adapter, as desktop
// duplication needs them: BGRA support, the runtime's default feature levels.
static HRESULT CreateDeviceOnAdapter(IDXGIAdapter1* adapter, ID3D11Device** device, ID3D11DeviceContext** context)
{
    D3D_FEATURE_LEVEL featureLevel;
    return D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, NULL, D3D11_CREATE_DEVICE_BGRA_SUPPORT, NULL, 0,
                             D3D11_SDK_VERSION, device, &featureLevel, context);
}

// Tries the outputs of one adapter in order with that adapter's device.
// Returns the first duplication made, or null once the outputs are exhausted.
static IDXGIOutputDuplication* DuplicateFirstOutput(IDXGIAdapter1* adapter, ID3D11Device* device, HRESULT& lastFailure)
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
            // this index, and nothing beyond it can be trusted either.
            return NULL;
        }

        DXGI_OUTPUT_DESC desc = {};
        output->GetDesc(&desc);
        if (!desc.AttachedToDesktop)
        {
            output->Release();
            continue;
        }

        IDXGIOutput1* output1 = NULL;
        if (FAILED(output->QueryInterface(IID_IDXGIOutput1, reinterpret_cast<void**>(&output1))))
        {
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

bool FindDuplicationTarget(CaptureSource& source, HRESULT& lastFailure)
{
    IDXGIFactory1* factory = NULL;
    HRESULT hr = CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory));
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
            // no adapter to go on with, so the search ends there too.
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

        IDXGIOutputDuplication* adapterDuplication = DuplicateFirstOutput(adapter, adapterDevice, lastFailure);
        if (adapterDuplication == NULL)
        {
            adapterContext->Release();
            adapterDevice->Release();
            adapter->Release();
            continue;
        }

        source.device = adapterDevice;
        source.context = adapterContext;
        source.duplication = adapterDuplication;
        UprightModeSize(adapterDuplication, source.width, source.height);
        source.width &= 0xFFFFFFFEu;
        source.height &= 0xFFFFFFFEu;
        adapter->Release();
        factory->Release();
        return true;
    }

    factory->Release();
    return false;
}

void ReleaseSource(CaptureSource& source)
{
    SafeRelease(source.stagingTexture);
    SafeRelease(source.duplication);
    SafeRelease(source.context);
    SafeRelease(source.device);
}
