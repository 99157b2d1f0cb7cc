// In-memory attribute stores and media types.
#include <mfapi.h>

#include <new>

#include "mf_attribute_store.h"
#include "compat/mf_objects.h"

namespace compat {
namespace {

class Attributes final : public AttributeStore<IMFAttributes> {
public:
    explicit Attributes(UINT32 initialSize) { Reserve(initialSize); }
};

class MediaType final : public AttributeStore<IMFMediaType, &IID_IMFMediaType> {
public:
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override {
        HRESULT hr = GetGUID(MF_MT_MAJOR_TYPE, major);
        return hr == MF_E_ATTRIBUTENOTFOUND ? MF_E_INVALIDTYPE : hr;
    }
};

}  // namespace

HRESULT CreateAttributeStore(UINT32 initialSize, IMFAttributes** store) {
    if (store == nullptr) return E_POINTER;
    *store = new (std::nothrow) Attributes(initialSize);
    return *store ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateMediaType(IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    *type = new (std::nothrow) MediaType();
    return *type ? S_OK : E_OUTOFMEMORY;
}

}  // namespace compat
