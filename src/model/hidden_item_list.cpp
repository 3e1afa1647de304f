/*
 * Keeps a list of names compared without regard to case, and mirrors it in a settings section
 * where the value names are the data. Lookups and edits hold the list's lock around find, which
 * takes none itself.
 */
#include "model/hidden_item_list.h"

namespace nivo {

HiddenItemList::Entry* HiddenItemList::find(std::string_view name)
{
    const String wanted(name);
    for (Entry* entry = entries_.first(); entry; entry = entries_.next(entry)) {
        if (entry->name.equalsNoCase(wanted.c_str()))
            return entry;
    }
    return nullptr;
}

bool HiddenItemList::isHidden(std::string_view name)
{
    ExclusiveLock lock(entries_);
    return find(name) != nullptr;
}

void HiddenItemList::hideItem(std::string_view name)
{
    ExclusiveLock lock(entries_); // re-entrant: the insertion below takes it again
    // Hiding "Foo" after "foo" keeps the first spelling; with no duplicates, one removal is enough
    // to unhide a name.
    if (!find(name))
        entries_.prepend(new Entry(name));
}

void HiddenItemList::unhideItem(std::string_view name)
{
    ExclusiveLock lock(entries_);
    if (Entry* entry = find(name)) {
        entries_.remove(entry);
        delete entry;
    }
}

void HiddenItemList::loadHiddenList()
{
    std::vector<String> names;
    if (!store_ || !store_->valueNames(kSection, names))
        return;
    // Adds to what is already listed. Each name goes to the front, so stored A, B becomes B, A.
    for (const String& name : names)
        hideItem(name.view());
}

void HiddenItemList::saveHiddenList()
{
    if (!store_)
        return;
    ExclusiveLock lock(entries_);
    // Dropping the section first removes names unhidden since the last save.
    store_->deleteSection(kSection);
    entries_.forEach([this](const Entry& entry) { store_->setInteger(kSection, entry.name.c_str(), 0); });
}

std::vector<String> HiddenItemList::names()
{
    ExclusiveLock lock(entries_);
    std::vector<String> out;
    entries_.forEach([&out](const Entry& entry) { out.push_back(entry.name); });
    return out;
}

} // namespace nivo
