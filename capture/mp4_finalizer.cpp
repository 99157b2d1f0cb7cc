// The fragmented MP4 made standard in place, through the file calls; the
// layout and the order of the writes are in the header.
#include "capture/mp4_finalizer.h"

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

// Cuts the file back to the length it had, and puts that on the disk.
static void CutBack(HANDLE file, UINT64 end)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(end);
    if (SetFilePointerEx(file, at, NULL, FILE_BEGIN) && SetEndOfFile(file))
    {
        FlushFileBuffers(file);
    }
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

HRESULT FinalizeFragmentedMp4(HANDLE file)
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
    if (moov == boxes.size() || lastFragment == boxes.size())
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
    std::vector<BYTE> index;
    if (!WriteStandardMovie(&movie[0], movie.size(), track, index))
    {
        return S_FALSE;
    }

    // The new index at the end, on the disk before anything else changes.
    DWORD error = WriteAt(file, end, &index[0], index.size());
    if (error == ERROR_SUCCESS)
    {
        error = Flush(file);
    }
    if (error != ERROR_SUCCESS)
    {
        CutBack(file, end);
        return HRESULT_FROM_WIN32(error);
    }

    // Then the old moov's header becomes the header of one mdat that holds
    // everything up to the new index; an ftyp right before it is written in
    // the same stroke.
    const TopBox& header = boxes[moov];
    UINT64 span = end - header.offset;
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
    // A failed write or flush of it puts the old bytes back and cuts the
    // index off, so that a failure leaves the file as it was; should that
    // fail too, the index stays and the file plays whichever header it has.
    BYTE old[80];  // an ftyp of at most 64 bytes and a 16-byte mdat header
    if (change.bytes.size() > sizeof old || !ReadAt(file, changeAt, old, static_cast<DWORD>(change.bytes.size())))
    {
        CutBack(file, end);
        return S_FALSE;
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
            CutBack(file, end);
        }
        return HRESULT_FROM_WIN32(error);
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

HRESULT FinalizeFragmentedMp4File(LPCWSTR path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
    {
        return S_FALSE;
    }
    HRESULT hr = FinalizeFragmentedMp4(file);
    CloseHandle(file);
    return hr;
}
