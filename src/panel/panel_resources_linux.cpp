/*
 * Finds a panel resource by its name and copies the bytes out, either from an embedded table or
 * from a folder on disk.
 */
#include "panel/panel_resources.h"

#include "base/file.h"

namespace nivo {

bool EmbeddedPanelResources::read(std::string_view name, std::string& bytes) const
{
    const EmbeddedFiles embedded = embeddedPanelFiles();
    // Names must match exactly; a miss leaves `bytes` as it was.
    for (std::size_t i = 0; i < embedded.count; ++i) {
        if (embedded.files[i].name == name) {
            bytes.assign(embedded.files[i].bytes);
            return true;
        }
    }
    return false;
}

bool FolderPanelResources::read(std::string_view name, std::string& bytes) const
{
    if (name.find("..") != std::string_view::npos)
        return false; // stays inside the folder whatever the caller passes
    return readWholeFile((folder_ + "/" + std::string(name)).c_str(), bytes);
}

} // namespace nivo
