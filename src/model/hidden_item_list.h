#pragma once
// HiddenItemList: names of traffic items the user chose not to see. They are still counted; the panel
// and the layout signature leave them out. Persisted as the settings section "Hide".
#include "base/object_list.h"
#include "base/string.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace nivo {

// The integer values of one settings section (registry key or INI section).
class SettingsSectionStore {
public:
    virtual ~SettingsSectionStore() = default;
    virtual int valueNames(const char* section, std::vector<String>& names) = 0; // 1 on success
    virtual int deleteSection(const char* section) = 0;
    virtual int setInteger(const char* section, const char* name, std::uint32_t value) = 0;
};

class HiddenItemList {
public:
    static constexpr const char* kSection = "Hide";

    explicit HiddenItemList(SettingsSectionStore* store = nullptr) : store_(store) {}
    ~HiddenItemList() { clear(); }
    HiddenItemList(const HiddenItemList&) = delete;
    HiddenItemList& operator=(const HiddenItemList&) = delete;

    void setStore(SettingsSectionStore* store) { store_ = store; }

    bool isHidden(std::string_view name); // case-insensitive, multibyte-aware
    void hideItem(std::string_view name);
    void unhideItem(std::string_view name);
    void loadHiddenList();
    void saveHiddenList();
    void clear() { entries_.clear(); }
    std::vector<String> names(); // list order

private:
    struct Entry : ListNode {
        explicit Entry(std::string_view text) : name(text) {}
        String name;
    };
    Entry* find(std::string_view name); // caller holds the lock

    SettingsSectionStore* store_;
    ObjectList<Entry> entries_;
};

} // namespace nivo
