/*
 * Maps the three template ids to their file names, and any other id to nullptr.
 */
#include "panel/page_templates.h"

namespace nivo {

const char* templateFileName(unsigned id)
{
    switch (id) {
    case kPageTemplate:
        return "page.htm";
    case kObjectTemplate:
        return "object.htm";
    case kItemTemplate:
        return "item.htm";
    default:
        return nullptr;
    }
}

} // namespace nivo
