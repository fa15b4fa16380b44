#include "metadata/MetaDataVocabulary.h"

#include <array>

namespace Libraries::Materials::MetaData {

const char* const MaterialClassBase::names[12] = {
    "Carpaint", "Leather", "Plastics", "Metal", "Textile",         "Alcantara",
    "Carpet",   "Wood",    "Carbon",   "Other", "TranslucentChip", "ColoredCoating",
};

namespace {

// Indexed like MetaDataKeyBase::value_type; -1 for the sub-materials list.
constexpr std::array<std::int8_t, 67> kKeyDataTypes = {
    1, // CreationTimeStamp
    0,  0, 0, 0, 0, 0, // Device*, EncoderVersion
    5,  5, 5, 5, 5, 5, 5, 5, // ProcessingMaterialType .. ProcessingTransparency
    4, // ProcessingSampleThickness
    2,  5, 2, 2, 5, 5, 2, 2, 5, 5, // ProcessingFresnel .. ProcessingSheen
    0, // ProcessingSelectedSubstrate
    2,  1, 0, // Approved, ApprovalDate, MaterialName
    7,  4, 4, 4, // MaterialDominantColorLabD65 and its L, a, b
    7, // MaterialDominantColorLabD50
    7,  3, 3, 3, // MaterialDominantColorRgbD65 and its R, G, B
    7,  3, 3, 3, // MaterialDominantColorRgbD50 and its R, G, B
    5,  4, // MaterialDisplacementGeometricUnit, MaxValue
    5,  4, 4, // MaterialSizeGeometricUnit, MaterialWidth, MaterialHeight
    5,  4, 4, // diffuse map
    5,  4, 4, // specular map
    5,  4, 4, // displacement map
    5,  4, 4, // normal map
    5,  4, 4, // alpha map
    5,  4, 4, // roughness map
    -1, // SubMaterialsList
};

} // namespace

std::wstring dataTypeName(std::uint32_t code)
{
    static const wchar_t* const names[]
        = {L"String", L"DateTime", L"Boolean", L"Integer", L"Decimal", L"Enumeration", L"Structure"};
    return code < std::size(names) ? names[code] : L"?";
}

std::vector<MetaDataKey> allStandardKeys()
{
    std::vector<MetaDataKey> keys;
    keys.reserve(kKeyDataTypes.size());
    for (std::size_t index = 0; index < kKeyDataTypes.size(); ++index)
        keys.emplace_back(static_cast<MetaDataKeyBase::value_type>(index));
    return keys;
}

std::wstring standardKeyName(const MetaDataKey& key)
{
    return key.wstring();
}

std::optional<std::uint32_t> standardKeyDataType(const MetaDataKey& key)
{
    if (key.empty())
        return std::nullopt;
    const auto index = static_cast<std::size_t>(key.entry()->index);
    if (index >= kKeyDataTypes.size() || kKeyDataTypes[index] < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(kKeyDataTypes[index]);
}

} // namespace Libraries::Materials::MetaData
