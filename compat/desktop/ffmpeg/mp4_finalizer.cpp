// The fragmented MP4 made progressive in place; the layout is in the header.
#include "compat/ffmpeg/mp4_finalizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "av_status.h"

namespace compat {
namespace ffmpeg {
namespace {

constexpr uint32_t Fourcc(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}

uint32_t Load32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Load64(const uint8_t* p) { return uint64_t(Load32(p)) << 32 | Load32(p + 4); }

// Bytes of a box body read front to back; reading past the end marks the
// whole read as failed instead of running off.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t U32() { return Take(4) ? Load32(data_ + at_ - 4) : 0; }
    uint64_t U64() { return Take(8) ? Load64(data_ + at_ - 8) : 0; }
    uint64_t Sized(bool wide) { return wide ? U64() : U32(); }
    const uint8_t* Rest() const { return data_ + at_; }
    size_t RestSize() const { return size_ - at_; }
    bool Ok() const { return ok_; }

private:
    bool Take(size_t n) {
        if (!ok_ || size_ - at_ < n) return ok_ = false;
        at_ += n;
        return true;
    }
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

struct Child {
    uint32_t type;
    const uint8_t* box;  // from the header on
    size_t size;
    const uint8_t* body;
    size_t bodySize;
};

// The boxes inside a container's body; false when one does not fit.
bool Children(const uint8_t* data, size_t size, std::vector<Child>* out) {
    size_t at = 0;
    while (at < size) {
        if (size - at < 8) return false;
        uint64_t boxSize = Load32(data + at);
        size_t header = 8;
        if (boxSize == 1) {
            if (size - at < 16) return false;
            boxSize = Load64(data + at + 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;
        }
        if (boxSize < header || boxSize > size - at) return false;
        out->push_back(
            {Load32(data + at + 4), data + at, size_t(boxSize), data + at + header, size_t(boxSize - header)});
        at += boxSize;
    }
    return true;
}

const Child* Find(const std::vector<Child>& children, uint32_t type) {
    for (const Child& c : children)
        if (c.type == type) return &c;
    return nullptr;
}

// A box body being written; sizes are filled in when a box ends.
class Writer {
public:
    size_t Begin(uint32_t type) {
        size_t at = bytes_.size();
        U32(0);
        U32(type);
        return at;
    }
    void End(size_t at) {
        uint32_t size = uint32_t(bytes_.size() - at);
        for (int i = 0; i < 4; ++i) bytes_[at + i] = uint8_t(size >> (24 - 8 * i));
    }
    void U32(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(uint8_t(v >> shift));
    }
    void U64(uint64_t v) {
        U32(uint32_t(v >> 32));
        U32(uint32_t(v));
    }
    void Sized(uint64_t v, bool wide) { wide ? U64(v) : U32(uint32_t(v)); }
    void Bytes(const uint8_t* data, size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
    const std::vector<uint8_t>& Data() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

struct Chunk {
    uint64_t offset;
    uint32_t samples;
};

// Everything the fragments say about the samples, in decoding order.
struct Samples {
    std::vector<uint32_t> durations;
    std::vector<uint32_t> sizes;
    std::vector<int32_t> offsets;  // composition minus decoding time
    std::vector<uint32_t> keys;    // 1-based sample numbers
    std::vector<Chunk> chunks;
    uint64_t total = 0;  // sum of the durations
};

struct TrackDefaults {
    uint32_t trackId = 0;
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
};

constexpr uint32_t kNonSync = 0x00010000;  // sample_is_non_sync_sample

// One moof's runs for our track, appended to `samples`.
bool ReadFragment(const uint8_t* data, size_t size, uint64_t moofOffset, const TrackDefaults& track, Samples* samples,
                  uint64_t* nextTime) {
    std::vector<Child> moof;
    if (!Children(data, size, &moof)) return false;
    for (const Child& traf : moof) {
        if (traf.type != Fourcc("traf")) continue;
        std::vector<Child> parts;
        if (!Children(traf.body, traf.bodySize, &parts)) return false;
        const Child* tfhd = Find(parts, Fourcc("tfhd"));
        if (!tfhd) return false;
        Reader header(tfhd->body, tfhd->bodySize);
        uint32_t flags = header.U32() & 0xffffff;
        if (header.U32() != track.trackId) continue;
        uint64_t base = flags & 0x1 ? header.U64() : moofOffset;
        if (flags & 0x2) header.U32();  // sample description index
        uint32_t defaultDuration = flags & 0x8 ? header.U32() : track.duration;
        uint32_t defaultSize = flags & 0x10 ? header.U32() : track.size;
        uint32_t defaultFlags = flags & 0x20 ? header.U32() : track.flags;
        if (!header.Ok()) return false;

        // A gap before this fragment lengthens the sample before it.
        if (const Child* tfdt = Find(parts, Fourcc("tfdt"))) {
            Reader time(tfdt->body, tfdt->bodySize);
            uint64_t start = time.Sized((time.U32() >> 24) == 1);
            if (!time.Ok()) return false;
            if (!samples->durations.empty() && start > *nextTime && start - *nextTime < (1u << 31)) {
                samples->durations.back() += uint32_t(start - *nextTime);
                samples->total += start - *nextTime;
                *nextTime = start;
            }
        }

        uint64_t dataAt = base;
        for (const Child& trun : parts) {
            if (trun.type != Fourcc("trun")) continue;
            Reader run(trun.body, trun.bodySize);
            uint32_t versionFlags = run.U32();
            uint32_t runFlags = versionFlags & 0xffffff;
            uint32_t count = run.U32();
            if (runFlags & 0x1) dataAt = base + int64_t(int32_t(run.U32()));
            uint32_t firstFlags = runFlags & 0x4 ? run.U32() : defaultFlags;
            if (!run.Ok()) return false;
            if (count == 0) continue;
            Chunk chunk{dataAt, count};
            for (uint32_t n = 0; n < count; ++n) {
                uint32_t duration = runFlags & 0x100 ? run.U32() : defaultDuration;
                uint32_t sampleSize = runFlags & 0x200 ? run.U32() : defaultSize;
                uint32_t sampleFlags = runFlags & 0x400 ? run.U32() : (n == 0 ? firstFlags : defaultFlags);
                int32_t offset = runFlags & 0x800 ? int32_t(run.U32()) : 0;
                if (!run.Ok()) return false;
                samples->durations.push_back(duration);
                samples->sizes.push_back(sampleSize);
                samples->offsets.push_back(offset);
                if (!(sampleFlags & kNonSync)) samples->keys.push_back(uint32_t(samples->sizes.size()));
                samples->total += duration;
                *nextTime += duration;
                dataAt += sampleSize;
            }
            samples->chunks.push_back(chunk);
        }
    }
    return true;
}

// mvhd, tkhd and mdhd begin alike: creation and modification times, a
// 32-bit field (timescale or track id), four reserved bytes in tkhd, the
// duration, then fields of fixed size. Written again with a new duration, as
// version 1 only when a value needs it.
bool WriteTimes(const Child& box, bool reservedBeforeDuration, uint64_t duration, Writer* out) {
    Reader in(box.body, box.bodySize);
    uint32_t versionFlags = in.U32();
    bool wide = (versionFlags >> 24) == 1;
    uint64_t created = in.Sized(wide);
    uint64_t modified = in.Sized(wide);
    uint32_t field = in.U32();
    uint32_t reserved = reservedBeforeDuration ? in.U32() : 0;
    in.Sized(wide);
    if (!in.Ok()) return false;
    bool needsWide = std::max({created, modified, duration}) > 0xffffffffu;
    size_t at = out->Begin(box.type);
    out->U32((needsWide ? 1u << 24 : 0u) | (versionFlags & 0xffffff));
    out->Sized(created, needsWide);
    out->Sized(modified, needsWide);
    out->U32(field);
    if (reservedBeforeDuration) out->U32(reserved);
    out->Sized(duration, needsWide);
    out->Bytes(in.Rest(), in.RestSize());
    out->End(at);
    return true;
}

void WriteTables(const Samples& s, Writer* out) {
    size_t at = out->Begin(Fourcc("stts"));
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // count, value
    auto runLength = [&runs](const auto& values) {
        runs.clear();
        for (auto v : values) {
            if (!runs.empty() && runs.back().second == uint32_t(v))
                ++runs.back().first;
            else
                runs.emplace_back(1, uint32_t(v));
        }
    };
    runLength(s.durations);
    out->U32(0);
    out->U32(uint32_t(runs.size()));
    for (auto& [count, value] : runs) out->U32(count), out->U32(value);
    out->End(at);

    if (std::any_of(s.offsets.begin(), s.offsets.end(), [](int32_t o) { return o != 0; })) {
        bool negative = std::any_of(s.offsets.begin(), s.offsets.end(), [](int32_t o) { return o < 0; });
        at = out->Begin(Fourcc("ctts"));
        runLength(s.offsets);
        out->U32(negative ? 1u << 24 : 0u);
        out->U32(uint32_t(runs.size()));
        for (auto& [count, value] : runs) out->U32(count), out->U32(value);
        out->End(at);
    }

    if (s.keys.size() != s.sizes.size()) {
        at = out->Begin(Fourcc("stss"));
        out->U32(0);
        out->U32(uint32_t(s.keys.size()));
        for (uint32_t key : s.keys) out->U32(key);
        out->End(at);
    }

    at = out->Begin(Fourcc("stsz"));
    out->U32(0);
    bool same = std::all_of(s.sizes.begin(), s.sizes.end(), [&](uint32_t v) { return v == s.sizes[0]; });
    out->U32(same ? s.sizes[0] : 0);
    out->U32(uint32_t(s.sizes.size()));
    if (!same)
        for (uint32_t size : s.sizes) out->U32(size);
    out->End(at);

    at = out->Begin(Fourcc("stsc"));
    std::vector<std::pair<uint32_t, uint32_t>> firsts;  // first chunk (1-based), samples per chunk
    for (size_t n = 0; n < s.chunks.size(); ++n)
        if (firsts.empty() || firsts.back().second != s.chunks[n].samples)
            firsts.emplace_back(uint32_t(n + 1), s.chunks[n].samples);
    out->U32(0);
    out->U32(uint32_t(firsts.size()));
    for (auto& [first, count] : firsts) out->U32(first), out->U32(count), out->U32(1);
    out->End(at);

    bool wide = s.chunks.back().offset > 0xffffffffu;
    at = out->Begin(wide ? Fourcc("co64") : Fourcc("stco"));
    out->U32(0);
    out->U32(uint32_t(s.chunks.size()));
    for (const Chunk& chunk : s.chunks) out->Sized(chunk.offset, wide);
    out->End(at);
}

struct Index {
    uint32_t movieTimescale = 0;
    uint32_t mediaTimescale = 0;
    const Samples* samples = nullptr;
};

uint64_t MovieDuration(const Index& index) {
    unsigned __int128 scaled = (unsigned __int128)index.samples->total * index.movieTimescale;
    return uint64_t((scaled + index.mediaTimescale / 2) / index.mediaTimescale);
}

// The old moov's children again, with the durations, the sample tables and
// without mvex and any edit list (the fragmented header has none that
// describes a duration).
bool CopyMoov(const uint8_t* body, size_t size, const Index& index, Writer* out) {
    std::vector<Child> children;
    if (!Children(body, size, &children)) return false;
    for (const Child& c : children) {
        if (c.type == Fourcc("mvhd")) {
            if (!WriteTimes(c, false, MovieDuration(index), out)) return false;
        } else if (c.type == Fourcc("tkhd")) {
            if (!WriteTimes(c, true, MovieDuration(index), out)) return false;
        } else if (c.type == Fourcc("mdhd")) {
            if (!WriteTimes(c, false, index.samples->total, out)) return false;
        } else if (c.type == Fourcc("trak") || c.type == Fourcc("mdia") || c.type == Fourcc("minf")) {
            size_t at = out->Begin(c.type);
            if (!CopyMoov(c.body, c.bodySize, index, out)) return false;
            out->End(at);
        } else if (c.type == Fourcc("stbl")) {
            std::vector<Child> tables;
            if (!Children(c.body, c.bodySize, &tables)) return false;
            const Child* stsd = Find(tables, Fourcc("stsd"));
            if (!stsd) return false;
            size_t at = out->Begin(c.type);
            out->Bytes(stsd->box, stsd->size);
            WriteTables(*index.samples, out);
            out->End(at);
        } else if (c.type != Fourcc("mvex") && c.type != Fourcc("edts")) {
            out->Bytes(c.box, c.size);
        }
    }
    return true;
}

bool ReadAt(int fd, uint64_t offset, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = pread(fd, bytes, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n, offset += uint64_t(n), size -= size_t(n);
    }
    return true;
}

// 0, or the errno of the failed write.
int WriteAt(int fd, uint64_t offset, const void* data, size_t size) {
    auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd, bytes, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes += n, offset += uint64_t(n), size -= size_t(n);
    }
    return 0;
}

// 0, or the errno of a failed sync; a file that cannot be synced at all
// (EINVAL) is written in order all the same.
int Sync(int fd) { return fdatasync(fd) == 0 || errno == EINVAL ? 0 : errno; }

struct TopBox {
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t header;
};

}  // namespace

int32_t FinalizeFragmentedMp4(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return StatusFromErrno(errno);
    const uint64_t end = uint64_t(info.st_size);

    // The top level, every box whole.
    std::vector<TopBox> boxes;
    for (uint64_t at = 0; at < end;) {
        uint8_t head[16];
        if (end - at < 8 || !ReadAt(fd, at, head, 8)) return kFail;
        TopBox box{Load32(head + 4), at, Load32(head), 8};
        if (box.size == 1) {
            if (end - at < 16 || !ReadAt(fd, at + 8, head + 8, 8)) return kFail;
            box.size = Load64(head + 8);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = end - at;
        }
        if (box.size < box.header || box.size > end - at) return kFail;
        boxes.push_back(box);
        at += box.size;
    }
    auto moovBox = std::find_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return b.type == Fourcc("moov"); });
    if (moovBox == boxes.end() || moovBox->size > (64u << 20)) return kFail;
    std::vector<uint8_t> moov(moovBox->size);
    if (!ReadAt(fd, moovBox->offset, moov.data(), moov.size())) return kFail;
    const uint8_t* moovBody = moov.data() + moovBox->header;
    size_t moovBodySize = moov.size() - moovBox->header;

    // The one track, its timescales and its fragment defaults.
    std::vector<Child> top, trak, mdia;
    if (!Children(moovBody, moovBodySize, &top)) return kFail;
    const Child* mvhd = Find(top, Fourcc("mvhd"));
    const Child* mvex = Find(top, Fourcc("mvex"));
    if (!mvhd || !mvex ||
        std::count_if(top.begin(), top.end(), [](const Child& c) { return c.type == Fourcc("trak"); }) != 1)
        return kFail;
    const Child* trakBox = Find(top, Fourcc("trak"));
    if (!Children(trakBox->body, trakBox->bodySize, &trak)) return kFail;
    const Child* tkhd = Find(trak, Fourcc("tkhd"));
    const Child* mdiaBox = Find(trak, Fourcc("mdia"));
    if (!tkhd || !mdiaBox || !Children(mdiaBox->body, mdiaBox->bodySize, &mdia)) return kFail;
    const Child* mdhd = Find(mdia, Fourcc("mdhd"));
    if (!mdhd) return kFail;
    auto timescale = [](const Child& box) {
        Reader r(box.body, box.bodySize);
        bool wide = (r.U32() >> 24) == 1;
        r.Sized(wide);
        r.Sized(wide);
        uint32_t value = r.U32();
        return r.Ok() ? value : 0;
    };
    Index index;
    index.movieTimescale = timescale(*mvhd);
    index.mediaTimescale = timescale(*mdhd);
    TrackDefaults track;
    track.trackId = timescale(*tkhd);  // the same place in tkhd
    if (index.movieTimescale == 0 || index.mediaTimescale == 0) return kFail;
    std::vector<Child> mvexParts;
    if (!Children(mvex->body, mvex->bodySize, &mvexParts)) return kFail;
    for (const Child& trex : mvexParts) {
        Reader r(trex.body, trex.bodySize);
        r.U32();
        if (trex.type != Fourcc("trex") || r.U32() != track.trackId) continue;
        r.U32();  // sample description index
        track.duration = r.U32();
        track.size = r.U32();
        track.flags = r.U32();
        if (!r.Ok()) return kFail;
    }

    // Every fragment's samples, each run a chunk that must lie inside an mdat.
    Samples samples;
    uint64_t nextTime = 0;
    std::vector<std::pair<uint64_t, uint64_t>> payloads;  // mdat payloads, begin and end
    std::vector<uint8_t> fragment;
    for (const TopBox& box : boxes) {
        if (box.type == Fourcc("mdat")) payloads.emplace_back(box.offset + box.header, box.offset + box.size);
        if (box.type != Fourcc("moof")) continue;
        if (box.size > (64u << 20)) return kFail;
        fragment.resize(box.size - box.header);
        if (!ReadAt(fd, box.offset + box.header, fragment.data(), fragment.size()) ||
            !ReadFragment(fragment.data(), fragment.size(), box.offset, track, &samples, &nextTime))
            return kFail;
    }
    if (samples.chunks.empty() || samples.keys.empty() || samples.sizes.size() > 0xffffffffu) return kFail;
    for (size_t c = 0, s = 0; c < samples.chunks.size(); ++c) {
        const Chunk& chunk = samples.chunks[c];
        uint64_t bytes = 0;
        for (uint32_t n = 0; n < chunk.samples; ++n) bytes += samples.sizes[s++];
        auto payload = std::upper_bound(payloads.begin(), payloads.end(), std::make_pair(chunk.offset, ~uint64_t(0)));
        if (payload == payloads.begin() || chunk.offset < (--payload)->first ||
            chunk.offset + bytes > payload->second || chunk.offset < moovBox->offset + 16)
            return kFail;
    }
    index.samples = &samples;

    Writer out;
    size_t at = out.Begin(Fourcc("moov"));
    if (!CopyMoov(moovBody, moovBodySize, index, &out)) return kFail;
    out.End(at);

    // The new index at the end, on the disk before anything else changes.
    int error = WriteAt(fd, end, out.Data().data(), out.Data().size());
    if (!error) error = Sync(fd);
    if (error) {
        if (ftruncate(fd, off_t(end)) == 0) fdatasync(fd);
        return StatusFromErrno(error);
    }
    // Then the old moov's header becomes the header of one mdat that holds
    // everything before the new index. An ftyp right before it is written
    // in the same stroke, with the brands of a progressive file in place of
    // the fragmented file's own (iso5, iso6), its size unchanged.
    uint64_t span = end - moovBox->offset;
    Writer header;
    uint64_t headerAt = moovBox->offset;
    if (moovBox != boxes.begin()) {
        const TopBox& ftyp = moovBox[-1];
        if (ftyp.type == Fourcc("ftyp") && ftyp.header == 8 && ftyp.size >= 16 && ftyp.size <= 64 &&
            ftyp.size % 4 == 0) {
            // What libavformat gives a progressive H.264 file; iso2 is the
            // first to go where there is less room, extra room repeats mp41.
            size_t slots = (ftyp.size - 16) / 4;
            std::vector<uint32_t> brands{Fourcc("isom"), Fourcc("avc1"), Fourcc("mp41")};
            if (slots >= 4) brands.insert(brands.begin() + 1, Fourcc("iso2"));
            header.U32(uint32_t(ftyp.size));
            header.U32(Fourcc("ftyp"));
            header.U32(Fourcc("isom"));
            header.U32(0x200);
            for (size_t n = 0; n < slots; ++n) header.U32(brands[std::min(n, brands.size() - 1)]);
            headerAt = ftyp.offset;
        }
    }
    if (span <= 0xffffffffu) {
        header.U32(uint32_t(span));
        header.U32(Fourcc("mdat"));
    } else {
        header.U32(1);
        header.U32(Fourcc("mdat"));
        header.U64(span);
    }
    error = WriteAt(fd, headerAt, header.Data().data(), header.Data().size());
    if (error) {
        if (ftruncate(fd, off_t(end)) == 0) fdatasync(fd);
        return StatusFromErrno(error);
    }
    // Past this point the new header may be on the disk: the index stays.
    return StatusFromErrno(Sync(fd));
}

}  // namespace ffmpeg
}  // namespace compat
