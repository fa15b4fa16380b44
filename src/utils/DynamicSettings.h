#pragma once

#include "vk/serialization/Forward.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace KELMIRO::utils {

// The value of a setting, by alternative: 0 integer, 1 float, 2 list of
// integers, 3 list of floats, 4 bool, 5 wide string. The order is part of
// the archived form.
using SettingValue =
    std::variant<std::int32_t, float, std::vector<std::int32_t>, std::vector<float>, bool, std::wstring>;

// Settings by key: a value per key and, per key, the values a user may choose
// from (a key may have either without the other). The typed getters never
// convert between kinds: a key that holds another kind reads as unset.
template <class Key>
class DynamicSettings
{
public:
    using ValueMap = std::map<Key, SettingValue>;
    using ChoiceMap = std::map<Key, std::vector<SettingValue>>;

    // Inserts the key or replaces its value, of whatever kind.
    void setValue(const Key& key, SettingValue value);
    // The key's list of choices, created empty on first use.
    std::vector<SettingValue>& choices(const Key& key);

    // Copies the key's value into `value` and returns true; false (and
    // `value` unchanged) when the key has no value.
    bool tryGetValue(const Key& key, SettingValue& value) const;

    std::optional<std::int32_t> getInt(const Key& key) const;
    std::optional<float> getFloat(const Key& key) const;
    std::optional<std::vector<float>> getFloatVector(const Key& key) const;
    std::optional<std::vector<float>> getFloatList(const Key& key) const { return getFloatVector(key); }
    std::optional<bool> getBool(const Key& key) const;
    std::optional<std::wstring> getWString(const Key& key) const;

    // In key order.
    const ValueMap& values() const noexcept { return valueTable; }
    const ChoiceMap& choiceLists() const noexcept { return choiceTable; }

    // Version 1: the values (count, then key and value per entry in key
    // order), then the choice lists (count, then key, element count and
    // values). Only written.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;

private:
    template <class T>
    std::optional<T> get(const Key& key) const;

    ValueMap valueTable;
    ChoiceMap choiceTable;
};

extern template class DynamicSettings<std::string>;

} // namespace KELMIRO::utils
