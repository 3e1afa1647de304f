#pragma once
// Dialog templates get the system's message font: a template stored with one of the old default
// faces is copied with the face and size of the message font (or the shell's dialog font), so
// dialogs look like the rest of the system.
#include "base/string.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace nivo {

// What the system says about fonts.
struct FontEnvironment {
    String messageFace;     // face of the non-client metrics' message font
    int messageHeight = 0;  // its height in pixels (negative: character height)
    int pixelsPerInch = 96; // of the screen, vertically
    std::function<bool(const char* face)> faceInstalled;
};

struct DialogFont {
    String face;
    int points = 0;
};

// The font a template with `templateFace` gets; false when the template is to be used as stored.
bool chooseDialogFont(const String& templateFace, const FontEnvironment& environment, bool preferShellFont,
                      DialogFont& font);

// The font of a template in either layout (with or without the extended header); false when the
// template sets no font or is malformed.
bool readDialogFont(const void* dialogTemplate, std::size_t size, String& face, int& points);

// A copy of the template with another font, controls kept on their four-byte boundaries; empty when
// the template sets no font or is malformed.
std::vector<unsigned char> replaceDialogFont(const void* dialogTemplate, std::size_t size,
                                             const DialogFont& font);

// The whole rule over a given environment: a new template, or empty when it is to be used as stored.
std::vector<unsigned char> adjustDialogTemplate(const void* dialogTemplate, std::size_t size,
                                                bool preferShellFont, const FontEnvironment& environment);

#ifdef _WIN32
// The same with the system's message font and installed faces.
std::vector<unsigned char> adjustDialogFont(const void* dialogTemplate, std::size_t size,
                                            bool preferShellFont);
#endif

} // namespace nivo
