#pragma once
// SettingsStore: the program's persistent values, in the registry key of the current user or, in
// portable mode, in an initialisation file beside the executable. Every read takes a default that is
// returned when the value is missing; every write goes straight to the storage.
#include "base/string.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace nivo {

enum class SettingsMode : std::uint32_t { None = 0, Registry = 1, IniFile = 2 };

inline constexpr const char* kSettingsKeyPath = "Software\\Kavrin\\Nivo";
inline constexpr const char* kDefaultSection = "Settings";
inline constexpr const char* kHideSection = "Hide";

// Called once per value of a section with its name and integer value; returning 0 stops the walk.
using SectionVisitor = std::function<int(const char* name, std::int32_t value)>;

// One storage form.
class SettingsBackend {
public:
    virtual ~SettingsBackend() = default;
    virtual std::int32_t getInt(const char* name, std::int32_t defaultValue, const char* section) = 0;
    virtual int setInt(const char* name, std::int32_t value, const char* section) = 0;
    virtual int getString(const char* name, String& output, const char* defaultValue,
                          const char* section) = 0;
    virtual int setString(const char* name, const char* text, const char* section) = 0;
    virtual int deleteSection(const char* section) = 0;
    virtual void enumerateSection(const char* section, const SectionVisitor& visitor) = 0;
};

class SettingsStore {
public:
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // `executablePath` names the file in IniFile mode: Nivo.exe keeps Nivo.ini beside it.
    int open(SettingsMode mode, const char* keyPath, const char* executablePath);
    void close();
    SettingsMode mode() const { return mode_; }
    const String& filePath() const { return filePath_; }

    // A null section means "Settings".
    std::int32_t getInt(const char* name, std::int32_t defaultValue, const char* section = nullptr);
    int setInt(const char* name, std::int32_t value, const char* section = nullptr);
    int getString(const char* name, String& output, const char* defaultValue, const char* section = nullptr);
    int setString(const char* name, const char* text, const char* section = nullptr);
    int deleteSection(const char* section);
    int enumerateSection(const char* section, const SectionVisitor& visitor);

    // The file name of IniFile mode for an executable path: "tool.exe" gives "tool.ini".
    static String iniFileName(const char* executablePath);

private:
    SettingsMode mode_ = SettingsMode::None;
    String filePath_;
    std::unique_ptr<SettingsBackend> backend_;
};

// Portable mode: the "p" switch, or a file "portable.dat" in the executable's directory.
bool isPortableMode(std::int64_t portableSwitch, const char* executableDirectory);

// Storage forms. The registry exists on Windows only (null elsewhere).
std::unique_ptr<SettingsBackend> makeRegistrySettings(const char* keyPath);
std::unique_ptr<SettingsBackend> makeProfileSettings(const char* filePath);

// Key names of the file form are stored escaped, so that a hidden item named "a=b", "[x]", ";x" or
// " x" cannot break the file or another value: '%', '=', '[', ']', ';', '"', control characters and
// leading or trailing blanks become "%XX". Other names are written as they are.
std::string encodeProfileKey(std::string_view name);
std::string decodeProfileKey(std::string_view key);

} // namespace nivo
