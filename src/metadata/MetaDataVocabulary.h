#pragma once

#include "utils/MetaDataKey.h"
#include "vk/base/SmartEnum.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Libraries::Materials::MetaData {

// The classes a material can be filed under.
struct MaterialClassBase
{
    enum value_type {
        Carpaint,
        Leather,
        Plastics,
        Metal,
        Textile,
        Alcantara,
        Carpet,
        Wood,
        Carbon,
        Other,
        TranslucentChip,
        ColoredCoating,
    };
    static const char* const names[12];
};

using MaterialClass = vk::SmartEnum<MaterialClassBase>;

// The data-type code's name as definition files and messages spell it; "?"
// for a code that no definition can have.
std::wstring dataTypeName(std::uint32_t code);

// The 67 standard metadata keys in index order.
std::vector<MetaDataKey> allStandardKeys();

std::wstring standardKeyName(const MetaDataKey& key);

// The data-type code a key's dedicated property must have. The four colour
// triples carry code 7, which no property has, so no property can stand for
// them; SubMaterialsList is stored by a list and has no code.
std::optional<std::uint32_t> standardKeyDataType(const MetaDataKey& key);

} // namespace Libraries::Materials::MetaData
