// The desktop output that a recording captures: the first desktop-attached
// output that can be duplicated, with its device, and the staging texture that
// holds the recording's part of each of its frames.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

struct CaptureSource
{
    // From the search: the device on the output's adapter, its immediate
    // context, the output's duplication, and the size of the picture that it
    // delivers, upright, each side rounded down to even.
    ID3D11Device* device;
    ID3D11DeviceContext* context;
    IDXGIOutputDuplication* duplication;
    UINT width;
    UINT height;

    // From PlanCopy: the staging texture's size, in the orientation in which
    // the duplication delivers the desktop image; copyBox is the part of that
    // image that the recording shows, which lands at (copyX, copyY) in the
    // staging texture; partial when the output does not fill the recording.
    UINT textureWidth;
    UINT textureHeight;
    D3D11_BOX copyBox;
    UINT copyX;
    UINT copyY;
    DXGI_MODE_ROTATION rotation;  // how far the delivered image is turned from upright
    bool partial;

    // From CreateStagingTexture: CPU-readable, on device.
    ID3D11Texture2D* stagingTexture;
};

// Searches the adapters and their outputs in order and duplicates the first
// output that accepts, filling the source's device, context, duplication and
// size. False when none does: then the source is untouched and lastFailure
// holds the code to show.
bool FindDuplicationTarget(CaptureSource& source, HRESULT& lastFailure);

// Releases the staging texture, the duplication, the context and the device,
// newest first, each only if it is held.
void ReleaseSource(CaptureSource& source);
