#pragma once

#include "metadata/YmfPropertyDefinition.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The property definitions of the scalar data types: texts, date-times,
// Booleans, integers and decimals. Completing and overriding take the
// default (and for completing the limits) only from a definition of the same
// class.
namespace Libraries::Materials::MetaData {

class YmfStringDefinition final : public YmfPropertyDefinition
{
public:
    YmfStringDefinition();

    std::shared_ptr<YmfBaseDefinition> clone() const override;
    void completeFrom(const YmfBaseDefinition& other) override;
    void overrideFrom(const YmfBaseDefinition& other) override;
    // The String kind holding the default text.
    std::optional<ymf::YmfDocValue> getDefaultValue() const override;

    // An empty argument clears the default.
    void setDefaultValue(std::optional<std::wstring> value);

    std::optional<std::wstring> defaultValue;
    std::optional<std::int32_t> minLength;
    std::optional<std::int32_t> maxLength;
};

class YmfDateTimeDefinition final : public YmfPropertyDefinition
{
public:
    YmfDateTimeDefinition();

    std::shared_ptr<YmfBaseDefinition> clone() const override;
    // Always empty: the current time is the caller's to take, at the moment it
    // writes the value.
    std::optional<ymf::YmfDocValue> getDefaultValue() const override;

    bool useCurrentAsDefault = false;
};

class YmfBoolDefinition final : public YmfPropertyDefinition
{
public:
    YmfBoolDefinition();

    std::shared_ptr<YmfBaseDefinition> clone() const override;
    void completeFrom(const YmfBaseDefinition& other) override;
    void overrideFrom(const YmfBaseDefinition& other) override;
    // The Boolean kind.
    std::optional<ymf::YmfDocValue> getDefaultValue() const override;

    TriState defaultValue;
    std::wstring falseText;
    std::wstring trueText;
};

class YmfIntDefinition final : public YmfPropertyDefinition
{
public:
    YmfIntDefinition();

    std::shared_ptr<YmfBaseDefinition> clone() const override;
    void completeFrom(const YmfBaseDefinition& other) override;
    void overrideFrom(const YmfBaseDefinition& other) override;
    // The Integer kind.
    std::optional<ymf::YmfDocValue> getDefaultValue() const override;

    std::optional<std::int32_t> minValue;
    std::optional<std::int32_t> maxValue;
    std::optional<std::int32_t> defaultValue;
    std::int32_t stepSize = 1;
};

class YmfFloatDefinition final : public YmfPropertyDefinition
{
public:
    YmfFloatDefinition();

    std::shared_ptr<YmfBaseDefinition> clone() const override;
    void completeFrom(const YmfBaseDefinition& other) override;
    void overrideFrom(const YmfBaseDefinition& other) override;
    // The Decimal kind.
    std::optional<ymf::YmfDocValue> getDefaultValue() const override;

    std::optional<float> minValue;
    std::optional<float> maxValue;
    std::optional<float> defaultValue;
    std::int32_t decimals = 2;
    float stepSize = 1.0f;
};

} // namespace Libraries::Materials::MetaData
