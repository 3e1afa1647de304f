#include "panel/page_templates.h"

#include "base/module.h"

namespace nivo {

bool ResourcePageTemplates::load(unsigned id, String& text)
{
    // The templates are stored in the ANSI code page already, so their bytes are the text.
    return loadTextResource(module_, resourceId(HTML_RESOURCE_TYPE), resourceId(id), text) == 1;
}

} // namespace nivo
