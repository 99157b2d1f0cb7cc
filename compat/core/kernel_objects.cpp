// Kernel objects behind handles: threads (POSIX threads on stacks sized as
// Windows sizes them) and events, the waits on them, and the thread-local last
// error.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core_internal.h"
#include "compat/file_handles.h"
#include "compat/text.h"

namespace compat {
namespace detail {
namespace {

struct KernelObject {
    enum class Kind { Thread, Event, File };
    explicit KernelObject(Kind k) : kind(k) {}
    virtual ~KernelObject() = default;
    const Kind kind;
    bool signaled = false;    // guarded by GlobalMutex
    bool manualReset = true;  // auto-reset events consume the signal of a wait
};

struct ThreadObject : KernelObject {
    ThreadObject() : KernelObject(Kind::Thread) {}
    DWORD id = 0;
    DWORD exitCode = STILL_ACTIVE;  // guarded by GlobalMutex
    // Another thread has waited for this one to end (guarded by GlobalMutex),
    // and what the thread asked to run then (WithdrawWhenAwaited).
    bool awaited = false;
    std::function<void()> withdraw;
};

struct EventObject : KernelObject {
    EventObject() : KernelObject(Kind::Event) {}
};

// An open file; the descriptor closes with the last handle, and with it the
// description that holds the handle's share state (ShareOpenFile), if any.
// A file that is not used for overlapped I/O is always signalled, as on
// Windows.
struct FileObject : KernelObject {
    FileObject(int descriptor, int shareHolder) : KernelObject(Kind::File), fd(descriptor), holder(shareHolder) {
        signaled = true;
    }
    ~FileObject() override {
        close(fd);
        if (holder >= 0) close(holder);
    }
    const int fd;
    const int holder;
};

// Handle values are never reused, so a stale handle fails instead of naming a
// newer object.
class HandleTable {
public:
    HANDLE Insert(std::shared_ptr<KernelObject> object) {
        next_ += 4;
        auto handle = reinterpret_cast<HANDLE>(next_);
        objects_.emplace(next_, std::move(object));
        return handle;
    }
    std::shared_ptr<KernelObject> Find(HANDLE handle) const {
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second;
    }
    std::shared_ptr<KernelObject> Remove(HANDLE handle) {
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects_.end()) return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    uintptr_t next_ = 0x1000;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects_;
};

HandleTable& Handles() {
    static auto* table = new HandleTable();  // lives until the process ends
    return *table;
}

thread_local DWORD t_lastError = 0;
thread_local DWORD t_threadId = 0;
thread_local std::weak_ptr<ThreadObject> t_self;  // threads of CreateThread
std::atomic<DWORD> g_nextThreadId{0x100};

// Checks whether a wait is satisfied and, if so, takes the signal of auto-reset
// objects. Returns the index that satisfied it, or -1.
int TryAcquire(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll) {
    if (objects.empty()) return -1;
    if (waitAll) {
        for (const auto& object : objects) {
            if (!object->signaled) return -1;
        }
        for (const auto& object : objects) {
            if (!object->manualReset) object->signaled = false;
        }
        return 0;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->signaled) {
            if (!objects[i]->manualReset) objects[i]->signaled = false;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Runs on the new thread: the routine, then the release of its user32 state,
// then the signal, so a waiter never sees the thread done with work pending.
void RunThread(std::shared_ptr<ThreadObject> self, LPTHREAD_START_ROUTINE routine, LPVOID parameter) {
    SetCurrentThreadIdForNewThread(self->id);
    t_self = self;
    DWORD code = routine(parameter);
    ReleaseThreadUserState();
    {
        Lock lock(GlobalMutex());
        self->exitCode = code;
        self->signaled = true;
        self->withdraw = nullptr;
        WakeObjectWaiters();
    }
}

// A thread's stack as Windows sizes it: without
// STACK_SIZE_PARAM_IS_A_RESERVATION the size is what is committed at first,
// and the stack reserves the executable's default (2 MB, as Velbrook.exe is
// linked) or that size rounded up to a whole MB where it is larger; with it,
// the size is the reservation, rounded up to the 64 KB allocation
// granularity. A thread that needs more overflows here as it would there.
constexpr SIZE_T kDefaultStackReserve = SIZE_T(2) << 20;

SIZE_T StackReserve(SIZE_T size, DWORD flags) {
    auto roundUp = [](SIZE_T n, SIZE_T unit) { return (n + unit - 1) / unit * unit; };
    SIZE_T reserve = (flags & STACK_SIZE_PARAM_IS_A_RESERVATION) != 0 && size != 0
                         ? roundUp(size, SIZE_T(64) << 10)
                         : std::max(kDefaultStackReserve, roundUp(size, SIZE_T(1) << 20));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Instrumented code takes several times the stack, and the sanitizers'
    // own thread state (some 900 KB) is laid on it.
    reserve = 4 * reserve + (SIZE_T(1) << 20);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    reserve = 4 * reserve + (SIZE_T(1) << 20);
#endif
#endif
    return std::max<SIZE_T>(reserve, PTHREAD_STACK_MIN);
}

// Each thread runs on a stack of its own mapping, of exactly that size with a
// guard page below it (the C library would reuse a larger cached stack). The
// thread is detached; once it has ended and the system no longer lists it
// (its last write to the stack, the kernel's clearing of its id, is then
// done), the next CreateThread unmaps its stack. An id the system gives to
// a new thread only keeps the old stack a while longer.
struct ThreadStack {
    pid_t tid = 0;
    void* mapping = nullptr;
    size_t length = 0;
};

std::vector<ThreadStack>& EndedThreads() {
    static auto* ended = new std::vector<ThreadStack>();
    return *ended;
}

bool Gone(pid_t tid) { return syscall(SYS_tgkill, getpid(), tid, 0) != 0 && errno == ESRCH; }

void ReapEndedThreads() {
    std::vector<ThreadStack> gone;
    {
        Lock lock(GlobalMutex());
        std::vector<ThreadStack>& ended = EndedThreads();
        auto left = std::partition(ended.begin(), ended.end(), [](const ThreadStack& t) { return !Gone(t.tid); });
        gone.assign(left, ended.end());
        ended.erase(left, ended.end());
    }
    for (ThreadStack& t : gone) munmap(t.mapping, t.length);
}

struct ThreadStart {
    std::shared_ptr<ThreadObject> self;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    ThreadStack stack;
};

void* StartThread(void* start) {
    std::unique_ptr<ThreadStart> s(static_cast<ThreadStart*>(start));
    s->stack.tid = static_cast<pid_t>(syscall(SYS_gettid));
    RunThread(std::move(s->self), s->routine, s->parameter);
    Lock lock(GlobalMutex());
    EndedThreads().push_back(s->stack);
    return nullptr;
}

}  // namespace

std::mutex& GlobalMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::condition_variable& GlobalChanged() {
    static auto* changed = new std::condition_variable();
    return *changed;
}

SteadyClock::time_point DeadlineAfter(DWORD milliseconds) { return TimeoutEnd(milliseconds); }

DWORD NewThreadId() { return g_nextThreadId.fetch_add(4); }

void SetCurrentThreadIdForNewThread(DWORD id) { t_threadId = id; }

DWORD WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, const InputCheck& input,
                     const Block& block) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr) || (count == 0 && !input)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Lock lock(GlobalMutex());
    std::vector<std::shared_ptr<KernelObject>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto object = Handles().Find(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    if (milliseconds != 0) {
        // Waiting for a thread to end says the thread is wanted gone: what it
        // asked to withdraw then runs, once, outside the lock.
        std::vector<std::function<void()>> withdrawals;
        for (const auto& object : objects) {
            if (object->kind != KernelObject::Kind::Thread) continue;
            auto* thread = static_cast<ThreadObject*>(object.get());
            if (thread->awaited) continue;
            thread->awaited = true;
            if (thread->withdraw) withdrawals.push_back(thread->withdraw);
        }
        if (!withdrawals.empty()) {
            lock.unlock();
            for (auto& withdraw : withdrawals) withdraw();
            lock.lock();
        }
    }
    const auto deadline = DeadlineAfter(milliseconds);
    for (;;) {
        int index = TryAcquire(objects, waitAll != FALSE);
        if (index >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
        auto wakeAt = deadline;
        if (input && input(&wakeAt)) return WAIT_OBJECT_0 + count;
        if (milliseconds == 0 || SteadyClock::now() >= deadline) return WAIT_TIMEOUT;
        if (block) {
            block(lock, wakeAt);
        } else if (wakeAt == SteadyClock::time_point::max()) {
            GlobalChanged().wait(lock);
        } else {
            GlobalChanged().wait_until(lock, wakeAt);
        }
    }
}

}  // namespace detail

WithdrawWhenAwaited::WithdrawWhenAwaited(std::function<void()> withdraw) {
    std::shared_ptr<detail::ThreadObject> self = detail::t_self.lock();
    if (!self) return;
    bool awaited;
    {
        detail::Lock lock(detail::GlobalMutex());
        awaited = self->awaited;
        if (!awaited) self->withdraw = withdraw;
    }
    armed_ = !awaited;
    if (awaited) withdraw();
}

WithdrawWhenAwaited::~WithdrawWhenAwaited() {
    if (!armed_) return;
    std::shared_ptr<detail::ThreadObject> self = detail::t_self.lock();
    if (!self) return;
    detail::Lock lock(detail::GlobalMutex());
    self->withdraw = nullptr;
}

}  // namespace compat

using namespace compat::detail;

DWORD WINAPI GetLastError(void) { return t_lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

DWORD WINAPI GetCurrentThreadId(void) {
    if (t_threadId == 0) t_threadId = NewThreadId();
    return t_threadId;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr || (dwCreationFlags & CREATE_SUSPENDED) != 0) {
        // Suspended threads are not supported: nothing here resumes them.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    object->id = NewThreadId();
    HANDLE handle;
    {
        Lock lock(GlobalMutex());
        handle = Handles().Insert(object);
    }
    if (lpThreadId != nullptr) *lpThreadId = object->id;
    // The handle, not the caller, tracks the thread, so a thread nobody
    // waits for leaks nothing.
    // A forked child has none of those threads: it forgets their stacks.
    static const bool forgetInChild = pthread_atfork(nullptr, nullptr, [] { EndedThreads().clear(); }) == 0;
    (void)forgetInChild;
    ReapEndedThreads();
    const size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = StackReserve(dwStackSize, dwCreationFlags);
    bool started = false;
    void* mapping = mmap(nullptr, size + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    pthread_attr_t attributes;
    if (mapping != MAP_FAILED && mprotect(mapping, guard, PROT_NONE) == 0 && pthread_attr_init(&attributes) == 0) {
        auto* start = new ThreadStart{object, lpStartAddress, lpParameter, ThreadStack{{}, mapping, size + guard}};
        pthread_t thread;
        started = pthread_attr_setstack(&attributes, static_cast<char*>(mapping) + guard, size) == 0 &&
                  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                  pthread_create(&thread, &attributes, StartThread, start) == 0;
        if (!started) delete start;
        pthread_attr_destroy(&attributes);
    }
    if (!started && mapping != MAP_FAILED) munmap(mapping, size + guard);
    if (!started) {
        Lock lock(GlobalMutex());
        Handles().Remove(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return handle;
}

DWORD WINAPI GetThreadId(HANDLE Thread) {
    Lock lock(GlobalMutex());
    auto object = Handles().Find(Thread);
    if (!object || object->kind != KernelObject::Kind::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<ThreadObject*>(object.get())->id;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    Lock lock(GlobalMutex());
    auto object = Handles().Find(hThread);
    if (!object || object->kind != KernelObject::Kind::Thread || lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = static_cast<ThreadObject*>(object.get())->exitCode;
    return TRUE;
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    if (lpName != nullptr) {
        // Named events would be shared between processes; nothing here needs that.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto object = std::make_shared<EventObject>();
    object->manualReset = bManualReset != FALSE;
    object->signaled = bInitialState != FALSE;
    Lock lock(GlobalMutex());
    return Handles().Insert(object);
}

static BOOL SetEventState(HANDLE hEvent, bool signaled) {
    Lock lock(GlobalMutex());
    auto object = Handles().Find(hEvent);
    if (!object || object->kind != KernelObject::Kind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->signaled = signaled;
    if (signaled) WakeObjectWaiters();
    return TRUE;
}

BOOL WINAPI SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }

BOOL WINAPI ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForObjects(1, &hHandle, FALSE, dwMilliseconds, nullptr);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return WaitForObjects(nCount, lpHandles, bWaitAll, dwMilliseconds, nullptr);
}

// A descriptor that was opened for a handle becomes one once the share modes
// of the file's other handles allow it; else it is closed and the open fails
// with ERROR_SHARING_VIOLATION, as on Windows.
static HANDLE InsertSharedFile(int fd, DWORD desiredAccess, DWORD shareMode) {
    int holder = -1;
    DWORD error = compat::detail::ShareOpenFile(fd, desiredAccess, shareMode, &holder);
    if (error != ERROR_SUCCESS) {
        close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    Lock lock(GlobalMutex());
    return Handles().Insert(std::make_shared<FileObject>(fd, holder));
}

static int OpenFlagsFor(DWORD desiredAccess) {
    bool read = (desiredAccess & (GENERIC_READ | GENERIC_ALL)) != 0;
    bool write = (desiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    return O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
}

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD, HANDLE) {
    if (lpFileName == nullptr || lpFileName[0] == L'\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (compat::detail::Win32FaultInjected("CreateFileW")) return INVALID_HANDLE_VALUE;
    int flags = OpenFlagsFor(dwDesiredAccess);
    bool truncate = false;
    switch (dwCreationDisposition) {
        // O_EXCL also refuses a symbolic link of that name, dangling or not:
        // the new file is always a new entry of the folder itself.
        case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        // Truncated only once the file's sharing allows the write.
        case CREATE_ALWAYS:
            flags |= O_CREAT;
            truncate = true;
            break;
        case OPEN_EXISTING:
            // Without read, write or delete access the handle reads only what
            // the file system says of the file, whatever its permissions.
            if ((dwDesiredAccess & (GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | DELETE)) == 0)
                flags = O_PATH | O_CLOEXEC;
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    if (compat::IsPathTooLong(lpFileName)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = compat::ToFileSystemPath(lpFileName);
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        DWORD error = ErrorFromErrno(errno);
        // Windows tells a missing folder from a missing file.
        size_t slash = path.rfind('/');
        struct stat folder {};
        if (errno == ENOENT && slash != std::string::npos && slash > 0 &&
            stat(path.substr(0, slash).c_str(), &folder) != 0) {
            error = ERROR_PATH_NOT_FOUND;
        }
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);  // a folder is no file, as Windows answers
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = InsertSharedFile(fd, dwDesiredAccess, dwShareMode);
    if (file != INVALID_HANDLE_VALUE && truncate && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
        DWORD error = ErrorFromErrno(errno);
        CloseHandle(file);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

HANDLE WINAPI ReOpenFile(HANDLE hOriginalFile, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD) {
    std::shared_ptr<KernelObject> object;
    {
        Lock lock(GlobalMutex());
        object = Handles().Find(hOriginalFile);
    }
    if (!object || object->kind != KernelObject::Kind::File) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    const int original = static_cast<FileObject&>(*object).fd;
    // The same file, whatever its name has become since; a file deleted
    // meanwhile is pending deletion, which Windows no longer opens.
    struct stat info {};
    if (fstat(original, &info) != 0 || info.st_nlink == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::string self = "/proc/self/fd/" + std::to_string(original);
    int fd = open(self.c_str(), OpenFlagsFor(dwDesiredAccess));
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    return InsertSharedFile(fd, dwDesiredAccess, dwShareMode);
}

namespace compat {
namespace detail {

bool UseFile(HANDLE handle, const std::function<void(int fd)>& use) {
    std::shared_ptr<KernelObject> object;
    {
        Lock lock(GlobalMutex());
        object = Handles().Find(handle);
    }
    if (!object || object->kind != KernelObject::Kind::File) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    use(static_cast<FileObject&>(*object).fd);
    return true;
}

}  // namespace detail

int FileDescriptor(HANDLE file) {
    int fd = -1;
    detail::UseFile(file, [&](int opened) { fd = opened; });
    return fd;
}
}  // namespace compat

BOOL WINAPI CloseHandle(HANDLE hObject) {
    std::shared_ptr<KernelObject> object;
    {
        Lock lock(GlobalMutex());
        object = Handles().Remove(hObject);
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;  // the object goes when its thread, if any, has ended too
}
