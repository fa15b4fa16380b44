#include "ymf/nodes/YmfModelNodes.h"

#include <iterator>
#include <string>

namespace ymf {

namespace {

// Index of the first variant name this program does not know.
constexpr std::int32_t unknownVariantIndex = static_cast<std::int32_t>(std::size(SpecularModelVariantBase::names));

bool isKnown(const SpecularModelVariant& variant)
{
    return !variant.empty() && variant.entry()->index < unknownVariantIndex;
}

} // namespace

SpecularModelVariant YmfSpecularModelNode::storedVariant() const
{
    std::wstring name;
    if (!readWideString("Variant", name))
        return {};
    return SpecularModelVariant(name);
}

SpecularModelVariant YmfSpecularModelNode::variant() const
{
    SpecularModelVariant stored = storedVariant();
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
    return isKnown(stored) ? stored : defaultVariant();
}

SpecularModelVariant YmfGGXSpecularModelNode::variant() const
{
    SpecularModelVariant stored = storedVariant();
    // Older files name the plain GGX variant after its paper.
    if (stored.wstring() == L"Walter2007")
        return defaultVariant();
    return stored;
}

} // namespace ymf
