// The staging of desktop frames: the copy of the recording's part of a frame
// into the staging texture, and the row copy out of it.
#include "capture/frame_staging.h"

#include <mfapi.h>

#include <vector>

#include "capture/frame_copy.h"
#include "capture/media_foundation.h"

static const UINT kAcquireTimeoutMs = 33;
// What Windows' H.264 decoder plays: 32 768 macroblocks a picture at 30 a
// second (level 5.1), and no picture wider or taller than 4096 x 2304.
static const UINT64 kMostMacroblocks = 32768;
static const UINT kWidestPicture = 4096;
static const UINT kTallestPicture = 2304;

PictureSize ChoosePictureSize(UINT width, UINT height)
{
    UINT64 macroblocks = static_cast<UINT64>((width + 15) / 16) * ((height + 15) / 16);
    PictureSize picture = {width, height, false};
    if (macroblocks > kMostMacroblocks || width > kWidestPicture || height > kTallestPicture)
    {
        picture.width = (width / 2) & 0xFFFFFFFEu;
        picture.height = (height / 2) & 0xFFFFFFFEu;
        picture.halved = true;
    }
    return picture;
}

void PlanCopy(CaptureSource& source, const PictureSize& picture)
{
    // The part of the desktop that the pictures show.
    UINT width = picture.halved ? picture.width * 2 : picture.width;
    UINT height = picture.halved ? picture.height * 2 : picture.height;
    DXGI_OUTDUPL_DESC desc;
    source.duplication->GetDesc(&desc);
    source.rotation = desc.Rotation;
    bool sideways = TurnsSideways(desc.Rotation);
    UINT uprightWidth = sideways ? desc.ModeDesc.Height : desc.ModeDesc.Width;
    UINT uprightHeight = sideways ? desc.ModeDesc.Width : desc.ModeDesc.Height;
    UINT copyWidth = uprightWidth < width ? uprightWidth : width;
    UINT copyHeight = uprightHeight < height ? uprightHeight : height;
    RECT from = DeliveredRect(desc.Rotation, uprightWidth, uprightHeight, copyWidth, copyHeight);
    RECT to = DeliveredRect(desc.Rotation, width, height, copyWidth, copyHeight);
    source.copyBox.left = from.left;
    source.copyBox.top = from.top;
    source.copyBox.front = 0;
    source.copyBox.right = from.right;
    source.copyBox.bottom = from.bottom;
    source.copyBox.back = 1;
    source.copyX = to.left;
    source.copyY = to.top;
    source.textureWidth = sideways ? height : width;
    source.textureHeight = sideways ? width : height;
    source.partial = copyWidth < width || copyHeight < height;
}

HRESULT CreateStagingTexture(CaptureSource& source)
{
    D3D11_TEXTURE2D_DESC desc;
    desc.Width = source.textureWidth;
    desc.Height = source.textureHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    HRESULT hr;
    if (source.partial)
    {
        std::vector<BYTE> black(static_cast<size_t>(desc.Width) * desc.Height * 4, 0);
        D3D11_SUBRESOURCE_DATA initialData;
        initialData.pSysMem = &black[0];
        initialData.SysMemPitch = desc.Width * 4;
        initialData.SysMemSlicePitch = 0;
        hr = source.device->CreateTexture2D(&desc, &initialData, &source.stagingTexture);
    }
    else
    {
        hr = source.device->CreateTexture2D(&desc, NULL, &source.stagingTexture);
    }
    if (FAILED(hr))
    {
        source.stagingTexture = NULL;
    }
    source.stagingFilled = false;
    return hr;
}

// Copies the recording's part of a desktop frame into the staging texture.
// The code of the frame's texture that could not be had, else S_OK.
static HRESULT CopyFrame(const CaptureSource& source, IDXGIResource* resource)
{
    ID3D11Texture2D* frameTexture = NULL;
    HRESULT hr = resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&frameTexture));
    if (FAILED(hr))
    {
        return hr;
    }
    source.context->CopySubresourceRegion(source.stagingTexture, 0, source.copyX, source.copyY, 0, frameTexture, 0,
                                          &source.copyBox);
    frameTexture->Release();
    return S_OK;
}

HRESULT StageNextFrame(CaptureSource& source, HRESULT& dropped)
{
    dropped = S_OK;
    DXGI_OUTDUPL_FRAME_INFO frameInfo;
    IDXGIResource* resource = NULL;
    HRESULT hr = source.duplication->AcquireNextFrame(kAcquireTimeoutMs, &frameInfo, &resource);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT)
    {
        return S_FALSE;
    }
    if (FAILED(hr))
    {
        return hr;
    }
    // A frame without a present time brings a pointer update alone: the
    // desktop image is the one staged already, and the pointer is not drawn.
    // Until a frame of this duplication has been staged, every frame is
    // copied: its texture holds the desktop, and Windows does not promise a
    // present time on the first one.
    bool newImage = frameInfo.LastPresentTime.QuadPart != 0 || !source.stagingFilled;
    if (newImage)
    {
        dropped = CopyFrame(source, resource);
    }
    bool staged = newImage && SUCCEEDED(dropped);
    resource->Release();
    source.duplication->ReleaseFrame();
    if (staged)
    {
        source.stagingFilled = true;
    }
    return staged ? S_OK : S_FALSE;
}

IMFMediaBuffer* ReadStagedPicture(const CaptureSource& source, const PictureSize& picture, HRESULT& mapResult,
                                  HRESULT& readResult)
{
    const DWORD frameBytes = picture.width * picture.height * 4;
    D3D11_MAPPED_SUBRESOURCE mapped;
    mapResult = source.context->Map(source.stagingTexture, 0, D3D11_MAP_READ, 0, &mapped);
    readResult = mapResult;
    if (FAILED(mapResult))
    {
        return NULL;
    }
    IMFMediaBuffer* buffer = NULL;
    BYTE* data = NULL;
    readResult = g_mediaFoundation.MFCreateMemoryBuffer(frameBytes, &buffer);
    if (FAILED(readResult))
    {
        buffer = NULL;
    }
    else if (FAILED(readResult = buffer->Lock(&data, NULL, NULL)))
    {
        buffer->Release();
        buffer = NULL;
    }
    else
    {
        CopyPictureBottomUp(data, static_cast<const BYTE*>(mapped.pData), picture.width, picture.height,
                            mapped.RowPitch, source.rotation, picture.halved);
        buffer->Unlock();
        buffer->SetCurrentLength(frameBytes);
    }
    source.context->Unmap(source.stagingTexture, 0);
    return buffer;
}
