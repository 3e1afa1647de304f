/*
 * Computes icon sizes, property names and message text from the arguments alone.
 */
#include "base/window_rules.h"

#include <cstdio>

namespace nivo {

int largeIconSize(int metric)
{
    if (metric <= 16)
        return metric;
    // A metric of 20 gives 32; 49 gives 256.
    if (metric <= 32)
        return 32;
    if (metric <= 48)
        return 48;
    return 256;
}

SubclassPropertyName::SubclassPropertyName(std::uint32_t tag)
{
    std::snprintf(text, sizeof text, "_C_SubClassing_Property_%08X", static_cast<unsigned>(tag));
}

String formatMessageText(const char* format, va_list args)
{
    // The extra byte holds the terminator.
    char buffer[kMessageTextLimit + 1];
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    // A formatting error yields empty text.
    if (written < 0)
        buffer[0] = '\0';
    return {buffer};
}

} // namespace nivo
