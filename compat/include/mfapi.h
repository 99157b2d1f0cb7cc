// Media Foundation platform functions, start-up, and the attribute keys and
// type GUIDs that Velbrook sets.
#pragma once

#include "mfobjects.h"

#define MF_SDK_VERSION 0x0002
#define MF_API_VERSION 0x0070
#define MF_VERSION (MF_SDK_VERSION << 16 | MF_API_VERSION)

#define MFSTARTUP_NOSOCKET 0x1
#define MFSTARTUP_LITE (MFSTARTUP_NOSOCKET)
#define MFSTARTUP_FULL 0

HRESULT WINAPI MFStartup(ULONG Version, DWORD dwFlags);
HRESULT WINAPI MFShutdown(void);
HRESULT WINAPI MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
HRESULT WINAPI MFCreateMediaType(IMFMediaType** ppMFType);
HRESULT WINAPI MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
HRESULT WINAPI MFCreateSample(IMFSample** ppIMFSample);

// Media type attributes.
extern "C" const GUID MF_MT_MAJOR_TYPE;
extern "C" const GUID MF_MT_SUBTYPE;
extern "C" const GUID MF_MT_AVG_BITRATE;
extern "C" const GUID MF_MT_INTERLACE_MODE;
extern "C" const GUID MF_MT_MPEG2_PROFILE;
extern "C" const GUID MF_MT_FRAME_SIZE;
extern "C" const GUID MF_MT_FRAME_RATE;
extern "C" const GUID MF_MT_PIXEL_ASPECT_RATIO;
extern "C" const GUID MF_MT_DEFAULT_STRIDE;
extern "C" const GUID MF_MT_MAX_KEYFRAME_SPACING;

// Pipeline attributes.
extern "C" const GUID MF_LOW_LATENCY;

// Major types and subtypes.
extern "C" const GUID MFMediaType_Video;
extern "C" const GUID MFVideoFormat_RGB32;
extern "C" const GUID MFVideoFormat_ARGB32;
extern "C" const GUID MFVideoFormat_H264;
