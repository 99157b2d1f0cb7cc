// The fragmented MP4 made standard in place, through the file calls; the
// layout and the order of the writes are in the header.
#include "capture/mp4_finalizer.h"

#include <mferror.h>

#include <vector>

#include "capture/mp4_boxes.h"
#include "capture/mp4_index_writer.h"
#include "capture/mp4_sample_index.h"

// Larger headers than a recording's own (a moov of six days of samples is
// under 200 MB, a moof a few kilobytes) are not read into memory.
static const UINT64 kMaxHeaderBytes = 256ull << 20;

struct TopBox
{
    UINT32 type;
    UINT64 offset;
    UINT64 size;
    UINT32 header;
};

// Reads the bytes whole; false when they are not all there.
static bool ReadAt(HANDLE file, UINT64 offset, void* data, DWORD size)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    return ReadFile(file, data, size, &read, &at) && read == size;
}

// ERROR_SUCCESS, or the error of the write that failed.
static DWORD WriteAt(HANDLE file, UINT64 offset, const BYTE* data, size_t size)
{
    while (size > 0)
    {
        DWORD part = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!WriteFile(file, data, part, &written, &at))
        {
            return GetLastError();
        }
        if (written == 0)
        {
            return ERROR_WRITE_FAULT;
        }
        data += written;
        offset += written;
        size -= written;
    }
    return ERROR_SUCCESS;
}

static DWORD Flush(HANDLE file)
{
    return FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
}

// ERROR_SUCCESS once the file ends at `end`, or the error of the call that
// failed.
static DWORD SetEnd(HANDLE file, UINT64 end)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(end);
    return SetFilePointerEx(file, at, NULL, FILE_BEGIN) && SetEndOfFile(file) ? ERROR_SUCCESS : GetLastError();
}

// Cuts the file back to whole fragments, and puts that on the disk.
static void CutBack(HANDLE file, UINT64 end)
{
    if (SetEnd(file, end) == ERROR_SUCCESS)
    {
        FlushFileBuffers(file);
    }
}

// Calls visit(sample, end) for each sample, in the chunks' order, with where
// its data ends.
template <typename Visit>
static void ForEachSampleEnd(const Mp4Track& track, Visit visit)
{
    size_t sample = 0;
    for (size_t c = 0; c < track.chunks.size(); ++c)
    {
        UINT64 at = track.chunks[c].offset;
        for (UINT32 n = 0; n < track.chunks[c].samples && sample < track.sizes.size(); ++n, ++sample)
        {
            at += track.sizes[sample];
            visit(sample, at);
        }
    }
}

// Where the data of the last sample that ends by `bound` ends, or 0 when
// none does.
static UINT64 SamplesEnd(const Mp4Track& track, UINT64 bound)
{
    UINT64 last = 0;
    ForEachSampleEnd(track,
                     [&](size_t, UINT64 end)
                     {
                         if (end > last && end <= bound)
                         {
                             last = end;
                         }
                     });
    return last;
}

// What the samples whose data ends by `bound` last, in 100-ns units.
static LONGLONG HeldTime(const Mp4Track& track, UINT64 bound)
{
    UINT64 units = 0;
    ForEachSampleEnd(track,
                     [&](size_t sample, UINT64 end)
                     {
                         if (end <= bound && sample < track.durations.size())
                         {
                             units += track.durations[sample];
                         }
                     });
    if (track.mediaTimescale == 0)
    {
        return 0;
    }
    return static_cast<LONGLONG>(units / track.mediaTimescale * 10000000 +
                                 units % track.mediaTimescale * 10000000 / track.mediaTimescale);
}

// Cuts the file back to its fragments that are whole (`fragmentsEnd`) after a
// failure (`failure`) that left the index unused: that failure, or
// MF_E_SINK_NO_SAMPLES_PROCESSED when no whole sample is left.
static HRESULT CutBackToFragments(HANDLE file, const Mp4Track& track, UINT64 fragmentsEnd, HRESULT failure,
                                  LONGLONG* heldTime)
{
    CutBack(file, fragmentsEnd);
    if (heldTime != NULL)
    {
        *heldTime = HeldTime(track, fragmentsEnd);
    }
    return SamplesEnd(track, fragmentsEnd) == 0 ? MF_E_SINK_NO_SAMPLES_PROCESSED : failure;
}

// The top-level boxes that lie whole in the file's first `end` bytes. A last
// box cut short by the end goes to `cut` (its type 0 when there is none);
// false for a box that cannot be a box.
static bool ListTopBoxes(HANDLE file, UINT64 end, std::vector<TopBox>& boxes, TopBox& cut)
{
    cut.type = 0;
    for (UINT64 at = 0; at < end;)
    {
        BYTE head[16];
        if (end - at < 8)
        {
            return true;  // a header cut short: nothing of it is read
        }
        if (!ReadAt(file, at, head, 8))
        {
            return false;
        }
        TopBox box = {LoadU32(head + 4), at, LoadU32(head), 8};
        if (box.size == 1)
        {
            if (end - at < 16)
            {
                return true;
            }
            if (!ReadAt(file, at + 8, head + 8, 8))
            {
                return false;
            }
            box.size = LoadU64(head + 8);
            box.header = 16;
        }
        else if (box.size == 0)
        {
            box.size = end - at;  // to the end of the file
        }
        if (box.size < box.header)
        {
            return false;
        }
        if (box.size > end - at)
        {
            cut = box;
            return true;
        }
        boxes.push_back(box);
        at += box.size;
    }
    return true;
}

// A whole box's body, read into memory.
static bool ReadBody(HANDLE file, const TopBox& box, std::vector<BYTE>& body)
{
    if (box.size - box.header > kMaxHeaderBytes)
    {
        return false;
    }
    body.resize(static_cast<size_t>(box.size - box.header));
    return body.empty() || ReadAt(file, box.offset + box.header, &body[0], static_cast<DWORD>(body.size()));
}

// The brands of a progressive H.264 file, in an ftyp of the same size: what
// libavformat gives one; iso2 is the first to go where there is less room,
// extra room repeats mp41. Nothing when the box has another shape.
static void WriteProgressiveBrands(const TopBox& ftyp, BoxWriter& out)
{
    if (ftyp.header != 8 || ftyp.size < 16 || ftyp.size > 64 || ftyp.size % 4 != 0)
    {
        return;
    }
    const char* brands[] = {"isom", "iso2", "avc1", "mp41"};
    size_t slots = static_cast<size_t>((ftyp.size - 16) / 4);
    out.U32(static_cast<UINT32>(ftyp.size));
    out.U32(BoxType("ftyp"));
    out.U32(BoxType("isom"));
    out.U32(0x200);
    for (size_t n = 0; n < slots; ++n)
    {
        size_t brand = slots >= 4 ? n : (n == 0 ? 0 : n + 1);  // without iso2
        out.U32(BoxType(brands[brand < 4 ? brand : 3]));
    }
}

HRESULT FinalizeFragmentedMp4(HANDLE file, LONGLONG* heldTime)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
    {
        return S_FALSE;
    }
    const UINT64 end = static_cast<UINT64>(size.QuadPart);

    std::vector<TopBox> boxes;
    TopBox cut = {};
    if (!ListTopBoxes(file, end, boxes, cut))
    {
        return S_FALSE;
    }
    // Where samples may lie: the payload of every mdat, a last one cut short
    // included.
    std::vector<Mp4Payload> payloads;
    size_t moov = boxes.size();
    size_t lastFragment = boxes.size();
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        if (boxes[i].type == BoxType("mdat"))
        {
            Mp4Payload payload = {boxes[i].offset + boxes[i].header, boxes[i].offset + boxes[i].size};
            payloads.push_back(payload);
        }
        else if (boxes[i].type == BoxType("moov") && moov == boxes.size())
        {
            moov = i;
        }
        else if (boxes[i].type == BoxType("moof"))
        {
            if (moov == boxes.size())
            {
                return S_FALSE;  // a fragment before the movie it belongs to
            }
            lastFragment = i;
        }
    }
    if (cut.type == BoxType("mdat") && cut.header < end - cut.offset)
    {
        Mp4Payload payload = {cut.offset + cut.header, end};
        payloads.push_back(payload);
    }
    // A file without fragments (a standard one, say) is read no further
    // unless a write tore its end.
    const UINT64 wholeEnd = boxes.empty() ? 0 : boxes.back().offset + boxes.back().size;
    if (moov == boxes.size() || (lastFragment == boxes.size() && wholeEnd == end))
    {
        return S_FALSE;
    }

    std::vector<BYTE> movie;
    Mp4Track track;
    if (!ReadBody(file, boxes[moov], movie) ||
        !ReadMovie(movie.empty() ? NULL : &movie[0], movie.size(), payloads, track))
    {
        return S_FALSE;
    }
    if (lastFragment == boxes.size())
    {
        // A fragmented movie whose first fragment was torn holds nothing
        // that plays; one whose header holds samples plays as it is.
        return track.sizes.empty() ? MF_E_SINK_NO_SAMPLES_PROCESSED : S_FALSE;
    }
    std::vector<BYTE> fragment;
    for (size_t i = moov + 1; i <= lastFragment; ++i)
    {
        if (boxes[i].type != BoxType("moof"))
        {
            continue;
        }
        if (!ReadBody(file, boxes[i], fragment) ||
            !ReadFragment(fragment.empty() ? NULL : &fragment[0], fragment.size(), boxes[i].offset, i == lastFragment,
                          payloads, track))
        {
            return S_FALSE;
        }
    }
    if (track.sizes.empty())
    {
        return MF_E_SINK_NO_SAMPLES_PROCESSED;
    }
    std::vector<BYTE> index;
    if (!WriteStandardMovie(&movie[0], movie.size(), track, index))
    {
        return S_FALSE;
    }

    // A write that failed part way (a full disk, a size limit) leaves a torn
    // tail: a box cut short, or a last fragment whose samples are not all
    // there. The fragmented file that is whole ends before it; the standard
    // one keeps the samples that lie whole in it too, and nothing after them.
    const UINT64 samplesEnd = SamplesEnd(track, end);
    UINT64 fragmentsEnd = wholeEnd;
    if (track.cut || samplesEnd > wholeEnd)
    {
        fragmentsEnd = boxes[lastFragment].offset;
    }
    UINT64 indexAt = fragmentsEnd == end ? end : (samplesEnd > fragmentsEnd ? samplesEnd : fragmentsEnd);

    // The torn tail goes first, which also gives its room to the index; one
    // that cannot be cut away stays inside the new mdat, where nothing refers
    // to it. Then the new index at the end, on the disk before anything else
    // changes. Where it does not fit, the file is left as the fragments that
    // are whole.
    if (indexAt < end && SetEnd(file, indexAt) != ERROR_SUCCESS)
    {
        indexAt = end;
    }
    DWORD error = WriteAt(file, indexAt, &index[0], index.size());
    if (error == ERROR_SUCCESS)
    {
        error = Flush(file);
    }
    if (error != ERROR_SUCCESS)
    {
        return CutBackToFragments(file, track, fragmentsEnd, HRESULT_FROM_WIN32(error), heldTime);
    }

    // Then the old moov's header becomes the header of one mdat that holds
    // everything up to the new index; an ftyp right before it is written in
    // the same stroke.
    const TopBox& header = boxes[moov];
    UINT64 span = indexAt - header.offset;
    BoxWriter change;
    UINT64 changeAt = header.offset;
    bool brandsDone = false;
    if (moov > 0 && boxes[0].type == BoxType("ftyp") && moov == 1)
    {
        WriteProgressiveBrands(boxes[0], change);
        brandsDone = !change.bytes.empty();
        changeAt = brandsDone ? boxes[0].offset : header.offset;
    }
    if (span <= 0xffffffffu)
    {
        change.U32(static_cast<UINT32>(span));
        change.U32(BoxType("mdat"));
    }
    else
    {
        change.U32(1);
        change.U32(BoxType("mdat"));
        change.U64(span);
    }
    // Past this write the new header may be on the disk. A failed write or
    // flush of it puts the old bytes back, and the file is then the
    // fragmented one, cut back to its whole fragments as when the index finds
    // no room; should that fail too, the index stays and the file plays
    // whichever header it has.
    BYTE old[80];  // an ftyp of at most 64 bytes and a 16-byte mdat header
    if (change.bytes.size() > sizeof old || !ReadAt(file, changeAt, old, static_cast<DWORD>(change.bytes.size())))
    {
        return CutBackToFragments(file, track, fragmentsEnd,
                                  fragmentsEnd == end ? S_FALSE : HRESULT_FROM_WIN32(ERROR_READ_FAULT), heldTime);
    }
    error = WriteAt(file, changeAt, &change.bytes[0], change.bytes.size());
    if (error == ERROR_SUCCESS)
    {
        error = Flush(file);
    }
    if (error != ERROR_SUCCESS)
    {
        if (WriteAt(file, changeAt, old, change.bytes.size()) == ERROR_SUCCESS && Flush(file) == ERROR_SUCCESS)
        {
            return CutBackToFragments(file, track, fragmentsEnd, HRESULT_FROM_WIN32(error), heldTime);
        }
        if (heldTime != NULL)
        {
            *heldTime = HeldTime(track, indexAt);
        }
        return HRESULT_FROM_WIN32(error);
    }

    if (heldTime != NULL)
    {
        *heldTime = HeldTime(track, indexAt);
    }

    // An ftyp further away is written on its own; the file is standard
    // already, and plays whatever brands it names.
    if (!brandsDone && moov > 0 && boxes[0].type == BoxType("ftyp"))
    {
        BoxWriter brands;
        WriteProgressiveBrands(boxes[0], brands);
        if (!brands.bytes.empty() && WriteAt(file, boxes[0].offset, &brands.bytes[0], brands.bytes.size()) == 0)
        {
            Flush(file);
        }
    }
    return S_OK;
}

// Another program may hold the file for a moment without write sharing (a
// thumbnailer, the search indexer, an antivirus scan): the open is tried again
// for a few seconds (kSharingRetryMs) before the file is left fragmented, as
// it plays.
static const DWORD kSharingRetryStepMs = 100;

// Finalises the file that `open` opens for reading and writing, trying again
// while the open fails with a sharing or lock violation.
template <typename Open>
static HRESULT FinalizeOpened(Open open, LONGLONG* heldTime)
{
    DWORD started = GetTickCount();
    for (;;)
    {
        HANDLE file = open();
        if (file != INVALID_HANDLE_VALUE)
        {
            HRESULT hr = FinalizeFragmentedMp4(file, heldTime);
            CloseHandle(file);
            return hr;
        }
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
        {
            return HRESULT_FROM_WIN32(error);
        }
        if (GetTickCount() - started >= kSharingRetryMs)
        {
            return HRESULT_FROM_WIN32(error);
        }
        Sleep(kSharingRetryStepMs);
    }
}

static HANDLE OpenPath(LPCWSTR path)
{
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       NULL);
}

HRESULT FinalizeFragmentedMp4File(LPCWSTR path, LONGLONG* heldTime)
{
    return FinalizeOpened([path]() { return OpenPath(path); }, heldTime);
}

HRESULT FinalizeWrittenMp4(HANDLE written, LPCWSTR path, LONGLONG* heldTime)
{
    return FinalizeOpened(
        [written, path]()
        {
            HANDLE file = ReOpenFile(written, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
            DWORD error = GetLastError();
            if (file != INVALID_HANDLE_VALUE || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            {
                return file;
            }
            return OpenPath(path);
        },
        heldTime);
}
