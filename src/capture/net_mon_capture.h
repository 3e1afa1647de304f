#pragma once
// The Network Monitor backend (Windows only): whole Ethernet frames of one adapter through the
// real-time capture interface of Network Monitor 2, and the "MS_NetMon" network component it needs.
// The MinGW netmon.h does not compile as standard C++, so the few declarations used are made here
// from the published interface (the 32-bit layouts are packed, the 64-bit ones natural).
#include <windows.h>
// after windows.h, which it needs
#include <objbase.h>

#include "base/handles_win32.h"
#include "capture/capture_backend.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace nivo {

using NetMonBlob = void*; // HBLOB

#if defined(__i386__) || defined(_M_IX86)
#pragma pack(push, 1)
#else
#pragma pack(push, 8)
#endif

struct NetMonBlobTable {
    DWORD count;
    NetMonBlob blobs[1];
};

struct NetMonNetworkInfo {
    BYTE permanentAddress[6];
    BYTE currentAddress[6];
    BYTE reserved[14];
    DWORD linkSpeed;
    DWORD macType;
    DWORD maxFrameSize;
    DWORD flags;
    DWORD timestampScaleFactor;
    BYTE nodeName[32];
    BOOL promiscuousModeSupported;
    BYTE comment[32];
};

#pragma pack(pop)

// The update event, passed by value to the frames callback. Only the user context and the frame
// table are read; the rest is carried as bytes of the right size.
struct alignas(sizeof(void*)) NetMonUpdateEvent {
#if defined(__i386__) || defined(_M_IX86)
    static constexpr std::size_t kSize = 556;
    static constexpr std::size_t kUserContext = 22;
    static constexpr std::size_t kFrameTable = 34;
#else
    static constexpr std::size_t kSize = 576;
    static constexpr std::size_t kUserContext = 24;
    static constexpr std::size_t kFrameTable = 48;
#endif
    BYTE bytes[kSize];
};

// IRTC, the real-time capture interface, up to the last method used (Stop).
struct RealTimeCapture : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Connect(NetMonBlob input, void* statusCallback, void* framesCallback,
                                              void* userContext, NetMonBlob errorBlob) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryStatus(void* networkStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE Configure(NetMonBlob configuration, NetMonBlob errorBlob) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
};

inline constexpr GUID kRealTimeCaptureId = {
    0x4811EA40, 0xB582, 0x11CE, {0xB5, 0xAF, 0x00, 0xAA, 0x00, 0x6C, 0xB3, 0x7D}};

// The blob functions of npptools.dll (all __cdecl; 0 is success).
struct NetMonFunctions {
    using CreateBlob = DWORD(__cdecl*)(NetMonBlob*);
    using DestroyBlob = DWORD(__cdecl*)(NetMonBlob);
    using SetBoolInBlob = DWORD(__cdecl*)(NetMonBlob, const char*, const char*, const char*, BOOL);
    using GetBlobTable = DWORD(__cdecl*)(NetMonBlob, NetMonBlobTable**);
    using GetNetworkInfo = DWORD(__cdecl*)(NetMonBlob, NetMonNetworkInfo*);
    using GetString = DWORD(__cdecl*)(NetMonBlob, const char*, const char*, const char*, const char**);
    using CreateInterface = DWORD(__cdecl*)(NetMonBlob, REFIID, void**);

    CreateBlob createBlob = nullptr;
    DestroyBlob destroyBlob = nullptr;
    SetBoolInBlob setBoolInBlob = nullptr;
    GetBlobTable getBlobTable = nullptr;
    GetNetworkInfo getNetworkInfo = nullptr;
    GetString getString = nullptr;
    CreateInterface createInterface = nullptr;

    bool complete() const
    {
        return createBlob && destroyBlob && setBoolInBlob && getBlobTable && getNetworkInfo && getString &&
               createInterface;
    }
};

class NetMonCapture final : public FrameCapture {
public:
    // Takes over the blob; it is destroyed with the capture.
    NetMonCapture(NetMonBlob blob, const NetMonFunctions& functions);
    ~NetMonCapture() override;

    int start(CaptureSink& sink, MonitorObject& context) override;
    void stop() override;
    std::array<std::uint8_t, 6> macAddress() const override { return mac_; }

    // What Network Monitor calls on its own thread with each batch of frames.
    static DWORD WINAPI framesCallback(NetMonUpdateEvent event);

private:
    void deliver(const std::uint8_t* table);

    NetMonBlob blob_;
    NetMonFunctions functions_;
    std::optional<ComApartment> com_; // from start to stop
    RealTimeCapture* capture_ = nullptr;
    CaptureSink* sink_ = nullptr;
    MonitorObject* context_ = nullptr;
    std::array<std::uint8_t, 6> mac_{};
};

// One capture per adapter blob that Network Monitor offers, each inserted at the front; true when
// at least one was made.
bool enumerateNetMonCaptures(ObjectList<FrameCapture>& captures, const NetMonFunctions& functions);

} // namespace nivo
