// Status codes of the FFmpeg writer, equal to the Windows codes that they
// become, and the mapping of system and FFmpeg errors onto them.
#pragma once

#include <cstdint>

namespace compat {
namespace ffmpeg {

enum : int32_t {
    kOk = 0,
    kFail = static_cast<int32_t>(0x80004005),              // E_FAIL
    kAccessDenied = static_cast<int32_t>(0x80070005),      // E_ACCESSDENIED
    kPathNotFound = static_cast<int32_t>(0x80070003),      // ERROR_PATH_NOT_FOUND
    kFileNotFound = static_cast<int32_t>(0x80070002),      // ERROR_FILE_NOT_FOUND
    kDiskFull = static_cast<int32_t>(0x80070070),          // ERROR_DISK_FULL
    kNameTooLong = static_cast<int32_t>(0x800700CE),       // ERROR_FILENAME_EXCED_RANGE
    kFileTooLarge = static_cast<int32_t>(0x800700DF),      // ERROR_FILE_TOO_LARGE
    kWriteFault = static_cast<int32_t>(0x8007001D),        // ERROR_WRITE_FAULT
    kOutOfMemory = static_cast<int32_t>(0x8007000E),       // E_OUTOFMEMORY
    kInvalidArg = static_cast<int32_t>(0x80070057),        // E_INVALIDARG
    kInvalidRequest = static_cast<int32_t>(0xC00D36B2),    // MF_E_INVALIDREQUEST
    kInvalidStream = static_cast<int32_t>(0xC00D36B3),     // MF_E_INVALIDSTREAMNUMBER
    kInvalidMediaType = static_cast<int32_t>(0xC00D36B4),  // MF_E_INVALIDMEDIATYPE
    kUnsupportedFile = static_cast<int32_t>(0xC00D36C4),   // MF_E_UNSUPPORTED_BYTESTREAM_TYPE
    kCodecNotFound = static_cast<int32_t>(0xC00D5212),     // MF_E_TOPO_CODEC_NOT_FOUND
};

// A system error number as the Windows code of the same meaning.
int32_t StatusFromErrno(int error);
// An FFmpeg error (AVERROR(...)) as a Windows code.
int32_t StatusFromAvError(int error);
// The system error number that a Windows code of a file's write stands for
// (EIO for a code with none).
int ErrnoFromStatus(int32_t status);

}  // namespace ffmpeg
}  // namespace compat
