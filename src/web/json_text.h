#pragma once
// The little JSON the web panel writes: string literals.
#include <string>
#include <string_view>

namespace nivo {

// `text` as a JSON string literal, quotes included. Control characters, quotes, backslashes and the
// characters that could end a script block are escaped; other bytes pass as they are (UTF-8).
std::string jsonString(std::string_view text);

} // namespace nivo
