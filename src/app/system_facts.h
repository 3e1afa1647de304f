#pragma once
// The few facts about the running system that the shell needs. Windows only. (The platform
// information of the foundation answers the same questions in more detail; these two readers give
// way to it once it is part of the program.)
#include <cstdint>

namespace nivo {

struct WindowsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    bool windows9x = false;  // the Windows 95/98/Me family
};
WindowsVersion windowsVersion();

// The major version of the loaded common-controls library (6 with visual styles); 0 when unknown.
std::uint32_t commonControlsMajorVersion();

}  // namespace nivo
