#include "av_status.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace compat {
namespace ffmpeg {

int32_t StatusFromErrno(int error) {
    switch (error) {
        case 0: return kOk;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY: return kAccessDenied;
        case ENOENT:
        case ENOTDIR: return kPathNotFound;
        case ENOSPC:
        case EDQUOT: return kDiskFull;
        case EFBIG: return kFileTooLarge;
        case ENAMETOOLONG: return kNameTooLong;
        case ENOMEM: return kOutOfMemory;
        case EIO: return kWriteFault;
        default: return kFail;
    }
}

int32_t StatusFromAvError(int error) {
    if (error >= 0) return kOk;
    if (error == AVERROR(ENOMEM)) return kOutOfMemory;
    if (error == AVERROR(EINVAL)) return kInvalidArg;
    if (error > -4096) return StatusFromErrno(-error);  // AVERROR(errno) is -errno
    return kFail;
}

int ErrnoFromStatus(int32_t status) {
    switch (status) {
        case kAccessDenied: return EACCES;
        case kPathNotFound:
        case kFileNotFound: return ENOENT;
        case kDiskFull: return ENOSPC;
        case kFileTooLarge: return EFBIG;
        case kNameTooLong: return ENAMETOOLONG;
        case kOutOfMemory: return ENOMEM;
        default: return EIO;
    }
}

}  // namespace ffmpeg
}  // namespace compat
