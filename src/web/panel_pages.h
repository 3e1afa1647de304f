#pragma once
// The texts the web panel serves besides the panel itself: the page around it with its script, and
// the configuration page.
#include "base/string.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nivo {

// The page the browser opens: the panel as it is now (`panel`, the document's current page), with the
// script that keeps it current from the patches of /events.
std::string panelShellPage(const std::string& token, const std::string& panel);
// The script of that page: applies the patches and carries window.external's calls to the program.
const char* panelScript();

// The configuration page: the hidden items with Delete, and the options that apply on Linux.
std::string configPage(const std::string& token, const std::vector<String>& hiddenNames, std::uint32_t flags);

} // namespace nivo
