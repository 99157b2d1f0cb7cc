// ISO base media file boxes in memory: big-endian fields read with bounds, the
// boxes inside a container's body, and box bodies written with their sizes.
// What a file holds is never trusted: a read past the end of a body marks the
// whole read as failed, and a box that does not fit its parent fails the list.
#pragma once

#include <windows.h>

#include <vector>

// The four-character type of a box, as a number ("moov").
UINT32 BoxType(const char* name);

UINT32 LoadU32(const BYTE* bytes);
UINT64 LoadU64(const BYTE* bytes);

// The fields of a box body, front to back.
struct FieldReader
{
    FieldReader(const BYTE* data, size_t size);
    UINT32 U32();
    UINT64 U64();
    // A 64-bit field in a box of version 1, else a 32-bit one.
    UINT64 Sized(bool wide);
    void Skip(size_t bytes);
    // Whether `count` entries of `bytes` each are still there.
    bool Holds(UINT64 count, size_t bytes) const;
    const BYTE* Rest() const;
    size_t RestSize() const;

    const BYTE* data;
    size_t size;
    size_t at;
    bool ok;
};

struct Mp4Box
{
    UINT32 type;
    const BYTE* box;  // from its header on
    size_t size;
    const BYTE* body;
    size_t bodySize;
};

// The boxes of a container's body, in order; false when one does not fit or
// has size 0, which only a box at the top level may have.
bool ListBoxes(const BYTE* data, size_t size, std::vector<Mp4Box>& boxes);
// The first box of a type, or NULL.
const Mp4Box* FindBox(const std::vector<Mp4Box>& boxes, UINT32 type);
int CountBoxes(const std::vector<Mp4Box>& boxes, UINT32 type);

// Box bodies written front to back; a box's size is filled in at its end.
struct BoxWriter
{
    size_t Begin(UINT32 type);
    void End(size_t begin);
    void U16(UINT32 value);
    void U32(UINT32 value);
    void U64(UINT64 value);
    void Sized(UINT64 value, bool wide);
    void Bytes(const BYTE* data, size_t size);

    std::vector<BYTE> bytes;
};
