// A desktop frame into the staging texture, and the staged picture into a
// sample buffer, turned upright.
#pragma once

#include <windows.h>
#include <mfobjects.h>

#include "capture/duplication_source.h"

// The pictures of a recording, fixed at set-up: their size in the file, and
// whether each of their pixels is the mean of a 2 x 2 block of the desktop's.
struct PictureSize
{
    UINT width;
    UINT height;
    bool halved;
};

// The pictures for a desktop of width x height pixels (even sides): the
// desktop's own size where Windows' H.264 decoder plays it, up to 32 768
// macroblocks a picture at 30 a second (level 5.1) and within 4096 x 2304;
// otherwise half its size each way, each side rounded down to even.
PictureSize ChoosePictureSize(UINT width, UINT height);

// Reads how the source's duplication delivers the desktop and plans the copy
// of the top-left part of the upright desktop that the pictures show (twice
// their size each way when halved): the staging texture's size and
// orientation, and the part of each frame copied into it.
void PlanCopy(CaptureSource& source, const PictureSize& picture);

// Creates the staging texture that the planned copy fills, black where the
// output does not reach.
HRESULT CreateStagingTexture(CaptureSource& source);

// Waits up to the acquisition's time-out for a desktop frame and copies it into
// the staging texture. S_OK when a new picture was staged; S_FALSE when the
// picture did not change (a time-out, a frame that only moved the pointer
// once the texture holds a picture, or one without a texture); otherwise the
// failure that makes the source unusable: the access lost, the device
// removed or reset. dropped receives the code of a frame whose texture could
// not be had (it is dropped as one that brought nothing), else S_OK.
HRESULT StageNextFrame(CaptureSource& source, HRESULT& dropped);

// Reads the staged picture into a new buffer of the picture's size, bottom
// row first, rows of width * 4 bytes without gaps, halved as planned. Null
// when Map, the buffer or its Lock failed: that picture is dropped.
// mapResult receives the result of Map: a failed Map means that the device
// can no longer be read. readResult receives the code of whichever of the
// three failed, else S_OK.
IMFMediaBuffer* ReadStagedPicture(const CaptureSource& source, const PictureSize& picture, HRESULT& mapResult,
                                  HRESULT& readResult);
