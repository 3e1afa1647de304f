/*
 * Supplies the system's message font, screen resolution and an installed-face test to the dialog
 * template rule. adjustDialogFont fills a FontEnvironment and passes it on with the template. If
 * the metrics can't be read, it returns an empty vector, which means the template is used as
 * stored.
 */
#include "base/dialog_font.h"

#include "base/handles_win32.h"

#include <cstddef>
#include <cstring>

namespace nivo {

namespace {

int CALLBACK noteFace(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0; // one is enough
}

bool faceInstalled(const char* face)
{
    // DEFAULT_CHARSET makes the enumeration match the face name in any character set.
    LOGFONTA wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    // The name must fit lfFaceName with its terminator; a longer one counts as not installed.
    if (std::strlen(face) >= sizeof wanted.lfFaceName)
        return false;
    std::strcpy(wanted.lfFaceName, face);
    bool found = false;
    const WindowDc screen(nullptr);
    if (!screen)
        return false;
    EnumFontFamiliesExA(screen.get(), &wanted, noteFace, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

bool readEnvironment(FontEnvironment& environment)
{
    NONCLIENTMETRICSA metrics{};
    // The size without the padded border (340 bytes), which systems before Vista refuse.
    metrics.cbSize = offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth);
    static_assert(offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth) == 340);
    if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
        return false;
    environment.messageFace = metrics.lfMessageFont.lfFaceName;
    environment.messageHeight = metrics.lfMessageFont.lfHeight;
    // Without a screen context the default of 96 pixels per inch stays.
    if (const WindowDc screen(nullptr); screen)
        environment.pixelsPerInch = GetDeviceCaps(screen.get(), LOGPIXELSY);
    environment.faceInstalled = faceInstalled;
    return true;
}

} // namespace

std::vector<unsigned char> adjustDialogFont(const void* dialogTemplate, std::size_t size,
                                            bool preferShellFont)
{
    FontEnvironment environment;
    if (!readEnvironment(environment))
        return {};
    return adjustDialogTemplate(dialogTemplate, size, preferShellFont, environment);
}

} // namespace nivo
