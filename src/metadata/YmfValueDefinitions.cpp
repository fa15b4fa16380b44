/*
 * Implements copying, merging and default lookup for the scalar property definitions. Each merge
 * first runs the base class step, which applies whatever the class of the other definition, and
 * then casts the other to its own class; on a mismatch the cast gives null and the scalar fields
 * stay as they are. Completing fills only gaps, while overriding replaces only the default. The
 * defaults leave through docValueOf, which wraps them as document values of a fixed kind.
 */
#include "metadata/YmfValueDefinitions.h"

#include "metadata/YmfDocValue.h"
#include "metadata/detail/OptionalFields.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace Libraries::Materials::MetaData {
namespace {

using detail::fillIfUnset;
using detail::replaceIfSet;

// Kind is the position of the alternative inside YmfDocValue, so the caller fixes the kind and no
// conversion from T can pick another. An unset optional gives nullopt, but false, 0 and an empty
// text are set values and come back wrapped.
template <std::size_t Kind, class T> std::optional<ymf::YmfDocValue> docValueOf(const std::optional<T>& value)
{
    if (!value)
        return std::nullopt;
    return ymf::YmfDocValue(std::in_place_index<Kind>, *value);
}

// Works only while the enumerators of YmfDocValueKind stand in the same order as the alternatives
// of YmfDocValue; reordering one without the other breaks the getters. It is constexpr because its
// result is used as a template argument.
constexpr auto kindIndex(ymf::YmfDocValueKind kind)
{
    return static_cast<std::size_t>(kind);
}

} // namespace

YmfStringDefinition::YmfStringDefinition()
    : YmfPropertyDefinition(YmfDataType::String)
{
}

std::shared_ptr<YmfBaseDefinition> YmfStringDefinition::clone() const
{
    return std::make_shared<YmfStringDefinition>(*this);
}

void YmfStringDefinition::completeFrom(const YmfBaseDefinition& other)
{
    YmfPropertyDefinition::completeFrom(other);
    if (const auto* same = dynamic_cast<const YmfStringDefinition*>(&other)) {
        // Each field is filled on its own, so the result can mix both sources: an own minLength of
        // 2 stays against 5, while a missing maxLength takes the other's 10.
        fillIfUnset(defaultValue, same->defaultValue);
        fillIfUnset(minLength, same->minLength);
        fillIfUnset(maxLength, same->maxLength);
    }
}

void YmfStringDefinition::overrideFrom(const YmfBaseDefinition& other)
{
    YmfPropertyDefinition::overrideFrom(other);
    // The length limits are left out on purpose of the merge rule: overriding changes the default
    // but keeps the limits of the target.
    if (const auto* same = dynamic_cast<const YmfStringDefinition*>(&other))
        replaceIfSet(defaultValue, same->defaultValue);
}

std::optional<ymf::YmfDocValue> YmfStringDefinition::getDefaultValue() const
{
    return docValueOf<kindIndex(ymf::YmfDocValueKind::String)>(defaultValue);
}

void YmfStringDefinition::setDefaultValue(std::optional<std::wstring> value)
{
    defaultValue = std::move(value);
}

// The class has no merge methods of its own, so useCurrentAsDefault travels with clone() but not
// with completeFrom or overrideFrom.
YmfDateTimeDefinition::YmfDateTimeDefinition()
    : YmfPropertyDefinition(YmfDataType::DateTime)
{
}

std::shared_ptr<YmfBaseDefinition> YmfDateTimeDefinition::clone() const
{
    return std::make_shared<YmfDateTimeDefinition>(*this);
}

std::optional<ymf::YmfDocValue> YmfDateTimeDefinition::getDefaultValue() const
{
    return std::nullopt;
}

YmfBoolDefinition::YmfBoolDefinition()
    : YmfPropertyDefinition(YmfDataType::Boolean)
{
}

std::shared_ptr<YmfBaseDefinition> YmfBoolDefinition::clone() const
{
    return std::make_shared<YmfBoolDefinition>(*this);
}

void YmfBoolDefinition::completeFrom(const YmfBaseDefinition& other)
{
    YmfPropertyDefinition::completeFrom(other);
    if (const auto* same = dynamic_cast<const YmfBoolDefinition*>(&other)) {
        fillIfUnset(defaultValue, same->defaultValue);
        // The texts are plain strings without an unset state, so an empty one counts as missing
        // and is filled.
        if (falseText.empty())
            falseText = same->falseText;
        if (trueText.empty())
            trueText = same->trueText;
    }
}

void YmfBoolDefinition::overrideFrom(const YmfBaseDefinition& other)
{
    YmfPropertyDefinition::overrideFrom(other);
    if (const auto* same = dynamic_cast<const YmfBoolDefinition*>(&other))
        replaceIfSet(defaultValue, same->defaultValue);
}

std::optional<ymf::YmfDocValue> YmfBoolDefinition::getDefaultValue() const
{
    return docValueOf<kindIndex(ymf::YmfDocValueKind::Boolean)>(defaultValue);
}

YmfIntDefinition::YmfIntDefinition()
    : YmfPropertyDefinition(YmfDataType::Integer)
{
}

std::shared_ptr<YmfBaseDefinition> YmfIntDefinition::clone() const
{
    return std::make_shared<YmfIntDefinition>(*this);
}

void YmfIntDefinition::completeFrom(const YmfBaseDefinition& other)
{
    YmfPropertyDefinition::completeFrom(other);
    // stepSize is not merged: it is a plain number that starts at 1, so nothing tells a chosen 1
    // from an untouched one.
    if (const auto* same = dynamic_cast<const YmfIntDefinition*>(&other)) {
        fillIfUnset(minValue, same->minValue);
        fillIfUnset(maxValue, same->maxValue);
        fillIfUnset(defaultValue, same->defaultValue);
    }
}

void YmfIntDefinition::overrideFrom(const YmfBaseDefinition& other)
{
    YmfPropertyDefinition::overrideFrom(other);
    if (const auto* same = dynamic_cast<const YmfIntDefinition*>(&other))
        replaceIfSet(defaultValue, same->defaultValue);
}

std::optional<ymf::YmfDocValue> YmfIntDefinition::getDefaultValue() const
{
    return docValueOf<kindIndex(ymf::YmfDocValueKind::Integer)>(defaultValue);
}

YmfFloatDefinition::YmfFloatDefinition()
    : YmfPropertyDefinition(YmfDataType::Decimal)
{
}

std::shared_ptr<YmfBaseDefinition> YmfFloatDefinition::clone() const
{
    return std::make_shared<YmfFloatDefinition>(*this);
}

void YmfFloatDefinition::completeFrom(const YmfBaseDefinition& other)
{
    YmfPropertyDefinition::completeFrom(other);
    // decimals and stepSize keep the target's values, as they have no unset state either.
    if (const auto* same = dynamic_cast<const YmfFloatDefinition*>(&other)) {
        fillIfUnset(minValue, same->minValue);
        fillIfUnset(maxValue, same->maxValue);
        fillIfUnset(defaultValue, same->defaultValue);
    }
}

void YmfFloatDefinition::overrideFrom(const YmfBaseDefinition& other)
{
    YmfPropertyDefinition::overrideFrom(other);
    if (const auto* same = dynamic_cast<const YmfFloatDefinition*>(&other))
        replaceIfSet(defaultValue, same->defaultValue);
}

std::optional<ymf::YmfDocValue> YmfFloatDefinition::getDefaultValue() const
{
    return docValueOf<kindIndex(ymf::YmfDocValueKind::Decimal)>(defaultValue);
}

} // namespace Libraries::Materials::MetaData
