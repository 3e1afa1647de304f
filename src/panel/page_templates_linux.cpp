#include "panel/page_templates.h"

#include <iconv.h>

#include <string>

namespace nivo {

namespace {

// GBK to UTF-8 through the C library; false when the bytes are not GBK.
bool gbkToUtf8(const std::string& bytes, String& text)
{
    iconv_t converter = iconv_open("UTF-8", "GBK");
    // iconv_open's documented failure value.
    if (converter == reinterpret_cast<iconv_t>(-1)) // NOLINT(performance-no-int-to-ptr)
        return false;
    std::string out(bytes.size() * 3 / 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(converter, &in, &inLeft, &to, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0)
        return false;
    return text.assign(out.data(), out.size() - outLeft) == 1;
}

} // namespace

bool PanelFilePageTemplates::load(unsigned id, String& text)
{
    const char* name = templateFileName(id);
    std::string bytes;
    if (!name || !files_.read(name, bytes))
        return false;
    return gbkToUtf8(bytes, text);
}

} // namespace nivo
