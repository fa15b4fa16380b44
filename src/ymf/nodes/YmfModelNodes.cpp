/*
 * Reads which variant of a reflection, transmission or sheen model a file asks for. Variants are
 * stored as wide strings on the model node, and a stored name goes before the caller's default.
 * When neither gives a value, some models supply a default of their own. The Cook-Torrance, GGX
 * and Ward nodes adapt this: the first two filter the stored name, and the last derives its
 * anisotropy default from the lobe data.
 */
#include "ymf/nodes/YmfModelNodes.h"

#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <iterator>
#include <string>

namespace ymf {

// The length of this array bounds the index that fresnelVariantItem accepts, now 0 to 4.
const char* const FresnelVariantBase::names[5] = {
    "Schlick1994", "Schlick1994Colored", "SimpleFresnel", "Schlick1994Normalized", "Schlick1994ColoredNoSeparateF0",
};

namespace {

// Index of the first variant name this program does not know.
constexpr std::int32_t unknownVariantIndex = static_cast<std::int32_t>(std::size(SpecularModelVariantBase::names));

bool isKnown(const SpecularModelVariant& variant)
{
    // Emptiness is tested first because only a variant with a value is asked for its entry. Names
    // the program does not know have indices from unknownVariantIndex upwards.
    return !variant.empty() && variant.entry()->index < unknownVariantIndex;
}

} // namespace

SpecularModelVariant YmfSpecularModelNode::storedVariant() const
{
    std::wstring name;
    if (!readWideString("Variant", name))
        return {};
    // An unknown name is kept as it is; whether to accept it is left to each variant().
    return SpecularModelVariant(name);
}

SpecularModel YmfSpecularModelNode::originalSpecularModel(const SpecularModel& defaultValue) const
{
    std::wstring name;
    if (readWideString("OriginalSpecularModel", name))
        return SpecularModel(name);
    // Falls back to Ward when the caller has no default, so the result is not empty for lack of a
    // stored name.
    return defaultValue.empty() ? SpecularModel(SpecularModel::Ward) : defaultValue;
}

AnisotropyVariant YmfSpecularModelNode::anisotropyVariant(const AnisotropyVariant& defaultValue) const
{
    std::wstring name;
    if (readWideString("AnisotropyVariant", name))
        return AnisotropyVariant(name);
    // The caller's default goes before the model's own, which is only asked for when the former is
    // empty.
    return defaultValue.empty() ? defaultAnisotropyVariant() : defaultValue;
}

FresnelVariant YmfSpecularModelNode::fresnelVariant(const FresnelVariant& defaultValue) const
{
    std::wstring name;
    if (readWideString("FresnelVariant", name))
        return FresnelVariant(name);
    // May be empty: there is no model default behind this one.
    return defaultValue;
}

TransmissionVariant YmfTransmissionModelNode::variant(const TransmissionVariant& defaultValue) const
{
    std::wstring name;
    if (readWideString("Variant", name))
        return TransmissionVariant(name);
    return defaultValue;
}

FresnelVariant YmfTransmissionModelNode::fresnelVariant(const FresnelVariant& defaultValue) const
{
    std::wstring name;
    if (readWideString("FresnelVariant", name))
        return FresnelVariant(name);
    return defaultValue;
}

SpecularModelVariant YmfGGXTransmissionModelNode::geometryTerm(const SpecularModelVariant& defaultValue) const
{
    std::wstring name;
    if (readWideString("GeometryTerm", name))
        return SpecularModelVariant(name);
    return defaultValue;
}

SheenVariant YmfSheenModelNode::variant(const SheenVariant& defaultValue) const
{
    std::wstring name;
    if (readWideString("Variant", name))
        return SheenVariant(name);
    return defaultValue.empty() ? defaultVariant() : defaultValue;
}

SpecularModelVariant YmfSpecularModelNode::variant() const
{
    SpecularModelVariant stored = storedVariant();
    // Covers both a missing "Variant" and a stored one that gives an empty value.
    return stored.empty() ? defaultVariant() : stored;
}

SpecularModelVariant YmfSpecularModelNode::defaultVariant() const
{
    return {};
}

AnisotropyVariant YmfSpecularModelNode::defaultAnisotropyVariant() const
{
    return {};
}

SpecularModelVariant YmfCookTorranceSpecularModelNode::variant() const
{
    SpecularModelVariant stored = storedVariant();
    // Stricter than the base class: a name outside the built-in list is replaced by the default
    // instead of being passed on.
    return isKnown(stored) ? stored : defaultVariant();
}

SpecularModelVariant YmfGGXSpecularModelNode::variant() const
{
    SpecularModelVariant stored = storedVariant();
    // Older files name the plain GGX variant after its paper.
    if (stored.wstring() == L"Walter2007")
        return defaultVariant();
    // All other names are returned unchanged, even unknown ones, and a missing one comes back
    // empty.
    return stored;
}

AnisotropyVariant YmfWardSpecularModelNode::defaultAnisotropyVariant() const
{
    // The cast gives null both for a missing operator and for one that is not a lookup, and then
    // no variant can be derived.
    const auto* lobes = dynamic_cast<const YmfResourceLookupOperatorNode*>(findLobesOperator());
    if (lobes == nullptr)
        return {};
    // Only the data at location 0 is examined, and it decides for the whole model. Its third
    // dimension holds the parameters of a lobe.
    const YmfDataNode* firstLobe = findDataNode(lobes, readResourceLocation(lobes, 0));
    // Three parameters per lobe are the covariance form of the anisotropic
    // model.
    if (firstLobe != nullptr && firstLobe->dimension(2) == 3)
        return AnisotropyVariant::Covariance;
    return {};
}

} // namespace ymf

namespace KELMIRO::brdf {

ymf::FresnelVariant fresnelVariantItem(int index)
{
    // The array size is cast to int so that the comparison stays signed. Both -1 and 5 give an
    // empty variant.
    if (index < 0 || index >= static_cast<int>(std::size(ymf::FresnelVariantBase::names)))
        return {};
    return ymf::FresnelVariant(static_cast<ymf::FresnelVariantBase::value_type>(index));
}

} // namespace KELMIRO::brdf
