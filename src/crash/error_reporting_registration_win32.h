#pragma once
// ErrorReportingRegistration: hands a crash file to the system's error reporting (Windows Vista and
// later), so that its own report can carry it. Older systems lack the call; then nothing happens.
#include "base/dynamic_library.h"

namespace nivo {

class ErrorReportingRegistration {
public:
    void registerFile(const char* path);

private:
    using WerRegisterFileFunction = long(__stdcall*)(const wchar_t*, int, unsigned long);

    DynamicLibrary kernel_;
    WerRegisterFileFunction register_ = nullptr;
    bool lookedUp_ = false;
};

} // namespace nivo
