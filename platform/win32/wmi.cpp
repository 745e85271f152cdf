/*
 * Lists the machine's logical disks by running a WQL query through the WMI scripting objects and
 * reading one property from each result. The calling thread must have initialised COM beforehand,
 * as nothing here does so. Small owner classes release interfaces, strings and variants when they
 * leave scope, so cleanup also happens when Check turns a failed HRESULT into an exception halfway
 * through.
 */
#include "platform/wmi.h"

#include <windows.h>
#include <oleauto.h>
#include <wbemdisp.h>

#include "platform/error.h"
#include "platform/win32/text.h"

namespace platform {

namespace {

// Owns one COM interface pointer.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (pointer_) pointer_->Release();
    }
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    // Meant for an empty pointer only: a call that writes here replaces the old value without
    // releasing it.
    Interface** out() { return &pointer_; }
    void** outVoid() { return reinterpret_cast<void**>(&pointer_); }

private:
    Interface* pointer_ = nullptr;
};

class Bstr {
public:
    // SysAllocString returns null when memory runs out, so a constructed object always holds a
    // string.
    explicit Bstr(const wchar_t* text) : value_(SysAllocString(text)) {
        if (!value_)
            RaiseError(static_cast<std::int32_t>(E_OUTOFMEMORY),
                       win32::ErrorDescription(static_cast<unsigned long>(E_OUTOFMEMORY)));
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

class Variant {
public:
    Variant() { VariantInit(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&value_); }
    VARIANT* get() { return &value_; }

private:
    VARIANT value_;
};

// Only negative results raise; success codes such as S_FALSE pass, and callers that care must test
// for them.
void Check(HRESULT result) {
    if (FAILED(result)) {
        RaiseError(static_cast<std::int32_t>(result),
                   L"Automation error\r\n" + win32::ErrorDescription(static_cast<unsigned long>(result)));
    }
}

// The item is borrowed: the caller keeps its reference, and only the interfaces obtained here are
// released.
std::wstring DeviceIdOf(IDispatch* item) {
    ComPtr<ISWbemObject> object;
    Check(item->QueryInterface(IID_ISWbemObject, object.outVoid()));
    ComPtr<ISWbemPropertySet> properties;
    Check(object->get_Properties_(properties.out()));
    ComPtr<ISWbemProperty> property;
    const Bstr name(L"DeviceID");
    Check(properties->Item(name.get(), 0, property.out()));
    Variant value;
    Check(property->get_Value(value.get()));
    // Converts in place, so whatever type the property had, bstrVal is valid below; a value that
    // cannot become a string raises.
    Check(VariantChangeType(value.get(), value.get(), 0, VT_BSTR));
    const BSTR text = value.get()->bstrVal;
    // Copies the text before the variant's destructor frees it.
    return std::wstring(text, SysStringLen(text));
}

}  // namespace

std::vector<std::wstring> LogicalDiskIds() {
    ComPtr<ISWbemServices> services;
    Check(CoGetObject(L"winmgmts:\\\\.\\root\\cimv2", nullptr, IID_ISWbemServices, services.outVoid()));

    const Bstr query(L"Select * from Win32_LogicalDisk");
    const Bstr language(L"WQL");
    ComPtr<ISWbemObjectSet> disks;
    // The flag lets the call return before the query has finished, so errors in it may surface
    // only while enumerating, where Next is checked too.
    Check(services->ExecQuery(query.get(), language.get(), wbemFlagReturnImmediately, nullptr, disks.out()));

    ComPtr<IUnknown> enumerator;
    Check(disks->get__NewEnum(enumerator.out()));
    ComPtr<IEnumVARIANT> items;
    Check(enumerator->QueryInterface(IID_IEnumVARIANT, items.outVoid()));

    std::vector<std::wstring> ids;
    for (;;) {
        // Declared inside the loop, so each round starts with an empty variant and the previous
        // object is released.
        Variant item;
        ULONG fetched = 0;
        const HRESULT next = items->Next(1, item.get(), &fetched);
        Check(next);
        // The end of the list is S_FALSE, which Check lets through.
        if (next != S_OK || fetched == 0) break;
        // The constant is a failure code, so Check raises here before a wrong union member is
        // read.
        if (item.get()->vt != VT_DISPATCH || !item.get()->pdispVal) Check(DISP_E_TYPEMISMATCH);
        ids.push_back(DeviceIdOf(item.get()->pdispVal));
    }
    return ids;
}

}  // namespace platform
