/*
 * Reads Windows performance counters through pdh.dll, bound afresh at each open. openByIndex()
 * turns two indexes into names and continues in openByName(), which opens a query, builds a path
 * and adds one counter to it. readValue() then collects and formats that counter, and close()
 * undoes everything in reverse. The handles and function pointers are shared by these methods and
 * are valid only between a successful open and close().
 */
#include "meters/pdh_counter_query.h"

#include <cstring>

namespace nivo {

// Edits the path in place: "\PhysicalDisk(_Total#4294967295)\Disk Read Bytes/sec" becomes
// "\PhysicalDisk(_Total)\Disk Read Bytes/sec". Other paths stay as they are.
void removeNoInstanceIndex(char* path)
{
    static const char kMarker[] = "#4294967295";
    char* found = std::strstr(path, kMarker);
    // sizeof counts the terminator, so the marker is 11 characters long. The closing bracket must
    // follow, or the digits could be the start of a longer name. The ranges overlap, hence
    // memmove, and the + 1 carries the terminator along.
    if (found && found[sizeof kMarker - 1] == ')')
        std::memmove(found, found + sizeof kMarker - 1, std::strlen(found + sizeof kMarker - 1) + 1);
}

bool PdhCounterQuery::bind(DynamicLibrary& library, PdhFunctions& functions)
{
    if (!library.load("pdh.dll"))
        return false;
    // A missing entry point leaves its pointer null and does not fail bind(); the users of each
    // pointer test it.
    functions.openQuery = library.function<PdhFunctions::OpenQuery>("PdhOpenQuery");
    functions.makeCounterPath = library.function<PdhFunctions::MakeCounterPath>("PdhMakeCounterPathA");
    functions.addCounter = library.function<PdhFunctions::AddCounter>("PdhAddCounterA");
    functions.addEnglishCounter = library.function<PdhFunctions::AddCounter>("PdhAddEnglishCounterA");
    functions.closeQuery = library.function<PdhFunctions::CloseQuery>("PdhCloseQuery");
    functions.collectQueryData = library.function<PdhFunctions::CollectQueryData>("PdhCollectQueryData");
    functions.getFormattedCounterValue =
        library.function<PdhFunctions::GetFormattedCounterValue>("PdhGetFormattedCounterValue");
    functions.removeCounter = library.function<PdhFunctions::RemoveCounter>("PdhRemoveCounter");
    return true;
}

PdhFunctions::LookupPerfNameByIndex PdhCounterQuery::bindLookup(DynamicLibrary& library)
{
    if (!library.load("pdh.dll"))
        return nullptr;
    return library.function<PdhFunctions::LookupPerfNameByIndex>("PdhLookupPerfNameByIndexA");
}

int PdhCounterQuery::openByName(const char* objectName, const char* counterName, const char* instanceName)
{
    // A query left by a failed earlier attempt goes first; only the last one is kept.
    close();
    if (!bind(library_, functions_))
        return 0;
    if (!functions_.openQuery || !functions_.makeCounterPath || !functions_.addCounter)
        return 0;
    if (functions_.openQuery(nullptr, 0, &query_) != ERROR_SUCCESS) {
        query_ = nullptr;
        return 0;
    }
    PDH_COUNTER_PATH_ELEMENTS_A elements{};
    elements.szObjectName = const_cast<char*>(objectName);
    elements.szInstanceName = const_cast<char*>(instanceName);
    elements.dwInstanceIndex = kNoInstanceIndex;
    elements.szCounterName = const_cast<char*>(counterName);
    // One less than the array, so the last byte is free for the terminator.
    DWORD size = kPathLength;
    std::memset(path_, 0, sizeof path_);
    // From here a failure leaves query_ open; the next close(), at the latest the destructor's,
    // releases it.
    if (functions_.makeCounterPath(&elements, path_, &size, 0) != ERROR_SUCCESS)
        return 0;
    path_[kPathLength] = '\0';
    removeNoInstanceIndex(path_);
    // The English add takes the names the program passes whatever the display language is.
    const auto add = functions_.addEnglishCounter ? functions_.addEnglishCounter : functions_.addCounter;
    if (add(query_, path_, 0, &counter_) != ERROR_SUCCESS) {
        counter_ = nullptr;
        return 0;
    }
    return 1;
}

int PdhCounterQuery::openByIndex(std::uint32_t objectIndex, std::uint32_t counterIndex, const char* instanceName)
{
    DynamicLibrary local;
    const auto lookup = bindLookup(local);
    if (!lookup)
        return 0;
    char objectName[kPathLength + 1] = {};
    char counterName[kPathLength + 1] = {};
    DWORD size = kPathLength;
    if (lookup(nullptr, objectIndex, objectName, &size) != ERROR_SUCCESS)
        return 0;
    // The first lookup overwrote size with the length of its result, so the full capacity is set
    // again.
    size = kPathLength;
    if (lookup(nullptr, counterIndex, counterName, &size) != ERROR_SUCCESS)
        return 0;
    return openByName(objectName, counterName, instanceName);
}

std::uint32_t PdhCounterQuery::readValue(int* succeeded)
{
    // Cleared up front so that each early return reports failure.
    if (succeeded)
        *succeeded = 0;
    if (!query_ || !counter_ || !functions_.collectQueryData || !functions_.getFormattedCounterValue)
        return 0;
    if (functions_.collectQueryData(query_) != ERROR_SUCCESS)
        return 0;
    PDH_FMT_COUNTERVALUE value{};
    // Rate counters need two collections, so the first read after opening usually fails here and
    // gives 0.
    if (functions_.getFormattedCounterValue(counter_, PDH_FMT_LONG, nullptr, &value) != ERROR_SUCCESS)
        return 0;
    if (succeeded)
        *succeeded = 1;
    return static_cast<std::uint32_t>(value.longValue);
}

void PdhCounterQuery::close()
{
    // The order matters: the counter before the query that holds it, and both before the function
    // pointers and library needed to release them.
    if (counter_ && functions_.removeCounter) {
        functions_.removeCounter(counter_);
        counter_ = nullptr;
    }
    if (query_ && functions_.closeQuery) {
        functions_.closeQuery(query_);
        query_ = nullptr;
    }
    counter_ = nullptr;
    query_ = nullptr;
    functions_ = PdhFunctions{};
    library_.unload();
}

}  // namespace nivo
