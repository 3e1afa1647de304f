#pragma once
// The little JSON the web panel writes: string literals; and the one rule for text that leaves the
// program as UTF-8 (pages, patches, metrics).
#include <string>
#include <string_view>

namespace nivo {

// `text` as a JSON string literal, quotes included. Control characters, quotes, backslashes and the
// characters that could end a script block are escaped; other bytes pass as they are (UTF-8).
std::string jsonString(std::string_view text);

// `text` with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD. A name
// may hold any bytes (a process's name is cut at 15 bytes, which can split a character), and one bad
// byte makes a whole scrape or page invalid.
std::string validUtf8(std::string_view text);

} // namespace nivo
