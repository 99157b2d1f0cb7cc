// The desktop output that a recording captures: the first desktop-attached
// output that can be duplicated, chosen at Start and the same one after a
// rebuild, with its device, and the staging texture that holds the
// recording's part of each of its frames.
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
    // The output that the search chose, by its DeviceName: the name the
    // desktop knows the display by, which it keeps through mode changes and
    // on whichever adapter drives it.
    WCHAR outputName[32];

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

    // From CreateStagingTexture: CPU-readable, on device; filled once a frame
    // of the duplication has been copied into it.
    ID3D11Texture2D* stagingTexture;
    bool stagingFilled;
};

// Searches the adapters and their outputs in order and duplicates the first
// output that accepts, filling the source's device, context, duplication,
// size and output name. False when none does: then the source is untouched
// and lastFailure holds the code to show.
bool FindDuplicationTarget(CaptureSource& source, HRESULT& lastFailure);

// Duplicates again the output that the search chose, found by its name on
// whichever adapter holds it now, with a new device on that adapter; when
// one adapter refuses it, the next that lists the same monitor is tried; no
// other output is. False while it is missing or every adapter refuses (a
// desktop mode in which it cannot be duplicated for now): then nothing is
// held.
bool ReopenDuplicationTarget(CaptureSource& source);

// Releases the staging texture, the duplication, the context and the device,
// newest first, each only if it is held.
void ReleaseSource(CaptureSource& source);
