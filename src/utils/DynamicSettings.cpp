/*
 * Keeps two independent maps, one of values and one of choice lists, and serves typed reads from
 * the first. The public getters all go through the private get(), which looks the key up and then
 * asks the variant for one kind. The member templates are defined here and not in the header, so
 * the instantiation at the end is what other sources link against.
 */
#include "utils/DynamicSettings.h"

#include "vk/serialization/Values.h"

namespace KELMIRO::utils {

template <class Key>
void DynamicSettings<Key>::setValue(const Key& key, SettingValue value)
{
    // Replaces the whole variant, so a key that held an integer may hold a float afterwards.
    valueTable.insert_or_assign(key, std::move(value));
}

template <class Key>
std::vector<SettingValue>& DynamicSettings<Key>::choices(const Key& key)
{
    // Even a mere look adds the key, which then shows in choiceLists() and in the archive. The
    // reference stays valid when other keys are added, as std::map does not move its entries.
    return choiceTable[key];
}

template <class Key>
bool DynamicSettings<Key>::tryGetValue(const Key& key, SettingValue& value) const
{
    const auto found = valueTable.find(key);
    if (found == valueTable.end())
        return false;
    value = found->second;
    return true;
}

template <class Key>
template <class T>
std::optional<T> DynamicSettings<Key>::get(const Key& key) const
{
    const auto found = valueTable.find(key);
    if (found == valueTable.end())
        return std::nullopt;
    // get_if gives null for another alternative, so an integer 512 asked for as float ends in
    // nullopt.
    if (const T* held = std::get_if<T>(&found->second))
        return *held;
    return std::nullopt;
}

template <class Key>
std::optional<std::int32_t> DynamicSettings<Key>::getInt(const Key& key) const
{
    return get<std::int32_t>(key);
}

template <class Key>
std::optional<float> DynamicSettings<Key>::getFloat(const Key& key) const
{
    return get<float>(key);
}

template <class Key>
std::optional<std::vector<float>> DynamicSettings<Key>::getFloatVector(const Key& key) const
{
    return get<std::vector<float>>(key);
}

template <class Key>
std::optional<bool> DynamicSettings<Key>::getBool(const Key& key) const
{
    return get<bool>(key);
}

template <class Key>
std::optional<std::wstring> DynamicSettings<Key>::getWString(const Key& key) const
{
    return get<std::wstring>(key);
}

template <class Key>
void DynamicSettings<Key>::archive(vk::serialization::Archiver& archiver) const
{
    // Values go before choice lists; this order is part of archive version 1.
    vk::serialization::write(archiver, valueTable);
    vk::serialization::write(archiver, choiceTable);
}

// Matches the extern template in the header; a further key type needs its own pair of lines.
template class DynamicSettings<std::string>;

} // namespace KELMIRO::utils
