// The finaliser on any input, through the stand-in's file calls on a
// temporary file: the input is written to the file, finalised, read back and
// judged. A file left alone must be unchanged to the byte; a finished one must
// be the input with at most one header rewritten and an index appended, and
// a standard MP4 whose tables lie inside it. A violation aborts, so that
// libFuzzer keeps the input; `finaliser_fuzz FILE...` replays inputs.
//
// An input that ends in "FAULT" and three bytes C, N and E is a file and a
// fault: the N-th call of the C-th file call of enum Call fails with the E-th
// error of kErrors (the calls are wrapped at link time, see CMakeLists.txt).
// A file whose finalisation fails must be as it was, as for one left alone.
//
// The checker here reads the result on its own, without the project's box
// readers, so that the two cannot share a mistake.
#include <windows.h>

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/mp4_finalizer.h"
#include "compat/text.h"

namespace {

std::string g_path;
std::wstring g_widePath;

// The failures of the file calls that Windows documents and a disk gives.
const DWORD kErrors[] = {ERROR_DISK_FULL, ERROR_WRITE_FAULT, ERROR_ACCESS_DENIED};
constexpr char kFaultMark[] = "FAULT";
constexpr size_t kFaultTrailer = sizeof kFaultMark - 1 + 3;
enum Call { kCreateFile, kReadFile, kWriteFile, kFlushFileBuffers, kSetEndOfFile, kSetFilePointerEx, kGetFileSizeEx };
constexpr unsigned kCalls = kGetFileSizeEx + 1;

unsigned g_calls[kCalls];  // the calls of each kind made in this input
unsigned g_failingKind;
unsigned g_failingCall;  // its number among them, from 1; 0 for none
DWORD g_error;

// Whether this call is the one that fails; if so its error is set.
bool Fails(Call call) {
    if (++g_calls[call] != g_failingCall || call != g_failingKind) return false;
    SetLastError(g_error);
    return true;
}

[[noreturn]] void Violation(const char* what, uint64_t a = 0, uint64_t b = 0) {
    std::fprintf(stderr, "finaliser_fuzz: %s (%llu, %llu)\n", what, static_cast<unsigned long long>(a),
                 static_cast<unsigned long long>(b));
    std::fflush(stderr);
    abort();
}

void Require(bool condition, const char* what, uint64_t a = 0, uint64_t b = 0) {
    if (!condition) Violation(what, a, b);
}

uint32_t Load32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Load64(const uint8_t* p) { return uint64_t(Load32(p)) << 32 | Load32(p + 4); }

constexpr uint32_t Type(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint8_t(name[3]);
}

struct Box {
    uint32_t type;
    uint64_t begin;  // of the header, in the whole result
    uint64_t body;   // where the body begins
    uint64_t end;
};

// The boxes that tile [begin, end) exactly; size 0 only at the top level.
std::vector<Box> Children(const std::vector<uint8_t>& file, uint64_t begin, uint64_t end, bool top) {
    std::vector<Box> boxes;
    for (uint64_t at = begin; at < end;) {
        Require(end - at >= 8, "a box header cut short", at, end);
        uint64_t size = Load32(&file[at]);
        uint64_t header = 8;
        if (size == 1) {
            Require(end - at >= 16, "a 64-bit box header cut short", at, end);
            size = Load64(&file[at + 8]);
            header = 16;
        } else if (size == 0) {
            Require(top, "a box of size 0 inside a container", at);
            size = end - at;
        }
        Require(size >= header && size <= end - at, "a box that does not fit its parent", at, size);
        boxes.push_back({Load32(&file[at + 4]), at, at + header, at + size});
        at += size;
    }
    return boxes;
}

const Box& One(const std::vector<Box>& boxes, uint32_t type, const char* what) {
    const Box* found = nullptr;
    for (const Box& box : boxes) {
        if (box.type != type) continue;
        Require(found == nullptr, what, box.begin);
        found = &box;
    }
    Require(found != nullptr, what);
    return *found;
}

const Box* Optional(const std::vector<Box>& boxes, uint32_t type) {
    for (const Box& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

// A full box's fields, with every read inside its body.
struct Fields {
    const std::vector<uint8_t>& file;
    uint64_t at;
    uint64_t end;
    uint32_t U32() {
        Require(end - at >= 4, "a table shorter than it says", at, end);
        at += 4;
        return Load32(&file[at - 4]);
    }
    uint64_t U64() {
        Require(end - at >= 8, "a table shorter than it says", at, end);
        at += 8;
        return Load64(&file[at - 8]);
    }
    uint64_t Sized(bool wide) { return wide ? U64() : U32(); }
    // An entry count whose entries fit what is left.
    uint32_t Count(uint64_t entryBytes) {
        uint32_t count = U32();
        Require(count <= (end - at) / entryBytes, "an entry count beyond its table", count, end - at);
        return count;
    }
};

Fields Open(const std::vector<uint8_t>& file, const Box& box) { return Fields{file, box.body, box.end}; }

// The duration of mvhd, tkhd (with 4 reserved bytes before it) or mdhd, and
// the timescale of mvhd or mdhd.
uint64_t Duration(const std::vector<uint8_t>& file, const Box& box, bool reserved = false,
                  uint32_t* timescale = nullptr) {
    Fields times = Open(file, box);
    bool wide = (times.U32() >> 24) == 1;
    times.Sized(wide);
    times.Sized(wide);
    uint32_t field = times.U32();
    if (timescale != nullptr) *timescale = field;
    if (reserved) times.U32();
    return times.Sized(wide);
}

// A standard MP4 of one track whose sample tables agree with each other and
// put every sample inside the payload of a top-level mdat.
void CheckStandard(const std::vector<uint8_t>& file) {
    std::vector<Box> top = Children(file, 0, file.size(), true);
    const Box& moov = One(top, Type("moov"), "not exactly one moov at the top");
    Require(moov.end == file.size(), "the moov is not the last box");
    std::vector<std::pair<uint64_t, uint64_t>> payloads;
    for (const Box& box : top)
        if (box.type == Type("mdat")) payloads.emplace_back(box.body, box.end);

    std::vector<Box> movie = Children(file, moov.body, moov.end, false);
    Require(Optional(movie, Type("mvex")) == nullptr, "an mvex in the standard file");
    const Box& mvhd = One(movie, Type("mvhd"), "not one mvhd");
    const Box& trakBox = One(movie, Type("trak"), "not one trak");
    std::vector<Box> trak = Children(file, trakBox.body, trakBox.end, false);
    const Box& tkhd = One(trak, Type("tkhd"), "not one tkhd");
    const Box& mdiaBox = One(trak, Type("mdia"), "not one mdia");
    std::vector<Box> mdia = Children(file, mdiaBox.body, mdiaBox.end, false);
    const Box& mdhd = One(mdia, Type("mdhd"), "not one mdhd");
    const Box& minfBox = One(mdia, Type("minf"), "not one minf");
    std::vector<Box> minf = Children(file, minfBox.body, minfBox.end, false);
    const Box& stblBox = One(minf, Type("stbl"), "not one stbl");
    std::vector<Box> stbl = Children(file, stblBox.body, stblBox.end, false);

    Fields stsd = Open(file, One(stbl, Type("stsd"), "not one stsd"));
    stsd.U32();
    uint32_t descriptions = stsd.U32();
    Require(descriptions >= 1, "an stsd without entries");
    Require(Children(file, stsd.at, stsd.end, false).size() == descriptions, "stsd's count is not its entries");

    Fields stsz = Open(file, One(stbl, Type("stsz"), "not one stsz"));
    stsz.U32();
    uint32_t fixedSize = stsz.U32();
    uint32_t samples = fixedSize == 0 ? stsz.Count(4) : stsz.U32();
    Require(samples > 0, "no samples");
    std::vector<uint32_t> sizes(samples, fixedSize);
    if (fixedSize == 0)
        for (uint32_t& size : sizes) size = stsz.U32();

    Fields stts = Open(file, One(stbl, Type("stts"), "not one stts"));
    stts.U32();
    uint64_t counted = 0;
    uint64_t duration = 0;
    for (uint32_t n = stts.Count(8); n > 0; --n) {
        uint64_t count = stts.U32();
        counted += count;
        duration += count * stts.U32();
    }
    Require(counted == samples, "stts counts other samples than stsz", counted, samples);
    uint32_t mediaScale = 0;
    uint32_t movieScale = 0;
    uint64_t mediaDuration = Duration(file, mdhd, false, &mediaScale);
    Require(mediaDuration == duration, "mdhd's duration is not the samples'", mediaDuration, duration);
    uint64_t trackDuration = Duration(file, tkhd, true);
    Require(Duration(file, mvhd, false, &movieScale) == trackDuration, "mvhd's duration is not tkhd's", trackDuration);
    Require(mediaScale != 0 && movieScale != 0, "a timescale of 0");
    const Box* edts = Optional(trak, Type("edts"));
    if (edts == nullptr) {
        // The media's duration in the movie's timescale, to the nearest unit.
        unsigned __int128 scaled = static_cast<unsigned __int128>(trackDuration) * mediaScale;
        unsigned __int128 media = static_cast<unsigned __int128>(mediaDuration) * movieScale;
        Require((scaled > media ? scaled - media : media - scaled) <= mediaScale,
                "tkhd's duration is not mdhd's in the movie's timescale", trackDuration, mediaDuration);
    } else {
        std::vector<Box> edits = Children(file, edts->body, edts->end, false);
        Fields elst = Open(file, One(edits, Type("elst"), "not one elst"));
        bool wideEdits = (elst.U32() >> 24) == 1;
        uint64_t edited = 0;
        for (uint32_t n = elst.Count(wideEdits ? 20 : 12); n > 0; --n) {
            edited += elst.Sized(wideEdits);
            elst.Sized(wideEdits);
            elst.U32();
        }
        Require(edited == trackDuration, "tkhd's duration is not the edit list's", trackDuration, edited);
    }

    if (const Box* box = Optional(stbl, Type("ctts"))) {
        Fields ctts = Open(file, *box);
        ctts.U32();
        counted = 0;
        for (uint32_t n = ctts.Count(8); n > 0; --n) {
            counted += ctts.U32();
            ctts.U32();
        }
        Require(counted == samples, "ctts counts other samples than stsz", counted, samples);
    }
    if (const Box* box = Optional(stbl, Type("stss"))) {
        Fields stss = Open(file, *box);
        stss.U32();
        uint32_t previous = 0;
        for (uint32_t n = stss.Count(4); n > 0; --n) {
            uint32_t key = stss.U32();
            Require(key > previous && key <= samples, "stss out of order or past the samples", key, samples);
            previous = key;
        }
    }

    const Box* stco = Optional(stbl, Type("stco"));
    const Box* co64 = Optional(stbl, Type("co64"));
    Require((stco == nullptr) != (co64 == nullptr), "not one of stco and co64");
    Fields offsets = Open(file, stco != nullptr ? *stco : *co64);
    offsets.U32();
    uint32_t chunks = offsets.Count(co64 != nullptr ? 8 : 4);
    Fields stsc = Open(file, One(stbl, Type("stsc"), "not one stsc"));
    stsc.U32();
    uint32_t runs = stsc.Count(12);
    Require(runs >= 1 && chunks >= 1, "no chunks");
    uint32_t firstChunk = stsc.U32();
    Require(firstChunk == 1, "stsc does not begin at chunk 1", firstChunk);
    uint32_t perChunk = stsc.U32();
    uint32_t description = stsc.U32();
    uint32_t nextFirst = runs > 1 ? stsc.U32() : 0;
    uint64_t sample = 0;
    for (uint32_t chunk = 1; chunk <= chunks; ++chunk) {
        if (chunk == nextFirst) {
            perChunk = stsc.U32();
            description = stsc.U32();
            --runs;
            nextFirst = runs > 1 ? stsc.U32() : 0;
            Require(nextFirst == 0 || nextFirst > chunk, "stsc's chunks not in rising order", nextFirst, chunk);
        }
        Require(description >= 1 && description <= descriptions, "a description index past stsd", description,
                descriptions);
        uint64_t at = offsets.Sized(co64 != nullptr);
        for (uint32_t n = 0; n < perChunk; ++n, ++sample) {
            Require(sample < samples, "stsc counts more samples than stsz", sample, samples);
            // The last payload that begins at or before the sample.
            auto after = std::upper_bound(payloads.begin(), payloads.end(), std::make_pair(at, UINT64_MAX));
            bool inside =
                after != payloads.begin() && at <= (after - 1)->second && sizes[sample] <= (after - 1)->second - at;
            Require(inside, "a sample outside every mdat", at, sizes[sample]);
            at += sizes[sample];
        }
    }
    Require(nextFirst == 0 && runs == 1, "stsc names chunks past stco", nextFirst, runs);
    Require(sample == samples, "stsc counts fewer samples than stsz", sample, samples);
}

// What finishing may change in what was there: the old moov's header and the
// ftyp, at most 80 bytes; the rest stays, and the index comes after it.
// Where each top-level box that lies whole in the bytes ends, in order.
std::vector<size_t> TopLevelEnds(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> ends;
    for (size_t at = 0; bytes.size() - at >= 8;) {
        uint64_t size = Load32(&bytes[at]);
        size_t header = 8;
        if (size == 1) {
            if (bytes.size() - at < 16) break;
            size = Load64(&bytes[at + 8]);
            header = 16;
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        if (size < header || size > bytes.size() - at) break;
        at += size_t(size);
        ends.push_back(at);
    }
    return ends;
}

// A finished file is what was whole of the input (a torn tail may be cut
// away), with at most one header rewritten, and an index appended after it.
void CheckOnlyTheHeaderChanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    std::vector<size_t> ends = TopLevelEnds(after);
    Require(ends.size() >= 2 && ends.back() == after.size(), "a finished file that is not whole boxes", ends.size());
    const size_t kept = ends[ends.size() - 2];  // where the appended index begins
    Require(kept <= before.size(), "finishing added bytes before its index", kept, before.size());
    size_t changed = 0;
    for (size_t i = 0; i < kept; ++i) changed += before[i] != after[i];
    Require(changed <= 80, "finishing changed more than a header", changed);
    // The index holds the header again and at most 36 bytes a sample (stts,
    // ctts, stss, stsz, stsc, co64), and no file holds more samples than
    // bytes: what the disk takes follows the file's size.
    Require(after.size() - kept <= 37 * kept, "an index beyond the file's size", after.size() - kept, kept);
}

// A file the finaliser did not finish is as it was, or was cut back to the
// end of one of its whole top-level boxes (a torn tail cut away).
void CheckAsItWasOrCutBack(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                           HRESULT status) {
    if (after == before) return;
    bool prefix = after.size() < before.size() && std::equal(after.begin(), after.end(), before.begin());
    std::vector<size_t> ends = TopLevelEnds(before);
    bool atABoxEnd = std::find(ends.begin(), ends.end(), after.size()) != ends.end();
    Require(prefix && atABoxEnd, "a file left alone changed", uint32_t(status), after.size());
}

std::vector<uint8_t> ReadBack() {
    std::vector<uint8_t> bytes;
    FILE* in = std::fopen(g_path.c_str(), "rb");
    Require(in != nullptr, "the file is gone");
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    return bytes;
}

// The finalisation on a thread with the stack that Windows gives a thread by
// default, 1 MB, as the capture worker's has.
HRESULT FinalizeOnAWindowsStack() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    HRESULT status = E_FAIL;
    pthread_t thread;
    Require(pthread_create(
                &thread, &attributes,
                [](void* result) -> void* {
                    *static_cast<HRESULT*>(result) = FinalizeFragmentedMp4File(g_widePath.c_str());
                    return nullptr;
                },
                &status) == 0,
            "no thread");
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return status;
}

}  // namespace

// The stand-in's file calls as the finaliser sees them (ld --wrap, by their
// C++ names), each able to fail once.
extern "C" {
HANDLE __real__Z11CreateFileWPKwjjP20_SECURITY_ATTRIBUTESjjPv(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                                              DWORD, HANDLE);
BOOL __real__Z8ReadFilePvS_jPjP11_OVERLAPPED(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL __real__Z9WriteFilePvPKvjPjP11_OVERLAPPED(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL __real__Z16FlushFileBuffersPv(HANDLE);
BOOL __real__Z12SetEndOfFilePv(HANDLE);
BOOL __real__Z16SetFilePointerExPv14_LARGE_INTEGERPS0_j(HANDLE, LARGE_INTEGER, LARGE_INTEGER*, DWORD);
BOOL __real__Z13GetFileSizeExPvP14_LARGE_INTEGER(HANDLE, LARGE_INTEGER*);

HANDLE __wrap__Z11CreateFileWPKwjjP20_SECURITY_ATTRIBUTESjjPv(LPCWSTR path, DWORD access, DWORD share,
                                                              LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                                              DWORD attributes, HANDLE templateFile) {
    if (Fails(kCreateFile)) return INVALID_HANDLE_VALUE;
    return __real__Z11CreateFileWPKwjjP20_SECURITY_ATTRIBUTESjjPv(path, access, share, security, disposition,
                                                                  attributes, templateFile);
}
BOOL __wrap__Z8ReadFilePvS_jPjP11_OVERLAPPED(HANDLE file, LPVOID data, DWORD size, LPDWORD done, LPOVERLAPPED at) {
    if (Fails(kReadFile)) {
        if (done != nullptr) *done = 0;
        return FALSE;
    }
    return __real__Z8ReadFilePvS_jPjP11_OVERLAPPED(file, data, size, done, at);
}
BOOL __wrap__Z9WriteFilePvPKvjPjP11_OVERLAPPED(HANDLE file, LPCVOID data, DWORD size, LPDWORD done, LPOVERLAPPED at) {
    if (Fails(kWriteFile)) {
        if (done != nullptr) *done = 0;
        return FALSE;
    }
    return __real__Z9WriteFilePvPKvjPjP11_OVERLAPPED(file, data, size, done, at);
}
BOOL __wrap__Z16FlushFileBuffersPv(HANDLE file) {
    return !Fails(kFlushFileBuffers) && __real__Z16FlushFileBuffersPv(file);
}
BOOL __wrap__Z12SetEndOfFilePv(HANDLE file) { return !Fails(kSetEndOfFile) && __real__Z12SetEndOfFilePv(file); }
BOOL __wrap__Z16SetFilePointerExPv14_LARGE_INTEGERPS0_j(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* at,
                                                        DWORD method) {
    return !Fails(kSetFilePointerEx) && __real__Z16SetFilePointerExPv14_LARGE_INTEGERPS0_j(file, distance, at, method);
}
BOOL __wrap__Z13GetFileSizeExPvP14_LARGE_INTEGER(HANDLE file, LARGE_INTEGER* size) {
    return !Fails(kGetFileSizeEx) && __real__Z13GetFileSizeExPvP14_LARGE_INTEGER(file, size);
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A file system in memory where there is one: the finaliser flushes
    // every file it finishes, and a disk's flushes would set the pace.
    const char* folder = getenv("TMPDIR");
    struct stat memory;
    if (folder == nullptr || *folder == '\0') folder = stat("/dev/shm", &memory) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(folder) + "/finaliser_fuzz.XXXXXX";
    int fd = mkstemp(&pattern[0]);
    Require(fd >= 0, "no temporary file");
    close(fd);
    g_path = pattern;
    g_widePath = compat::FromFileSystemPath(g_path);
    atexit([] { unlink(g_path.c_str()); });
    return 0;
}

namespace {

bool HasFault(const uint8_t* data, size_t size) {
    return size >= kFaultTrailer &&
           std::equal(kFaultMark, kFaultMark + (sizeof kFaultMark - 1), data + size - kFaultTrailer);
}

}  // namespace

// libFuzzer's own mutations on the file; one in eight changes the fault
// instead (a call of each kind, mostly among the first few), or drops it,
// which blind mutations of three bytes at the end would seldom do.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::minstd_rand random(seed);
    uint8_t trailer[kFaultTrailer];
    bool fault = HasFault(data, size);
    if (fault) {
        size -= kFaultTrailer;
        std::copy(data + size, data + size + kFaultTrailer, trailer);
    }
    if (maxSize < kFaultTrailer) return LLVMFuzzerMutate(data, size, maxSize);
    if (random() % 8 == 0) {
        fault = random() % 4 != 0;
        std::copy(kFaultMark, kFaultMark + (sizeof kFaultMark - 1), trailer);
        trailer[kFaultTrailer - 3] = uint8_t(random() % kCalls);
        trailer[kFaultTrailer - 2] = uint8_t(1 + (random() % 4 == 0 ? random() % 255 : random() % 8));
        trailer[kFaultTrailer - 1] = uint8_t(random());
    } else {
        size = LLVMFuzzerMutate(data, size, maxSize - kFaultTrailer);
    }
    if (fault && size + kFaultTrailer <= maxSize) {
        std::copy(trailer, trailer + kFaultTrailer, data + size);
        size += kFaultTrailer;
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::fill(g_calls, g_calls + kCalls, 0u);
    g_failingCall = 0;
    if (HasFault(data, size)) {
        g_failingKind = data[size - 3];
        g_failingCall = data[size - 2];
        g_error = kErrors[data[size - 1] % (sizeof kErrors / sizeof kErrors[0])];
        size -= kFaultTrailer;
    }
    std::vector<uint8_t> input(data, data + size);
    int fd = open(g_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    Require(fd >= 0, "the temporary file cannot be written");
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        Require(n > 0, "the input cannot be written");
        done += size_t(n);
    }
    close(fd);

    HRESULT status = FinalizeOnAWindowsStack();
    std::vector<uint8_t> output = ReadBack();
    if (status == S_OK) {
        CheckOnlyTheHeaderChanged(input, output);
        CheckStandard(output);
    } else {
        // Left alone, a failed call whose effects were undone, or a torn tail
        // cut back to what is whole.
        CheckAsItWasOrCutBack(input, output, status);
    }
    return 0;
}
