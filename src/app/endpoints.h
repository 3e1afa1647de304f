#pragma once
// The servers the program talks to. Their host names are configuration values chosen when the
// program is built (empty by default: then no request can reach anyone).
#include "base/string.h"

namespace nivo {

const char* reportServerHost();
inline constexpr const char* kReportPath = "/ralfin/report.php";

}  // namespace nivo
