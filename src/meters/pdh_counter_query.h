#pragma once
// PerfCounterQuery over the performance data helper, pdh.dll (Windows only). The library is not
// linked: every entry point is looked up when a query opens, so without it all counters read 0.
#include <windows.h>
// after windows.h, which it needs
#include <pdh.h>

#include "base/dynamic_library.h"
#include "model/perf_counter_query.h"

namespace nivo {

struct PdhFunctions {
    using OpenQuery = PDH_STATUS(WINAPI*)(LPCWSTR, DWORD_PTR, PDH_HQUERY*);
    using MakeCounterPath = PDH_STATUS(WINAPI*)(PDH_COUNTER_PATH_ELEMENTS_A*, LPSTR, LPDWORD, DWORD);
    using AddCounter = PDH_STATUS(WINAPI*)(PDH_HQUERY, LPCSTR, DWORD_PTR, PDH_HCOUNTER*);
    using CloseQuery = PDH_STATUS(WINAPI*)(PDH_HQUERY);
    using CollectQueryData = PDH_STATUS(WINAPI*)(PDH_HQUERY);
    using GetFormattedCounterValue = PDH_STATUS(WINAPI*)(PDH_HCOUNTER, DWORD, LPDWORD, PDH_FMT_COUNTERVALUE*);
    using RemoveCounter = PDH_STATUS(WINAPI*)(PDH_HCOUNTER);
    using LookupPerfNameByIndex = PDH_STATUS(WINAPI*)(LPCSTR, DWORD, LPSTR, LPDWORD);

    OpenQuery openQuery = nullptr;
    MakeCounterPath makeCounterPath = nullptr;
    AddCounter addCounter = nullptr;
    AddCounter addEnglishCounter = nullptr; // Windows Vista and later
    CloseQuery closeQuery = nullptr;
    CollectQueryData collectQueryData = nullptr;
    GetFormattedCounterValue getFormattedCounterValue = nullptr;
    RemoveCounter removeCounter = nullptr;
};

class PdhCounterQuery : public PerfCounterQuery {
public:
    static constexpr DWORD kPathLength = 259;
    static constexpr DWORD kNoInstanceIndex = 0xFFFFFFFF;

    PdhCounterQuery() = default;
    ~PdhCounterQuery() override { close(); }
    PdhCounterQuery(const PdhCounterQuery&) = delete;
    PdhCounterQuery& operator=(const PdhCounterQuery&) = delete;

    int openByName(const char* objectName, const char* counterName, const char* instanceName) override;
    int openByIndex(std::uint32_t objectIndex, std::uint32_t counterIndex, const char* instanceName) override;
    std::uint32_t readValue(int* succeeded = nullptr) override;
    void close() override;

    // The path the last openByName added (\object(instance)\counter).
    const char* counterPath() const { return path_; }

protected:
    // Loads pdh.dll into `library` and looks up the entry points; false when it cannot be loaded.
    virtual bool bind(DynamicLibrary& library, PdhFunctions& functions);
    // Loads pdh.dll into a local `library` for the name lookup by index.
    virtual PdhFunctions::LookupPerfNameByIndex bindLookup(DynamicLibrary& library);

private:
    DynamicLibrary library_;
    PdhFunctions functions_;
    PDH_HQUERY query_ = nullptr;
    PDH_HCOUNTER counter_ = nullptr;
    char path_[kPathLength + 1] = {};
};

class PdhCounterFactory final : public PerfCounterFactory {
public:
    std::unique_ptr<PerfCounterQuery> createQuery() override { return std::make_unique<PdhCounterQuery>(); }
};

// Removes an instance index of 4294967295 from a made counter path. The value means "no index"; Wine
// writes it into the path ("_Total#4294967295"), which then names no instance.
void removeNoInstanceIndex(char* path);

} // namespace nivo
