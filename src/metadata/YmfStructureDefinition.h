#pragma once

#include "metadata/YmfPropertyDefinition.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Libraries::Materials::MetaData {

// A property made of member properties, such as a value with its unit.
class YmfStructureDefinition final : public YmfPropertyDefinition
{
public:
    YmfStructureDefinition();

    std::shared_ptr<YmfBaseDefinition> clone() const override;
    // Always empty: a structure's defaults are those of its members.
    std::optional<ymf::YmfDocValue> getDefaultValue() const override;

    // The id of the member that carries the unit.
    std::optional<std::wstring> unitId;
    // In file order.
    std::vector<std::shared_ptr<YmfPropertyDefinition>> members;
};

} // namespace Libraries::Materials::MetaData
