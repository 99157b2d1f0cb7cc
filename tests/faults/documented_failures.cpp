#include "documented_failures.h"

#include <cstdio>

namespace faults {
namespace {

HRESULT Win32(DWORD error) { return HRESULT_FROM_WIN32(error); }

// Values from the pages named below and from Microsoft's lists of codes:
// https://learn.microsoft.com/en-us/windows/win32/direct3ddxgi/dxgi-error
// https://learn.microsoft.com/en-us/windows/win32/direct3d11/d3d11-graphics-reference-returnvalues
// https://learn.microsoft.com/en-us/windows/win32/medfound/media-foundation-error-codes
// https://learn.microsoft.com/en-us/windows/win32/debug/system-error-codes--0-499-
// https://learn.microsoft.com/en-us/windows/win32/seccrypto/common-hresult-values
const FailureCode kFail = {"E_FAIL", static_cast<HRESULT>(0x80004005)};
const FailureCode kOutOfMemory = {"E_OUTOFMEMORY", static_cast<HRESULT>(0x8007000E)};
const FailureCode kInvalidArg = {"E_INVALIDARG", static_cast<HRESULT>(0x80070057)};
const FailureCode kUnexpected = {"E_UNEXPECTED", static_cast<HRESULT>(0x8000FFFF)};
const FailureCode kAccessDenied = {"E_ACCESSDENIED", static_cast<HRESULT>(0x80070005)};
const FailureCode kNotImpl = {"E_NOTIMPL", static_cast<HRESULT>(0x80004001)};
const FailureCode kNoInterface = {"E_NOINTERFACE", static_cast<HRESULT>(0x80004002)};
const FailureCode kInvalidCall = {"DXGI_ERROR_INVALID_CALL", static_cast<HRESULT>(0x887A0001)};
const FailureCode kNotFound = {"DXGI_ERROR_NOT_FOUND", static_cast<HRESULT>(0x887A0002)};
const FailureCode kUnsupported = {"DXGI_ERROR_UNSUPPORTED", static_cast<HRESULT>(0x887A0004)};
const FailureCode kDeviceRemoved = {"DXGI_ERROR_DEVICE_REMOVED", static_cast<HRESULT>(0x887A0005)};
const FailureCode kNotAvailable = {"DXGI_ERROR_NOT_CURRENTLY_AVAILABLE", static_cast<HRESULT>(0x887A0022)};
const FailureCode kAccessLost = {"DXGI_ERROR_ACCESS_LOST", static_cast<HRESULT>(0x887A0026)};
const FailureCode kWaitTimeout = {"DXGI_ERROR_WAIT_TIMEOUT", static_cast<HRESULT>(0x887A0027)};
const FailureCode kSessionDisconnected = {"DXGI_ERROR_SESSION_DISCONNECTED", static_cast<HRESULT>(0x887A0028)};
const FailureCode kSdkComponentMissing = {"DXGI_ERROR_SDK_COMPONENT_MISSING", static_cast<HRESULT>(0x887A002D)};
const FailureCode kD3dInvalidCall = {"D3DERR_INVALIDCALL", static_cast<HRESULT>(0x8876086C)};
const FailureCode kInvalidRequest = {"MF_E_INVALIDREQUEST", static_cast<HRESULT>(0xC00D36B2)};
const FailureCode kInvalidStreamNumber = {"MF_E_INVALIDSTREAMNUMBER", static_cast<HRESULT>(0xC00D36B3)};
const FailureCode kInvalidMediaType = {"MF_E_INVALIDMEDIATYPE", static_cast<HRESULT>(0xC00D36B4)};
const FailureCode kBadStartupVersion = {"MF_E_BAD_STARTUP_VERSION", static_cast<HRESULT>(0xC00D36E3)};
const FailureCode kDisabledInSafeMode = {"MF_E_DISABLED_IN_SAFEMODE", static_cast<HRESULT>(0xC00D36EF)};
const FailureCode kHwMftFailedStart = {"MF_E_HW_MFT_FAILED_START_STREAMING", static_cast<HRESULT>(0xC00D3704)};
const FailureCode kNoSamplesProcessed = {"MF_E_SINK_NO_SAMPLES_PROCESSED", static_cast<HRESULT>(0xC00D4A44)};
const FailureCode kCodecNotFound = {"MF_E_TOPO_CODEC_NOT_FOUND", static_cast<HRESULT>(0xC00D5212)};
const FailureCode kChangedMode = {"RPC_E_CHANGED_MODE", static_cast<HRESULT>(0x80010106)};
const FailureCode kFileNotFound = {"ERROR_FILE_NOT_FOUND", Win32(2)};
const FailureCode kPathNotFound = {"ERROR_PATH_NOT_FOUND", Win32(3)};
const FailureCode kErrorAccessDenied = {"ERROR_ACCESS_DENIED", Win32(5)};
const FailureCode kNotEnoughMemory = {"ERROR_NOT_ENOUGH_MEMORY", Win32(8)};
const FailureCode kSharingViolation = {"ERROR_SHARING_VIOLATION", Win32(32)};
const FailureCode kLockViolation = {"ERROR_LOCK_VIOLATION", Win32(33)};
const FailureCode kHandleEof = {"ERROR_HANDLE_EOF", Win32(38)};
const FailureCode kFileExists = {"ERROR_FILE_EXISTS", Win32(80)};
const FailureCode kInvalidParameter = {"ERROR_INVALID_PARAMETER", Win32(87)};
const FailureCode kDiskFull = {"ERROR_DISK_FULL", Win32(112)};
const FailureCode kModNotFound = {"ERROR_MOD_NOT_FOUND", Win32(126)};
const FailureCode kProcNotFound = {"ERROR_PROC_NOT_FOUND", Win32(127)};
const FailureCode kNegativeSeek = {"ERROR_NEGATIVE_SEEK", Win32(131)};
const FailureCode kBadExeFormat = {"ERROR_BAD_EXE_FORMAT", Win32(193)};
const FailureCode kOperationAborted = {"ERROR_OPERATION_ABORTED", Win32(995)};
const FailureCode kUserMappedFile = {"ERROR_USER_MAPPED_FILE", Win32(1224)};

#define LEARN "https://learn.microsoft.com/en-us/windows/win32/"

// E_FAIL and E_OUTOFMEMORY stand wherever a page says that the call returns
// "an HRESULT error code" without a list, or a list that is not exhaustive.
const std::vector<DocumentedFailures> kTable = {
    // The worker's thread, the loads of Media Foundation's modules, and COM's
    // start-up.
    {"CreateThread", {kNotEnoughMemory}, LEARN "api/processthreadsapi/nf-processthreadsapi-createthread"},
    {"LoadLibraryExW",
     {kModNotFound, kBadExeFormat, kNotEnoughMemory, kInvalidParameter},
     LEARN "api/libloaderapi/nf-libloaderapi-loadlibraryexw (ERROR_INVALID_PARAMETER: "
           "LOAD_LIBRARY_SEARCH_SYSTEM32 where KB2533623 is missing)"},
    {"GetProcAddress", {kProcNotFound}, LEARN "api/libloaderapi/nf-libloaderapi-getprocaddress"},
    {"CoInitializeEx",
     {kInvalidArg, kOutOfMemory, kUnexpected, kChangedMode},
     LEARN "api/combaseapi/nf-combaseapi-coinitializeex"},
    {"MFStartup", {kBadStartupVersion, kDisabledInSafeMode, kNotImpl}, LEARN "api/mfapi/nf-mfapi-mfstartup"},
    {"MFShutdown", {kFail}, LEARN "api/mfapi/nf-mfapi-mfshutdown"},
    // The duplication source.
    {"CreateDXGIFactory1", {kFail, kOutOfMemory}, LEARN "api/dxgi/nf-dxgi-createdxgifactory1"},
    {"EnumAdapters1", {kNotFound, kInvalidCall}, LEARN "api/dxgi/nf-dxgi-idxgifactory1-enumadapters1"},
    {"D3D11CreateDevice",
     {kFail, kInvalidArg, kOutOfMemory, kUnsupported, kSdkComponentMissing},
     LEARN "api/d3d11/nf-d3d11-d3d11createdevice"},
    {"EnumOutputs", {kNotFound, kFail}, LEARN "api/dxgi/nf-dxgi-idxgiadapter-enumoutputs"},
    {"QueryInterface(IDXGIOutput1)", {kNoInterface}, LEARN "api/unknwn/nf-unknwn-iunknown-queryinterface(refiid_void)"},
    {"DuplicateOutput",
     {kInvalidArg, kAccessDenied, kUnsupported, kNotAvailable, kSessionDisconnected, kNotImpl},
     LEARN "api/dxgi1_2/nf-dxgi1_2-idxgioutput1-duplicateoutput"},
    {"CreateTexture2D",
     {kFail, kInvalidArg, kOutOfMemory, kDeviceRemoved},
     LEARN "api/d3d11/nf-d3d11-id3d11device-createtexture2d"},
    {"AcquireNextFrame",
     {kAccessLost, kWaitTimeout, kInvalidCall, kInvalidArg, kDeviceRemoved},
     LEARN "api/dxgi1_2/nf-dxgi1_2-idxgioutputduplication-acquirenextframe (DEVICE_REMOVED: \"other error codes "
           "in DXGI_ERROR\")"},
    {"ReleaseFrame", {kAccessLost, kInvalidCall}, LEARN "api/dxgi1_2/nf-dxgi1_2-idxgioutputduplication-releaseframe"},
    {"QueryInterface(ID3D11Texture2D)",
     {kNoInterface},
     LEARN "api/unknwn/nf-unknwn-iunknown-queryinterface(refiid_void)"},
    // Map is called without D3D11_MAP_FLAG_DO_NOT_WAIT, so never answers
    // DXGI_ERROR_WAS_STILL_DRAWING.
    {"Map", {kDeviceRemoved, kInvalidArg, kOutOfMemory, kFail}, LEARN "api/d3d11/nf-d3d11-id3d11devicecontext-map"},
    // The sink writer's set-up.
    {"MFCreateAttributes", {kOutOfMemory, kFail}, LEARN "api/mfapi/nf-mfapi-mfcreateattributes"},
    {"MFCreateSinkWriterFromURL",
     {kAccessDenied, kSharingViolation, kPathNotFound, kDiskFull, kOutOfMemory, kFail},
     LEARN "api/mfreadwrite/nf-mfreadwrite-mfcreatesinkwriterfromurl (the file's errors as HRESULTs: "
           "api/mfapi/nf-mfapi-mfcreatefile)"},
    {"MFCreateMediaType", {kOutOfMemory, kFail}, LEARN "api/mfapi/nf-mfapi-mfcreatemediatype"},
    {"AddStream",
     {kInvalidMediaType, kInvalidRequest, kInvalidArg, kOutOfMemory, kFail},
     LEARN "api/mfreadwrite/nf-mfreadwrite-imfsinkwriter-addstream"},
    {"SetInputMediaType",
     {kInvalidMediaType, kCodecNotFound, kInvalidStreamNumber, kOutOfMemory},
     LEARN "api/mfreadwrite/nf-mfreadwrite-imfsinkwriter-setinputmediatype"},
    {"BeginWriting",
     {kInvalidRequest, kHwMftFailedStart, kOutOfMemory, kFail},
     LEARN "api/mfreadwrite/nf-mfreadwrite-imfsinkwriter-beginwriting"},
    // The pictures and the samples.
    {"MFCreateMemoryBuffer", {kOutOfMemory, kFail}, LEARN "api/mfapi/nf-mfapi-mfcreatememorybuffer"},
    {"Lock", {kD3dInvalidCall, kInvalidRequest, kFail}, LEARN "api/mfobjects/nf-mfobjects-imfmediabuffer-lock"},
    {"Unlock", {kD3dInvalidCall}, LEARN "api/mfobjects/nf-mfobjects-imfmediabuffer-unlock"},
    {"MFCreateSample", {kOutOfMemory, kFail}, LEARN "api/mfapi/nf-mfapi-mfcreatesample"},
    {"WriteSample",
     {kInvalidRequest, kHwMftFailedStart, kDiskFull, kUnexpected, kOutOfMemory, kFail},
     LEARN "api/mfreadwrite/nf-mfreadwrite-imfsinkwriter-writesample"},
    {"Finalize",
     {kInvalidRequest, kNoSamplesProcessed, kDiskFull, kUnexpected, kOutOfMemory, kFail},
     LEARN "api/mfreadwrite/nf-mfreadwrite-imfsinkwriter-finalize"},
    // The file: its name claimed at Start, and the finaliser's calls after Stop.
    {"CreateFileW",
     {kErrorAccessDenied, kSharingViolation, kFileNotFound, kPathNotFound, kFileExists, kDiskFull},
     LEARN "api/fileapi/nf-fileapi-createfilew"},
    // The file is opened again as CreateFileW opens one, with its failures.
    {"ReOpenFile",
     {kErrorAccessDenied, kSharingViolation, kFileNotFound, kPathNotFound},
     LEARN "api/winbase/nf-winbase-reopenfile"},
    {"GetFileAttributesW",
     {kFileNotFound, kPathNotFound, kErrorAccessDenied},
     LEARN "api/fileapi/nf-fileapi-getfileattributesw"},
    {"GetFileSizeEx", {kErrorAccessDenied, kNotEnoughMemory}, LEARN "api/fileapi/nf-fileapi-getfilesizeex"},
    {"ReadFile",
     {kHandleEof, kLockViolation, kNotEnoughMemory, kOperationAborted},
     LEARN "api/fileapi/nf-fileapi-readfile"},
    {"WriteFile",
     {kDiskFull, kLockViolation, kNotEnoughMemory, kOperationAborted},
     LEARN "api/fileapi/nf-fileapi-writefile"},
    {"FlushFileBuffers", {kDiskFull, kErrorAccessDenied}, LEARN "api/fileapi/nf-fileapi-flushfilebuffers"},
    {"SetFilePointerEx", {kNegativeSeek, kInvalidParameter}, LEARN "api/fileapi/nf-fileapi-setfilepointerex"},
    {"SetEndOfFile", {kUserMappedFile, kDiskFull, kErrorAccessDenied}, LEARN "api/fileapi/nf-fileapi-setendoffile"},
    {"DeleteFileW", {kFileNotFound, kErrorAccessDenied}, LEARN "api/fileapi/nf-fileapi-deletefilew"},
};

}  // namespace

const std::vector<DocumentedFailures>& FailureTable() { return kTable; }

const DocumentedFailures* FailuresOf(const std::string& call) {
    for (const DocumentedFailures& row : kTable)
        if (call == row.call) return &row;
    return nullptr;
}

std::string CodeName(HRESULT code) {
    for (const DocumentedFailures& row : kTable)
        for (const FailureCode& known : row.codes)
            if (known.value == code) return known.name;
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(code));
    return text;
}

}  // namespace faults
