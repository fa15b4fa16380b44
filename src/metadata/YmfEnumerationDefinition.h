#pragma once

#include "metadata/YmfPropertyDefinition.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Libraries::Materials::MetaData {

// One choice of an enumeration: the text shown to a user and the text stored
// in a document when it is chosen.
class YmfEnumerationValue
{
public:
    const std::wstring& getDisplayName() const { return displayName; }
    const std::wstring& getYmfValue() const { return ymfValue; }
    void setDisplayName(std::wstring text);
    void setYmfValue(std::wstring text);

private:
    std::wstring displayName;
    std::wstring ymfValue;
};

// A property whose value is one of a fixed list of texts.
class YmfEnumerationDefinition final : public YmfPropertyDefinition
{
public:
    YmfEnumerationDefinition();

    std::shared_ptr<YmfBaseDefinition> clone() const override;
    // Besides the default, takes the other's value list (shared, not copied)
    // when completing an empty list or overriding with a non-empty one.
    void completeFrom(const YmfBaseDefinition& other) override;
    void overrideFrom(const YmfBaseDefinition& other) override;
    // The String kind holding the stored text of the default choice.
    std::optional<ymf::YmfDocValue> getDefaultValue() const override;

    // An empty argument clears the default.
    void setDefaultValue(std::optional<std::wstring> value);

    // Whether one of the values stores exactly this text; display names do not
    // count and letter case does.
    bool hasValue(const std::wstring& ymfValue) const;

    // The stored text of one of the values.
    std::optional<std::wstring> defaultValue;
    // In file order.
    std::vector<std::shared_ptr<YmfEnumerationValue>> values;
};

} // namespace Libraries::Materials::MetaData
