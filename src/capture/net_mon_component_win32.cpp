/*
 * Finds, installs and removes one network component through the Windows network configuration
 * objects. Each piece of work runs inside a NetCfgSession, which enters COM, creates the
 * configuration, takes the write lock if asked and initialises it, then undoes this when it leaves
 * scope. ensureInstalled first looks without the lock and opens a locked session only when the
 * component is not found. Installing and removing both end with Apply, which puts the change into
 * effect.
 */
#include "capture/net_mon_component.h"

#include "base/handles_win32.h"

#include <netcfgx.h>
#include <wrl/client.h>

namespace nivo {

using Microsoft::WRL::ComPtr;

namespace {

constexpr const wchar_t* kComponentId = L"MS_NetMon";
constexpr GUID kNetCfgClass = {0x5B035261, 0x40F9, 0x11D1, {0xAA, 0xEC, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
constexpr GUID kNetCfgId = {0xC0E8AE93, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
constexpr GUID kNetCfgLockId = {0xC0E8AE9F, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
constexpr GUID kNetCfgClassId = {
    0xC0E8AE97, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
constexpr GUID kNetCfgClassSetupId = {
    0xC0E8AE9D, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// The device class of network protocols ("NetTrans").
constexpr GUID kProtocolClass = {
    0x4D36E975, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr DWORD kPostSystemInstall = 2;
constexpr DWORD kLockTimeout = 1000;

// The factory used when the constructor is given none.
HRESULT createNetCfg(INetCfg** netCfg)
{
    return CoCreateInstance(kNetCfgClass, nullptr, CLSCTX_INPROC_SERVER, kNetCfgId,
                            reinterpret_cast<void**>(netCfg));
}

// The initialised network configuration, optionally with its write lock, for one piece of work.
class NetCfgSession {
public:
    // A failure at any step leaves get() null, which is the one thing callers have to check.
    NetCfgSession(NetMonComponent::Create create, bool writeLock)
    {
        if (!com_.initialised() || FAILED(create(netCfg_.GetAddressOf())) || !netCfg_) {
            netCfg_.Reset();
            return;
        }
        // The lock has to be held before Initialize; a configuration initialised without it can
        // only be read.
        if (writeLock && !acquireWriteLock()) {
            netCfg_.Reset();
            return;
        }
        if (FAILED(netCfg_->Initialize(nullptr))) {
            releaseWriteLock();
            netCfg_.Reset();
            return;
        }
        initialised_ = true;
    }
    // Uninitialize runs while the lock is still held. The interface pointers are released
    // afterwards, as members, and COM is left last.
    ~NetCfgSession()
    {
        if (initialised_)
            netCfg_->Uninitialize();
        releaseWriteLock();
    }
    NetCfgSession(const NetCfgSession&) = delete;
    NetCfgSession& operator=(const NetCfgSession&) = delete;

    INetCfg* get() const { return initialised_ ? netCfg_.Get() : nullptr; }

private:
    bool acquireWriteLock()
    {
        if (FAILED(netCfg_->QueryInterface(kNetCfgLockId, reinterpret_cast<void**>(lock_.GetAddressOf()))) ||
            !lock_)
            return false;
        LPWSTR holder = nullptr;
        // S_FALSE: another program holds the lock beyond the time-out.
        const HRESULT result = lock_->AcquireWriteLock(kLockTimeout, L" ", &holder);
        if (holder)
            CoTaskMemFree(holder);
        // S_FALSE would pass SUCCEEDED, so only an exact S_OK counts as holding the lock.
        locked_ = result == S_OK;
        if (!locked_)
            lock_.Reset();
        return locked_;
    }
    void releaseWriteLock()
    {
        // Does nothing without the lock, so the failed-Initialize path and the destructor can both
        // call it.
        if (locked_)
            lock_->ReleaseWriteLock();
        locked_ = false;
    }

    ComApartment com_{ComThreading::SingleThreaded}; // first in, last out: COM outlives the objects
    bool locked_ = false;
    bool initialised_ = false;
    ComPtr<INetCfg> netCfg_;
    ComPtr<INetCfgLock> lock_;
};

// Installs and removes on behalf of the user, so the token's remaining fields, which name an
// owning application or component, stay zero.
OBO_TOKEN userToken()
{
    OBO_TOKEN token{};
    token.Type = OBO_USER;
    return token;
}

} // namespace

NetMonComponent::NetMonComponent(Create create) : create_(create ? create : createNetCfg) {}

int NetMonComponent::ensureInstalled(bool& installedNow)
{
    installedNow = false;
    {
        // The inner scope closes this read-only session before the locked one opens, so the two
        // never overlap.
        NetCfgSession reading(create_, false);
        ComPtr<INetCfgComponent> component;
        // FindComponent answers S_FALSE, a success code, when the component is absent; hence the
        // comparison with S_OK.
        if (reading.get() && reading.get()->FindComponent(kComponentId, component.GetAddressOf()) == S_OK)
            return 1;
    }
    NetCfgSession writing(create_, true);
    if (!writing.get())
        return 0;
    // Declared after the session, so it is released before the session uninitialises the
    // configuration. The same holds for the other interface pointers here and in uninstall.
    ComPtr<INetCfgClassSetup> setup;
    if (FAILED(writing.get()->QueryNetCfgClass(&kProtocolClass, kNetCfgClassSetupId,
                                               reinterpret_cast<void**>(setup.GetAddressOf()))) ||
        !setup)
        return 0;
    OBO_TOKEN token = userToken();
    ComPtr<INetCfgComponent> installed;
    if (FAILED(setup->Install(kComponentId, &token, kPostSystemInstall, 0, nullptr, nullptr,
                              installed.GetAddressOf())))
        return 0;
    // A success code that asks for a restart passes too and counts as installed. On failure
    // installedNow stays false.
    if (FAILED(writing.get()->Apply()))
        return 0;
    installedNow = true;
    return 1;
}

void NetMonComponent::uninstall()
{
    // If another program keeps the lock longer than the 1000 ms time-out, the session is empty and
    // the component stays installed.
    NetCfgSession writing(create_, true);
    if (!writing.get())
        return;
    ComPtr<INetCfgComponent> component;
    if (writing.get()->FindComponent(kComponentId, component.GetAddressOf()) != S_OK || !component)
        return;
    // The class is taken from the component found, not from kProtocolClass, and its setup
    // interface is then asked of the class object.
    GUID classGuid{};
    ComPtr<INetCfgClass> componentClass;
    ComPtr<INetCfgClassSetup> setup;
    if (FAILED(component->GetClassGuid(&classGuid)) ||
        FAILED(writing.get()->QueryNetCfgClass(&classGuid, kNetCfgClassId,
                                               reinterpret_cast<void**>(componentClass.GetAddressOf()))) ||
        !componentClass ||
        FAILED(componentClass->QueryInterface(kNetCfgClassSetupId,
                                              reinterpret_cast<void**>(setup.GetAddressOf()))) ||
        !setup)
        return;
    OBO_TOKEN token = userToken();
    if (SUCCEEDED(setup->DeInstall(component.Get(), &token, nullptr)))
        writing.get()->Apply();
}

} // namespace nivo
