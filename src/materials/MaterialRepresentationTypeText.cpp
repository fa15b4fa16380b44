/*
 * Turns a representation type into a localizable display name: the index of the type's entry picks
 * a row of a fixed table, and the two variation flags pick one of the three texts in it.
 */
#include "materials/MaterialRepresentationTypeText.h"

#include <array>

namespace Libraries::Materials::Descriptor {

namespace {

constexpr const char* context = "Libraries::Materials::Descriptor::MaterialRepresentationTypeText";

struct TypeTexts
{
    const char* undetermined;
    const char* spatiallyVarying;
    const char* uniform;
};

// By type index.
constexpr std::array<TypeTexts, 9> texts = {{
    {"(SV)BRDF", "SVBRDF", "BRDF"},
    {"EP-(SV)BRDF", "EP-SVBRDF", "EP-BRDF"},
    {"(SV)BSDF", "SVBSDF", "BSDF"},
    {"CPA", "CPA", "CPA"},
    {"CPA2", "CPA2", "CPA2"},
    {"FBTF", "FBTF", "FBTF"},
    {"Layered", "Layered", "Layered"},
    {"Volumetric", "Volumetric", "Volumetric"},
    {"Transmissive Layered", "Transmissive Layered", "Transmissive Layered"},
}};

} // namespace

vk::LocalizableString materialRepresentationTypeText(const ymf::RepresentationType& type, bool markDeprecated,
                                                     std::pair<bool, bool> spatiallyVarying)
{
    // Has to come first, because the index is read by dereferencing the entry.
    if (type.empty())
        return vk::LocalizableString(std::wstring());
    // A negative index would become a huge value here, so the single bound check also catches it.
    const auto index = static_cast<std::size_t>(type.entry()->index);
    if (index >= texts.size())
        return vk::LocalizableString(type.wstring());

    // The second flag decides first: {true, false} gives "(SV)BRDF", {true, true} "SVBRDF" and
    // {false, true} "BRDF".
    const auto [varying, known] = spatiallyVarying;
    const TypeTexts& choice = texts[index];
    vk::LocalizableString text(!known        ? choice.undetermined
                                   : varying ? choice.spatiallyVarying
                                             : choice.uniform,
                               context);
    if (markDeprecated && ymf::isDeprecatedRepresentationType(type)) {
        // The name goes in as a nested localizable argument, not as finished text.
        vk::LocalizableString deprecated("%1% (Deprecated)", context);
        deprecated % text;
        return deprecated;
    }
    return text;
}

} // namespace Libraries::Materials::Descriptor
