/*
 * Runs a WMI query and turns one property of its first object into text. firstText enters a COM
 * apartment, runQuery connects to the namespace, sends the query and collects the objects, and
 * variantText converts the value. The first step that fails ends the chain with false, and the
 * caller's text is set only after all of them succeeded.
 */
#include "crash/wmi_query_win32.h"

#include "base/code_page.h"
#include "base/handles_win32.h"

#include <wbemcli.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>
#include <vector>

namespace nivo {

namespace {

using Microsoft::WRL::ComPtr;

// {4590F811-1D3A-11D0-891F-00AA004B2E24} and {DC12A687-737F-11CF-884D-00AA004B2E24}
constexpr CLSID kWbemLocatorClass = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
constexpr IID kWbemLocatorInterface = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
constexpr long kForwardOnlyReturnImmediately = 48; // WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY

bool variantText(const VARIANT& value, String& text)
{
    switch (value.vt) {
    case VT_BSTR:
        text = narrowFromBstr(value.bstrVal);
        return true;
    case VT_I4: {
        // The longest value, "-2147483648", takes 12 bytes with its terminator.
        char number[16];
        std::snprintf(number, sizeof number, "%d", static_cast<int>(value.lVal));
        text.assign(number);
        return true;
    }
    case VT_BOOL:
        // A true VARIANT_BOOL is -1, so the test is against zero and not against 1.
        text.assign(value.boolVal ? "TRUE" : "FALSE");
        return true;
    case VT_ARRAY | VT_BSTR: {
        LONG index = 0;
        Bstr element;
        // Index 0 does not exist in an empty array, so the call fails and the property counts as
        // having no text.
        if (FAILED(SafeArrayGetElement(value.parray, &index, element.out())))
            return false;
        text = element.narrow();
        return true;
    }
    default:
        return false;
    }
}

bool runQuery(const char* nameSpace, const char* query, const char* property, String& text)
{
    const HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // COM security can be set once per process. RPC_E_TOO_LATE means it is set already, and the
    // query goes on under those settings.
    if (FAILED(security) && security != RPC_E_TOO_LATE)
        return false;
    ComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(kWbemLocatorClass, nullptr, CLSCTX_ALL, kWbemLocatorInterface,
                                reinterpret_cast<void**>(locator.GetAddressOf())))) {
        return false;
    }
    ComPtr<IWbemServices> services;
    const Bstr space(nameSpace);
    if (FAILED(locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      services.GetAddressOf()))) {
        return false;
    }
    // Sets the authentication for calls through this proxy, so it has to come before ExecQuery.
    // Impersonation lets WMI act as the caller.
    if (FAILED(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
        return false;
    }
    ComPtr<IEnumWbemClassObject> enumerator;
    const Bstr language("WQL");
    const Bstr queryText(query);
    // The call returns before the query has run, so an error in the query may show only in Next
    // below.
    if (FAILED(services->ExecQuery(language.get(), queryText.get(), kForwardOnlyReturnImmediately, nullptr,
                                   enumerator.GetAddressOf()))) {
        return false;
    }
    std::vector<ComPtr<IWbemClassObject>> objects;
    for (;;) {
        ComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        // Waits without a time limit for each object. The end of the results and an error both
        // leave the loop, and objects already collected are still used.
        if (enumerator->Next(static_cast<long>(WBEM_INFINITE), 1, object.GetAddressOf(), &returned) !=
                WBEM_S_NO_ERROR ||
            returned != 1) {
            break;
        }
        objects.push_back(std::move(object));
    }
    if (objects.empty())
        return false;
    Variant value;
    const std::u16string name = narrowToUtf16(property);
    if (FAILED(
            objects.front()->Get(reinterpret_cast<LPCWSTR>(name.c_str()), 0, value.get(), nullptr, nullptr)))
        return false;
    return variantText(value.value(), text);
}

} // namespace

bool WmiQuery::firstText(const char* nameSpace, const char* query, const char* property, String& text)
{
    // Declared first so that it is destroyed last, after `found`.
    const ComApartment apartment(ComThreading::Multithreaded);
    if (!apartment.initialised())
        return false;
    String found;
    if (!runQuery(nameSpace, query, property, found))
        return false; // every COM object is released here, before COM is uninitialised
    text = found;
    return true;
}

} // namespace nivo
