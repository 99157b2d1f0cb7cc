// Media Foundation, loaded when a recording starts rather than imported: a
// Windows without it (the N editions before the Media Feature Pack) still
// starts the program, and Start then reports what is missing.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

// The Media Foundation functions that a recording calls, and the two system
// modules that hold them.
struct MediaFoundation
{
    HMODULE platform;   // MFPlat.DLL
    HMODULE readWrite;  // MFReadWrite.dll
    decltype(&::MFStartup) MFStartup;
    decltype(&::MFShutdown) MFShutdown;
    decltype(&::MFCreateAttributes) MFCreateAttributes;
    decltype(&::MFCreateMediaType) MFCreateMediaType;
    decltype(&::MFCreateMemoryBuffer) MFCreateMemoryBuffer;
    decltype(&::MFCreateSample) MFCreateSample;
    decltype(&::MFCreateSinkWriterFromURL) MFCreateSinkWriterFromURL;
};

// Media Foundation as the running worker loaded it; the worker's thread alone
// uses it, from a successful StartMediaFoundation to StopMediaFoundation.
extern MediaFoundation g_mediaFoundation;

// Loads both modules from the system's folder, finds the functions and
// starts Media Foundation. S_OK, or the code of the failed load (0x8007007E
// when a module is missing), look-up or MFStartup; then nothing is held.
HRESULT StartMediaFoundation();

// Shuts Media Foundation down and lets go of its modules, once every object
// made through it has been released.
void StopMediaFoundation();
