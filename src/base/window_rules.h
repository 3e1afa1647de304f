#pragma once
// Rules of the window and dialog helpers that need no window system, kept apart so that they are
// tested natively.
#include "base/string.h"

#include <cstdarg>
#include <cstdint>

namespace nivo {

// Message boxes show at most this many bytes of text; longer text is cut.
inline constexpr std::size_t kMessageTextLimit = 1023;

// Size at which a dialog's large icon is loaded for the system's large-icon metric: the next of 16,
// 32, 48 and 256 pixels (16 or less is used as it is), so that the icon resource's own image is
// picked instead of a scaled one.
int largeIconSize(int metric);

// The window property under which a subclass of the given tag stores itself. Built on the stack,
// since subclass procedures look it up for every message.
struct SubclassPropertyName {
    explicit SubclassPropertyName(std::uint32_t tag);
    const char* c_str() const { return text; }
    char text[40];
};

// Formats a message-box text, cut to `kMessageTextLimit` bytes.
String formatMessageText(const char* format, va_list args);

} // namespace nivo
