/*
 * Maps the values of a source property to lists of definitions, with one template serving Boolean
 * and enumeration keys. Lookups fall back from the value's own list to the default list and then
 * to an empty one. Values enter either through addSourceValue, which refuses a repeated key, or
 * through setDefinitions, which replaces the stored list.
 */
#include "metadata/YmfDependencyDefinition.h"

#include "basics/FileFormatException.h"

#include <boost/filesystem/path.hpp>

#include <variant>

namespace Libraries::Materials::MetaData {

YmfDependencyDefinition::YmfDependencyDefinition(std::shared_ptr<YmfPropertyDefinition> source)
    : sourceProperty(std::move(source))
{
}

YmfDependencyDefinition::~YmfDependencyDefinition() = default;

// Follows the map's order, so false comes before true and enumeration texts are sorted.
template <typename Key> std::vector<ymf::YmfDocValue> YmfKeyedDependency<Key>::getSourceValues() const
{
    std::vector<ymf::YmfDocValue> values;
    values.reserve(definitionsByValue.size());
    for (const auto& entry : definitionsByValue)
        values.emplace_back(std::in_place_type<Key>, entry.first);
    return values;
}

template <typename Key>
YmfDefinitionList YmfKeyedDependency<Key>::getDefinitions(const std::optional<ymf::YmfDocValue>& value) const
{
    if (value) {
        // A value of another type yields null here and falls through to the defaults, just like a
        // missing value.
        if (const Key* key = std::get_if<Key>(&*value)) {
            // A null list stored for the value is returned as null; the defaults step in only when
            // the key is absent.
            if (const auto found = definitionsByValue.find(*key); found != definitionsByValue.end())
                return found->second;
        }
    }
    if (defaultDefinitions)
        return defaultDefinitions;
    // Made anew on each call, so a caller that adds to it does not change this dependency.
    return std::make_shared<std::vector<std::shared_ptr<YmfBaseDefinition>>>();
}

template <typename Key>
bool YmfKeyedDependency<Key>::setDefinitions(const ymf::YmfDocValue& value, YmfDefinitionList definitions)
{
    const Key* key = std::get_if<Key>(&value);
    if (key == nullptr)
        return false;
    definitionsByValue[*key] = std::move(definitions);
    return true;
}

template <typename Key> void YmfKeyedDependency<Key>::setDefaultDefinitions(YmfDefinitionList definitions)
{
    defaultDefinitions = std::move(definitions);
}

template <typename Key> bool YmfKeyedDependency<Key>::containsDefinition(const std::wstring& id) const
{
    for (const auto& entry : definitionsByValue) {
        // Null lists may be stored for a value, and null entries within a list are skipped as
        // well.
        if (!entry.second)
            continue;
        for (const auto& definition : *entry.second)
            if (definition && definition->id == id)
                return true;
    }
    return false;
}

template <typename Key> void YmfKeyedDependency<Key>::clear()
{
    definitionsByValue.clear();
    defaultDefinitions.reset();
}

template <typename Key> void YmfKeyedDependency<Key>::insertSourceValue(const Key& value, YmfDefinitionList definitions)
{
    // emplace keeps the existing entry when the key is taken, so the first list survives the
    // exception.
    if (!definitionsByValue.emplace(value, std::move(definitions)).second) {
        const std::wstring& source = sourceProperty ? sourceProperty->id : std::wstring();
        std::wstring details;
        // Must be decided at compile time, because a bool cannot be joined to a wide string.
        if constexpr (std::is_same_v<Key, bool>)
            details = L"Duplicate source value found in dependency \"" + source + L"\"";
        else
            details = L"Duplicate source value \"" + value + L"\" found in dependency \"" + source + L"\"";
        throw Basics::Exceptions::FileFormatException(boost::filesystem::path(), details);
    }
}

// The member templates are defined in this file only, so each key type used elsewhere needs its
// instantiation here.
template class YmfKeyedDependency<bool>;
template class YmfKeyedDependency<std::wstring>;

std::shared_ptr<YmfDependencyDefinition> YmfBoolDependency::clone() const
{
    // The copy has a map of its own, so clearing one side leaves the other's entries in place.
    return std::shared_ptr<YmfDependencyDefinition>(new YmfBoolDependency(*this));
}

void YmfBoolDependency::addSourceValue(bool value, YmfDefinitionList definitions)
{
    insertSourceValue(value, std::move(definitions));
}

std::shared_ptr<YmfDependencyDefinition> YmfEnumerationDependency::clone() const
{
    return std::shared_ptr<YmfDependencyDefinition>(new YmfEnumerationDependency(*this));
}

void YmfEnumerationDependency::addSourceValue(const std::wstring& value, YmfDefinitionList definitions)
{
    insertSourceValue(value, std::move(definitions));
}

} // namespace Libraries::Materials::MetaData
