#pragma once
// Which source names the owners of ports, for /metrics: the program sets it once at start.
#include <string>

namespace nivo {

void publishOwnerSource(bool kernelEvents);

// The gauge's lines: 1 for the source in use, 0 for the other; empty before anything was published.
std::string ownerSourceMetric();

} // namespace nivo
