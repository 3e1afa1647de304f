#pragma once
// The page templates as the platform keeps them.
#include "panel/panel_page.h"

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
// The template files of the resource folder ("page.htm", "object.htm", "item.htm"). They hold the
// bytes the Windows program carries (GBK); they are converted to the narrow code page (UTF-8).
class FolderPageTemplates : public PageTemplates {
public:
    explicit FolderPageTemplates(String folder) : folder_(std::move(folder)) {}
    bool load(unsigned id, String& text) override;

private:
    String folder_;
};
#endif

// The file name of a template in the resource folder; nullptr for an unknown id.
const char* templateFileName(unsigned id);

} // namespace nivo
