// The symbol search path of the crash handler. (The handler itself runs in the crash probe's test:
// binding the debug-help library and writing a dump take seconds under Wine.)
#include "crash/debug_help_api_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace nivo {

TEST(CrashHandlerWindows, SymbolPathFromDirectoryAndEnvironment)
{
    char systemRoot[MAX_PATH] = {};
    GetEnvironmentVariableA("SYSTEMROOT", systemRoot, MAX_PATH);
    SetEnvironmentVariableA("_NT_SYMBOL_PATH", "srv*C:\\symbols");
    SetEnvironmentVariableA("_NT_ALTERNATE_SYMBOL_PATH", nullptr);
    EXPECT_EQ(std::string("C:\\Nivo\\;srv*C:\\symbols;") + systemRoot, symbolSearchPath("C:\\Nivo\\").str());
    SetEnvironmentVariableA("_NT_SYMBOL_PATH", nullptr);
    SetEnvironmentVariableA("_NT_ALTERNATE_SYMBOL_PATH", "D:\\alt");
    EXPECT_EQ(std::string("C:\\Nivo\\;D:\\alt;") + systemRoot, symbolSearchPath("C:\\Nivo\\").str());
    SetEnvironmentVariableA("_NT_ALTERNATE_SYMBOL_PATH", nullptr);
}

} // namespace nivo
