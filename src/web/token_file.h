#pragma once
// The token of a run given in a file (--token-file): its first line, from a file that other users
// cannot read (the owner's group may: a service shares its token with an administrators' group).
#include <string>
#include <string_view>

namespace nivo {

// The first line of `text`, without its line end and trailing blanks.
std::string firstLine(std::string_view text);

// False with `error` set: "cannot read FILE: REASON" when the file cannot be opened or read, a
// refusal when other users may read it, "no usable token in FILE ..." when its first line is none.
bool readTokenFile(const std::string& path, std::string& token, std::string& error);

} // namespace nivo
