// A desktop frame into the staging texture, and the staged picture into a
// sample buffer, turned upright.
#pragma once

#include <windows.h>
#include <mfobjects.h>

#include "capture/duplication_source.h"

// Reads how the source's duplication delivers the desktop and plans the copy
// of the top-left width x height pixels of the upright picture: the staging
// texture's size and orientation, and the part of each frame copied into it.
void PlanCopy(CaptureSource& source, UINT width, UINT height);

// Creates the staging texture that the planned copy fills, black where the
// output does not reach.
HRESULT CreateStagingTexture(CaptureSource& source);

// Waits up to the acquisition's time-out for a desktop frame and copies it into
// the staging texture. S_OK when a new picture was staged; S_FALSE when the
// picture did not change (a time-out, a frame that only moved the pointer
// once the texture holds a picture, or one without a texture); otherwise the
// failure that makes the source unusable: the access lost, the device
// removed or reset.
HRESULT StageNextFrame(CaptureSource& source);

// Reads the staged picture into a new buffer of width x height pixels, bottom
// row first, rows of width * 4 bytes without gaps. Null when Map, the buffer
// or its Lock failed: that picture is dropped. mapResult receives the result
// of Map: a failed Map means that the device can no longer be read.
IMFMediaBuffer* ReadStagedPicture(const CaptureSource& source, UINT width, UINT height, HRESULT& mapResult);
