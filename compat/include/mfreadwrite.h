// The Media Foundation sink writer.
#pragma once

#include "mfidl.h"

#define MF_SINK_WRITER_INVALID_STREAM_INDEX 0xFFFFFFFF
#define MF_SINK_WRITER_ALL_STREAMS 0xFFFFFFFE

struct IMFSinkWriter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                                                        IMFAttributes* pEncodingParameters) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginWriting() = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteSample(DWORD dwStreamIndex, IMFSample* pSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE Finalize() = 0;
};

extern "C" const IID IID_IMFSinkWriter;
extern "C" const GUID MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS;

HRESULT WINAPI MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream, IMFAttributes* pAttributes,
                                         IMFSinkWriter** ppSinkWriter);
