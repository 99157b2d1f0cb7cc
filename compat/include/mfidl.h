// Media Foundation pipeline interfaces. Velbrook needs none beyond the objects
// of mfobjects.h; the header exists because the sink writer's header builds on
// it, and for the container types of the transcode and sink writer attributes.
#pragma once

#include "mfobjects.h"

// The container of a file that the sink writer writes, and two of its values.
extern "C" const GUID MF_TRANSCODE_CONTAINERTYPE;
extern "C" const GUID MFTranscodeContainerType_MPEG4;
extern "C" const GUID MFTranscodeContainerType_FMPEG4;
