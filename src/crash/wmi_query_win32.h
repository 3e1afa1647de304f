#pragma once
// One WMI query on the calling thread, for a single text property.
#include "base/string.h"

namespace nivo {

class WmiQuery {
public:
    // The text of `property` of the first object the query returns: a text as it is, a 32-bit integer
    // as "%d", a Boolean as "TRUE"/"FALSE", an array of texts by its first element. False for any other
    // type, no object, or when COM or WMI cannot be used on this thread. COM is uninitialised again
    // before this returns.
    static bool firstText(const char* nameSpace, const char* query, const char* property, String& text);
};

} // namespace nivo
