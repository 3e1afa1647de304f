/*
 * Builds the candidate names for the crash files and takes the user's folder and computer name out
 * of text. The removal is one left-to-right pass per name, each working on the result of the one
 * before, and replaces a name only where it stands whole.
 */
#include "crash/crash_file_names.h"

#include "base/code_page.h"

#include <cctype>

namespace nivo {

namespace {

constexpr int kRandomTags = 3;

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Whether `name` is at `position` of `text`, ignoring the case of single-byte letters.
bool matchesAt(const String& text, std::size_t position, const String& name)
{
    // The subtraction cannot wrap, as the caller keeps `position` below the length.
    if (name.empty() || text.length() - position < name.length())
        return false;
    for (std::size_t i = 0; i < name.length(); ++i) {
        const auto a = static_cast<unsigned char>(text.at(position + i));
        const auto b = static_cast<unsigned char>(name.at(i));
        if (a != b && (a >= 0x80 || b >= 0x80 || std::tolower(a) != std::tolower(b)))
            return false;
    }
    return true;
}

// A folder name ends at a separator or where the path does.
bool endsName(const String& text, std::size_t position)
{
    // Without this test "C:\Users\me" would also be found at the start of "C:\Users\media".
    if (position >= text.length())
        return true;
    const char c = text.at(position);
    return isSeparator(c) || c == '\r' || c == '\n' || c == ' ' || c == '"' || c == ';';
}

String withoutTrailingSeparator(const String& folder)
{
    String trimmed(folder);
    // With its separator left on, a folder would not match a path that ends at the folder itself.
    // One character is always kept.
    while (trimmed.length() > 1 && isSeparator(trimmed.at(trimmed.length() - 1)))
        trimmed.truncate(trimmed.length() - 1);
    return trimmed;
}

// Replaces each whole `name` that follows `before` (a text that must precede it, may be empty).
String replaceNames(const String& text, const String& name, const char* before, const char* replacement)
{
    String search(before);
    search.append(name);
    String result;
    std::size_t i = 0;
    while (i < text.length()) {
        if (matchesAt(text, i, search) && endsName(text, i + search.length())) {
            result.append(before);
            result.append(replacement);
            i += search.length();
            continue;
        }
        // Copying whole characters keeps a match from starting at the second byte of a double-byte
        // one.
        const std::size_t step = charLength(text.c_str() + i);
        result.append(text.c_str() + i, step);
        i += step;
    }
    return result;
}

} // namespace

std::vector<String> crashFileStems(const String& executableBase, const String& temporaryFolder,
                                   const std::function<std::uint32_t()>& random)
{
    std::vector<String> stems{executableBase};
    for (int i = 0; i < kRandomTags; ++i) {
        String stem;
        stem.format("%s_%08X", executableBase.c_str(), static_cast<unsigned>(random()));
        stems.push_back(stem);
    }
    for (int i = 0; i < kRandomTags; ++i) {
        String stem;
        // No separator is added here, so the temporary folder must come with its own at the end.
        stem.format("%sMiniDump_%08X", temporaryFolder.c_str(), static_cast<unsigned>(random()));
        stems.push_back(stem);
    }
    return stems;
}

String withoutPersonalNames(const String& text, const PersonalNames& names)
{
    String result(text);
    for (const String& folder : names.profileFolders) {
        const String trimmed = withoutTrailingSeparator(folder);
        if (trimmed.length() > 3) // never a drive's root
            result = replaceNames(result, trimmed, "", "%USERPROFILE%");
    }
    // The two backslashes limit this to network paths: "\\PC\share" becomes
    // "\\%COMPUTERNAME%\share", while a plain "PC" stays.
    if (!names.computerName.empty())
        result = replaceNames(result, names.computerName, "\\\\", "%COMPUTERNAME%");
    return result;
}

} // namespace nivo
