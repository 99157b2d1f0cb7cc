// The file that libavformat writes the container into: an AVIOContext on a
// descriptor of the writer's own, whose writes give the system's errors and
// the faults a test asks for (MuxerWrite in compat/faults.h).
#pragma once

#include <cstdint>

struct AVIOContext;

namespace compat {
namespace ffmpeg {

// A context that writes to the open descriptor `fd`, which stays the
// caller's.
int32_t OpenFileOutput(int fd, AVIOContext** context);
// Writes what the context holds and frees it; the descriptor stays open.
int32_t CloseFileOutput(AVIOContext** context);

}  // namespace ffmpeg
}  // namespace compat
