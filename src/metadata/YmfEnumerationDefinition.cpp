/*
 * Implements one choice of an enumeration and the property that holds a list of such choices and
 * an optional default. Combining two definitions first runs the inherited rule, then handles the
 * default and the list, but only if the other one is an enumeration too. The list is taken whole
 * or not at all; entries are never merged.
 */
#include "metadata/YmfEnumerationDefinition.h"

#include "metadata/YmfDocValue.h"
#include "metadata/detail/OptionalFields.h"

#include <algorithm>
#include <utility>

namespace Libraries::Materials::MetaData {

void YmfEnumerationValue::setDisplayName(std::wstring text)
{
    displayName = std::move(text);
}

void YmfEnumerationValue::setYmfValue(std::wstring text)
{
    ymfValue = std::move(text);
}

YmfEnumerationDefinition::YmfEnumerationDefinition()
    : YmfPropertyDefinition(YmfDataType::Enumeration)
{
}

std::shared_ptr<YmfBaseDefinition> YmfEnumerationDefinition::clone() const
{
    return std::make_shared<YmfEnumerationDefinition>(*this);
}

void YmfEnumerationDefinition::completeFrom(const YmfBaseDefinition& other)
{
    YmfPropertyDefinition::completeFrom(other);
    // A definition of another class has contributed through the base call above and has nothing
    // more to give.
    const auto* same = dynamic_cast<const YmfEnumerationDefinition*>(&other);
    if (!same)
        return;
    detail::fillIfUnset(defaultValue, same->defaultValue);
    if (values.empty() && same != this)
        values = same->values;
}

void YmfEnumerationDefinition::overrideFrom(const YmfBaseDefinition& other)
{
    YmfPropertyDefinition::overrideFrom(other);
    const auto* same = dynamic_cast<const YmfEnumerationDefinition*>(&other);
    if (!same)
        return;
    detail::replaceIfSet(defaultValue, same->defaultValue);
    if (!same->values.empty() && same != this)
        values = same->values;
}

std::optional<ymf::YmfDocValue> YmfEnumerationDefinition::getDefaultValue() const
{
    if (!defaultValue)
        return std::nullopt;
    // The alternative is picked by position, so the numeric value of the String kind must equal
    // the index of the text alternative.
    return ymf::YmfDocValue(std::in_place_index<static_cast<std::size_t>(ymf::YmfDocValueKind::String)>, *defaultValue);
}

void YmfEnumerationDefinition::setDefaultValue(std::optional<std::wstring> value)
{
    defaultValue = std::move(value);
}

bool YmfEnumerationDefinition::hasValue(const std::wstring& ymfValue) const
{
    // Null entries are skipped, not dereferenced.
    return std::any_of(values.begin(), values.end(),
                       [&](const auto& value) { return value && value->getYmfValue() == ymfValue; });
}

} // namespace Libraries::Materials::MetaData
