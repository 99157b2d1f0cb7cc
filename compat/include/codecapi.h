// Encoder settings: the H.264 profiles, and the codec properties that an
// encoder reads from the encoding parameters.
#pragma once

#include "compat_base.h"

enum eAVEncH264VProfile {
    eAVEncH264VProfile_unknown = 0,
    eAVEncH264VProfile_Simple = 66,
    eAVEncH264VProfile_Base = 66,
    eAVEncH264VProfile_Main = 77,
    eAVEncH264VProfile_High = 100,
    eAVEncH264VProfile_422 = 122,
    eAVEncH264VProfile_High10 = 110,
    eAVEncH264VProfile_444 = 244,
    eAVEncH264VProfile_Extended = 88
};

// UINT32: pictures from one key frame to the next; 0 (the default) leaves
// the spacing to the encoder.
extern "C" const GUID CODECAPI_AVEncMPVGOPSize;
