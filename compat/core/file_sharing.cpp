// The share modes of open files, as Windows checks them at every open: a
// handle that holds read, write or delete access keeps others from opening
// the file in a way its share mode does not allow, and an open whose share
// mode does not allow an access that an open handle holds fails. Both fail
// with ERROR_SHARING_VIOLATION. A handle without any of the three accesses
// takes no part.
//
// The state lives in the file itself, so that it holds between processes too:
// each handle takes a shared open-file-description lock on one byte, far past
// any data, for each access it holds and for each sharing it denies. An open
// looks for such locks of other handles with F_OFD_GETLK. An exclusive flock
// on the new handle's own description makes the look and the taking one step.
#include <windows.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core_internal.h"

namespace compat {
namespace detail {
namespace {

// Bytes of the lock area: the accesses held, then the sharing denied.
constexpr off_t kShareArea = 0x7fffffffffff0000;
enum ShareByte { kHoldsRead, kHoldsWrite, kHoldsDelete, kDeniesRead, kDeniesWrite, kDeniesDelete, kShareBytes };

struct Access {
    bool read, write, remove;
};

Access AccessOf(DWORD desired) {
    return {(desired & (GENERIC_READ | GENERIC_ALL)) != 0, (desired & (GENERIC_WRITE | GENERIC_ALL)) != 0,
            (desired & (DELETE | GENERIC_ALL)) != 0};
}

struct flock ByteOf(int byte, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = kShareArea + byte;
    range.l_len = 1;
    return range;
}

// Whether a handle of another description holds the byte. A file system
// without such locks holds none.
bool HeldByOthers(int fd, int byte) {
    struct flock range = ByteOf(byte, F_WRLCK);
    return fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

// The conflicts of an open with this access and share mode, against the
// handles open now.
bool Conflicts(int fd, Access access, DWORD share) {
    return (access.read && HeldByOthers(fd, kDeniesRead)) || (access.write && HeldByOthers(fd, kDeniesWrite)) ||
           (access.remove && HeldByOthers(fd, kDeniesDelete)) ||
           (!(share & FILE_SHARE_READ) && HeldByOthers(fd, kHoldsRead)) ||
           (!(share & FILE_SHARE_WRITE) && HeldByOthers(fd, kHoldsWrite)) ||
           (!(share & FILE_SHARE_DELETE) && HeldByOthers(fd, kHoldsDelete));
}

// Makes the look and the taking of the locks one step against other opens:
// two opens at once that exclude each other do not both pass. A file whose
// flock another program holds for long is taken without the gate.
class Gate {
public:
    explicit Gate(int fd) : fd_(fd) {
        for (int tries = 0; tries < 2000; ++tries) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~Gate() {
        if (held_) flock(fd_, LOCK_UN);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

private:
    int fd_;
    bool held_ = false;
};

// A description of the file of fd of its own, readable, for the locks.
int OpenHolder(int fd) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

}  // namespace

DWORD ShareOpenFile(int fd, DWORD desiredAccess, DWORD shareMode, int* holder) {
    *holder = -1;
    Access access = AccessOf(desiredAccess);
    if (!access.read && !access.write && !access.remove) return ERROR_SUCCESS;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return ERROR_SUCCESS;  // only files are shared
    int locks = OpenHolder(fd);
    if (locks < 0) return ERROR_SUCCESS;  // a file that cannot be read holds no share state
    {
        Gate gate(locks);
        if (Conflicts(locks, access, shareMode)) {
            close(locks);
            return ERROR_SHARING_VIOLATION;
        }
        const bool taken[kShareBytes] = {access.read,
                                         access.write,
                                         access.remove,
                                         !(shareMode & FILE_SHARE_READ),
                                         !(shareMode & FILE_SHARE_WRITE),
                                         !(shareMode & FILE_SHARE_DELETE)};
        for (int byte = 0; byte < kShareBytes; ++byte) {
            struct flock range = ByteOf(byte, F_RDLCK);
            if (taken[byte]) fcntl(locks, F_OFD_SETLK, &range);
        }
    }
    *holder = locks;
    return ERROR_SUCCESS;
}

DWORD CheckDeleteSharing(const std::string& path) {
    // The entry itself: a link is removed or moved without its target.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return ERROR_SUCCESS;
    struct stat info {};
    bool denied = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && HeldByOthers(fd, kDeniesDelete);
    close(fd);
    return denied ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

}  // namespace detail
}  // namespace compat
