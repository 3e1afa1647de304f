#pragma once
// The page templates as the platform keeps them.
#include "panel/panel_page.h"
#ifndef _WIN32
#include "panel/panel_resources.h"
#endif

namespace nivo {

#ifdef _WIN32
// Resources of the HTML type of a module (none: the executable).
class ResourcePageTemplates : public PageTemplates {
public:
    explicit ResourcePageTemplates(void* module = nullptr) : module_(module) {}
    bool load(unsigned id, String& text) override;

private:
    void* module_;
};
#else
// The template files among the panel's resources ("page.htm", "object.htm", "item.htm"). They hold
// the bytes the Windows program carries (GBK); they are converted to the narrow code page (UTF-8).
class PanelFilePageTemplates : public PageTemplates {
public:
    explicit PanelFilePageTemplates(const PanelResources& files) : files_(files) {}
    bool load(unsigned id, String& text) override;

private:
    const PanelResources& files_;
};
#endif

// The file name of a template in the resource folder; nullptr for an unknown id.
const char* templateFileName(unsigned id);

} // namespace nivo
