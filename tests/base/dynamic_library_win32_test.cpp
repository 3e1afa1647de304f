// System libraries come from the system folder, whatever lies beside the program.
#include "base/dynamic_library.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace nivo {
namespace {

std::string moduleFolder(void* module)
{
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\'));
}

TEST(DynamicLibraryWindows, BareNamesComeFromTheSystemFolderOnly)
{
    char system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    ASSERT_NE(INVALID_FILE_ATTRIBUTES,
              GetFileAttributesA((moduleFolder(nullptr) + "\\nivo-planted.dll").c_str()))
        << "the planted library lies beside the test program";

    // Laid beside the program, not in the system folder: never loaded by its bare name.
    const DynamicLibrary planted("nivo-planted.dll");
    EXPECT_FALSE(planted.loaded());
    // Its full path still loads: only bare names mean the system's.
    const DynamicLibrary byPath((moduleFolder(nullptr) + "\\nivo-planted.dll").c_str());
    ASSERT_TRUE(byPath.loaded());
    EXPECT_NE(nullptr, byPath.symbol("plantedLibraryMarker"));

    for (const char* name : {"dbghelp.dll", "wintrust.dll", "kernel32.dll", "comctl32.dll"}) {
        const DynamicLibrary library(name);
        ASSERT_TRUE(library.loaded()) << name;
        if (std::string(name) != "comctl32.dll") { // the side-by-side version may live elsewhere
            EXPECT_EQ(0, lstrcmpiA(system, moduleFolder(library.handle()).c_str())) << name;
        }
    }
}

} // namespace
} // namespace nivo
