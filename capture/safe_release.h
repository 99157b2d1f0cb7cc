// Releasing an interface that may be null.
#pragma once

#include <windows.h>

// Releases an interface that may be null, and forgets it.
template <class T>
static void SafeRelease(T*& object)
{
    if (object != NULL)
    {
        object->Release();
        object = NULL;
    }
}
