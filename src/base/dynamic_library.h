#pragma once
// Run-time binding of a system library: functions that some systems lack are looked up by name, so a
// missing one disables only its feature.
namespace nivo {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    explicit DynamicLibrary(const char* name) { load(name); }
    ~DynamicLibrary() { unload(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Unloads first; no error box appears for a missing library. A bare name is a system library,
    // loaded from the system folder only (on Windows).
    int load(const char* name);
    void unload();
    bool loaded() const { return handle_ != nullptr; }
    void* handle() const { return handle_; } // HMODULE / dlopen handle; still owned here
    void* symbol(const char* name) const;

    template <typename Function> Function function(const char* name) const
    {
        return reinterpret_cast<Function>(symbol(name));
    }

private:
    void* handle_ = nullptr;
};

} // namespace nivo
