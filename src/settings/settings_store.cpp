/*
 * Keeps the program's settings behind one interface, whatever the storage. SettingsStore::open
 * picks a backend, the calls after it are forwarded there, and close drops it; without a backend,
 * getInt returns its default and writes return 0. The file backend goes through the
 * private-profile calls and passes each value name through encodeProfileKey, while its enumeration
 * decodes the names again before the visitor sees them.
 */
#include "settings/settings_store.h"

#include "base/code_page.h"
#include "base/file.h"
#include "base/text_format.h"
#include "settings/private_profile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace nivo {

namespace {

const char* sectionOrDefault(const char* section)
{
    return section ? section : kDefaultSection;
}

// Blanks matter only at the edges, where reading the file would trim them away. '%' is escaped as
// well, so that decoding cannot mistake a literal one for an escape.
bool needsEscape(char c, bool atEdge)
{
    // Where char is signed, bytes above 127 are negative and would pass as control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return c == '%' || c == '=' || c == '[' || c == ']' || c == ';' || c == '"' || byte < 0x20 ||
           byte == 0x7F || (atEdge && (c == ' ' || c == '\t'));
}

// The file form: values in an initialisation file, read and written through the private-profile calls.
class ProfileSettings final : public SettingsBackend {
public:
    explicit ProfileSettings(const char* filePath) : path_(filePath) {}

    std::int32_t getInt(const char* name, std::int32_t defaultValue, const char* section) override
    {
        char text[260];
        profileGetString(path_.c_str(), sectionOrDefault(section), encodeProfileKey(name).c_str(), "", text,
                         259);
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text, &end, 10);
        // Nothing numeric was read: the value is missing, empty or other text.
        if (end == text)
            return defaultValue;
        // Keeps the low 32 bits, so "4294967295" and "-1" both give -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    int setInt(const char* name, std::int32_t value, const char* section) override
    {
        // Written unsigned: -1 becomes "4294967295", which getInt turns back into -1.
        const std::string text = std::to_string(static_cast<std::uint32_t>(value));
        return profileWriteString(path_.c_str(), sectionOrDefault(section), encodeProfileKey(name).c_str(),
                                  text.c_str());
    }

    int getString(const char* name, String& output, const char* defaultValue, const char* section) override
    {
        // The text may have been cut when it fills the buffer exactly: try again with twice the room.
        const std::string key = encodeProfileKey(name);
        std::size_t size = output.capacity() - 1;
        // Six reads at most, with size doubling: a start of 64 ends at 2048. A text that exactly
        // fills the buffer costs one more read, and one still too long after the last read stays
        // cut.
        for (int attempt = 0; attempt < 6; ++attempt) {
            std::vector<char> buffer(size + 1, '\0');
            const std::size_t got = profileGetString(path_.c_str(), sectionOrDefault(section), key.c_str(),
                                                     defaultValue ? defaultValue : "", buffer.data(), size);
            output.assign(buffer.data(), got);
            if (got != size - 1)
                break;
            size *= 2;
        }
        return 1;
    }

    int setString(const char* name, const char* text, const char* section) override
    {
        return profileWriteString(path_.c_str(), sectionOrDefault(section), encodeProfileKey(name).c_str(),
                                  text);
    }

    int deleteSection(const char* section) override
    {
        // Clears the entries but leaves the section's header in the file.
        return profileClearSection(path_.c_str(), sectionOrDefault(section));
    }

    void enumerateSection(const char* section, const SectionVisitor& visitor) override
    {
        std::vector<char> names(1000);
        for (;;) {
            const std::size_t got = profileGetString(path_.c_str(), sectionOrDefault(section), nullptr, "",
                                                     names.data(), names.size());
            // A cut list returns exactly size - 2, so anything below that is complete.
            if (got < names.size() - 2)
                break;
            names.assign(names.size() + 1000, '\0'); // the list was cut
        }
        // Each name ends in a NUL and an empty name ends the list. The names were collected
        // beforehand, so changes the visitor makes to the file do not disturb the walk.
        for (const char* key = names.data(); *key; key += std::strlen(key) + 1) {
            const std::string name = decodeProfileKey(key);
            // getInt encodes the decoded name again to find its entry; a value that is not a
            // number is reported as 0.
            if (!visitor(name.c_str(), getInt(name.c_str(), 0, section)))
                break;
        }
    }

private:
    std::string path_;
};

} // namespace

// For example " a=b" becomes "%20a%3Db", while the inner blank of "a b" stays.
std::string encodeProfileKey(std::string_view name)
{
    std::string key;
    static constexpr char kHex[] = "0123456789ABCDEF";
    // A std::string copy, because charLength takes a pointer and a string_view need not end in a
    // NUL.
    const std::string text(name);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = charLength(text.c_str() + i);
        const bool atEdge = i == 0 || i + length == text.size();
        // Only single-byte characters are examined. A multi-byte character is copied whole, since
        // its second byte may have the same value as one of the escaped characters.
        if (length == 1 && needsEscape(text[i], atEdge)) {
            const auto byte = static_cast<unsigned char>(text[i]);
            key += '%';
            key += kHex[byte >> 4];
            key += kHex[byte & 0xF];
        } else {
            key.append(text, i, length);
        }
        i += length;
    }
    return key;
}

std::string decodeProfileKey(std::string_view key)
{
    std::string name;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // A '%' without two hex digits after it is kept as it is, so "100%" stays unchanged. In
        // "a%3Db" the digits give 3 * 16 + 13 = 61, which is '='.
        if (key[i] == '%' && i + 2 < key.size() && hexDigitValue(key[i + 1]) >= 0 &&
            hexDigitValue(key[i + 2]) >= 0) {
            name += static_cast<char>(hexDigitValue(key[i + 1]) * 16 + hexDigitValue(key[i + 2]));
            i += 2;
        } else {
            name += key[i];
        }
    }
    return name;
}

SettingsStore::SettingsStore() = default;

SettingsStore::~SettingsStore() = default;

// "tool.html" becomes "tool.html.ini", since its extension has four characters.
String SettingsStore::iniFileName(const char* executablePath)
{
    String name = String(executablePath).fileName();
    // An extension of up to three characters is replaced; a longer one is kept.
    name.removeExtension(3);
    name.append(".ini");
    return name;
}

// Returns 1 whichever backend results, even the null one makeRegistrySettings gives on Linux.
// filePath_ stays empty outside IniFile mode.
int SettingsStore::open(SettingsMode mode, const char* keyPath, const char* executablePath)
{
    mode_ = mode;
    filePath_.clear();
    if (mode == SettingsMode::IniFile) {
        filePath_ = executablePath;
        filePath_.cutToDirectory();
        // Appended without a separator, so the directory left by the cut has to end in one.
        filePath_.append(iniFileName(executablePath));
        backend_ = makeProfileSettings(filePath_.c_str());
    } else {
        backend_ = makeRegistrySettings(keyPath);
    }
    return 1;
}

// filePath_ keeps its last value; only open changes it.
void SettingsStore::close()
{
    backend_.reset();
    mode_ = SettingsMode::None;
}

std::int32_t SettingsStore::getInt(const char* name, std::int32_t defaultValue, const char* section)
{
    return backend_ ? backend_->getInt(name, defaultValue, section) : defaultValue;
}

int SettingsStore::setInt(const char* name, std::int32_t value, const char* section)
{
    return backend_ ? backend_->setInt(name, value, section) : 0;
}

// Without a backend the result is 0 and output is left alone: the default is not copied into it.
int SettingsStore::getString(const char* name, String& output, const char* defaultValue, const char* section)
{
    return backend_ ? backend_->getString(name, output, defaultValue, section) : 0;
}

int SettingsStore::setString(const char* name, const char* text, const char* section)
{
    return backend_ ? backend_->setString(name, text, section) : 0;
}

int SettingsStore::deleteSection(const char* section)
{
    return backend_ ? backend_->deleteSection(section) : 0;
}

// The 1 says only that there was a backend to ask; an empty section or a walk the visitor stopped
// gives 1 too.
int SettingsStore::enumerateSection(const char* section, const SectionVisitor& visitor)
{
    if (!backend_)
        return 0;
    backend_->enumerateSection(section, visitor);
    return 1;
}

std::unique_ptr<SettingsBackend> makeProfileSettings(const char* filePath)
{
    return std::make_unique<ProfileSettings>(filePath);
}

// Only the switch value 1 counts; any other leaves the decision to the marker file. The directory
// must end in a separator, as the name is appended directly.
bool isPortableMode(std::int64_t portableSwitch, const char* executableDirectory)
{
    if (portableSwitch == 1)
        return true;
    String marker(executableDirectory);
    marker.append("portable.dat");
    return fileExists(marker.c_str());
}

} // namespace nivo
