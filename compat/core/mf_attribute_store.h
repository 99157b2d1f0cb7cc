// The attribute store shared by the in-memory attribute, media type and
// sample objects. Items keep the order in which they were first set.
#pragma once

#include <mferror.h>
#include <mfobjects.h>

#include <mutex>
#include <vector>

#include "compat/com_object.h"

namespace compat {

template <class Interface, const IID*... Iids>
class AttributeStore : public ComObject<Interface, &IID_IMFAttributes, Iids...> {
public:
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
        if (type == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        *type = item->type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override {
        if (value == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->type != MF_ATTRIBUTE_UINT32) return MF_E_INVALIDTYPE;
        *value = static_cast<UINT32>(item->number);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override {
        if (value == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->type != MF_ATTRIBUTE_UINT64) return MF_E_INVALIDTYPE;
        *value = item->number;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override {
        if (value == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->type != MF_ATTRIBUTE_GUID) return MF_E_INVALIDTYPE;
        *value = item->guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (IsEqualGUID(it->key, key)) {
                items_.erase(it);
                break;
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
        Item item{key, MF_ATTRIBUTE_UINT32, value, GUID{}};
        return Set(item);
    }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
        Item item{key, MF_ATTRIBUTE_UINT64, value, GUID{}};
        return Set(item);
    }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override {
        Item item{key, MF_ATTRIBUTE_GUID, 0, value};
        return Set(item);
    }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override {
        if (count == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *count = static_cast<UINT32>(items_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* dest) override {
        if (dest == nullptr) return E_POINTER;
        std::vector<Item> copy;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            copy = items_;
        }
        HRESULT hr = dest->DeleteAllItems();
        for (const Item& item : copy) {
            if (FAILED(hr)) break;
            switch (item.type) {
                case MF_ATTRIBUTE_UINT32: hr = dest->SetUINT32(item.key, static_cast<UINT32>(item.number)); break;
                case MF_ATTRIBUTE_UINT64: hr = dest->SetUINT64(item.key, item.number); break;
                case MF_ATTRIBUTE_GUID: hr = dest->SetGUID(item.key, item.guid); break;
                default: hr = E_NOTIMPL; break;
            }
        }
        return hr;
    }

protected:
    struct Item {
        GUID key;
        MF_ATTRIBUTE_TYPE type;
        UINT64 number;
        GUID guid;
    };

    void Reserve(UINT32 size) { items_.reserve(size); }

private:
    const Item* Find(REFGUID key) const {
        for (const Item& item : items_) {
            if (IsEqualGUID(item.key, key)) return &item;
        }
        return nullptr;
    }
    HRESULT Set(const Item& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Item& existing : items_) {
            if (IsEqualGUID(existing.key, item.key)) {
                existing = item;
                return S_OK;
            }
        }
        items_.push_back(item);
        return S_OK;
    }

    mutable std::mutex mutex_;
    std::vector<Item> items_;
};

}  // namespace compat
