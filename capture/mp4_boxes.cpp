// Boxes read and written in memory, with every bound checked.
#include "capture/mp4_boxes.h"

UINT32 BoxType(const char* name)
{
    return static_cast<UINT32>(static_cast<BYTE>(name[0])) << 24 |
           static_cast<UINT32>(static_cast<BYTE>(name[1])) << 16 |
           static_cast<UINT32>(static_cast<BYTE>(name[2])) << 8 | static_cast<BYTE>(name[3]);
}

UINT32 LoadU32(const BYTE* bytes)
{
    return static_cast<UINT32>(bytes[0]) << 24 | static_cast<UINT32>(bytes[1]) << 16 |
           static_cast<UINT32>(bytes[2]) << 8 | bytes[3];
}

UINT64 LoadU64(const BYTE* bytes)
{
    return static_cast<UINT64>(LoadU32(bytes)) << 32 | LoadU32(bytes + 4);
}

FieldReader::FieldReader(const BYTE* data, size_t size) : data(data), size(size), at(0), ok(true)
{
}

UINT32 FieldReader::U32()
{
    if (!ok || size - at < 4)
    {
        ok = false;
        return 0;
    }
    at += 4;
    return LoadU32(data + at - 4);
}

UINT64 FieldReader::U64()
{
    if (!ok || size - at < 8)
    {
        ok = false;
        return 0;
    }
    at += 8;
    return LoadU64(data + at - 8);
}

UINT64 FieldReader::Sized(bool wide)
{
    return wide ? U64() : U32();
}

void FieldReader::Skip(size_t bytes)
{
    if (!ok || size - at < bytes)
    {
        ok = false;
        return;
    }
    at += bytes;
}

bool FieldReader::Holds(UINT64 count, size_t bytes) const
{
    return ok && count <= (size - at) / bytes;
}

const BYTE* FieldReader::Rest() const
{
    return data + at;
}

size_t FieldReader::RestSize() const
{
    return size - at;
}

bool ListBoxes(const BYTE* data, size_t size, std::vector<Mp4Box>& boxes)
{
    size_t at = 0;
    while (at < size)
    {
        if (size - at < 8)
        {
            return false;
        }
        UINT64 boxSize = LoadU32(data + at);
        size_t header = 8;
        if (boxSize == 1)
        {
            if (size - at < 16)
            {
                return false;
            }
            boxSize = LoadU64(data + at + 8);
            header = 16;
        }
        else if (boxSize == 0)
        {
            // "To the end of the file" is for the last box at the top level
            // only; inside a container it would swallow what follows it.
            return false;
        }
        if (boxSize < header || boxSize > size - at)
        {
            return false;
        }
        Mp4Box box = {LoadU32(data + at + 4), data + at, static_cast<size_t>(boxSize), data + at + header,
                      static_cast<size_t>(boxSize - header)};
        boxes.push_back(box);
        at += static_cast<size_t>(boxSize);
    }
    return true;
}

const Mp4Box* FindBox(const std::vector<Mp4Box>& boxes, UINT32 type)
{
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        if (boxes[i].type == type)
        {
            return &boxes[i];
        }
    }
    return NULL;
}

int CountBoxes(const std::vector<Mp4Box>& boxes, UINT32 type)
{
    int count = 0;
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        if (boxes[i].type == type)
        {
            ++count;
        }
    }
    return count;
}

size_t BoxWriter::Begin(UINT32 type)
{
    size_t begin = bytes.size();
    U32(0);
    U32(type);
    return begin;
}

void BoxWriter::End(size_t begin)
{
    UINT32 size = static_cast<UINT32>(bytes.size() - begin);
    for (int i = 0; i < 4; ++i)
    {
        bytes[begin + i] = static_cast<BYTE>(size >> (24 - 8 * i));
    }
}

void BoxWriter::U16(UINT32 value)
{
    bytes.push_back(static_cast<BYTE>(value >> 8));
    bytes.push_back(static_cast<BYTE>(value));
}

void BoxWriter::U32(UINT32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        bytes.push_back(static_cast<BYTE>(value >> shift));
    }
}

void BoxWriter::U64(UINT64 value)
{
    U32(static_cast<UINT32>(value >> 32));
    U32(static_cast<UINT32>(value));
}

void BoxWriter::Sized(UINT64 value, bool wide)
{
    if (wide)
    {
        U64(value);
    }
    else
    {
        U32(static_cast<UINT32>(value));
    }
}

void BoxWriter::Bytes(const BYTE* data, size_t size)
{
    bytes.insert(bytes.end(), data, data + size);
}
