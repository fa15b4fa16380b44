/*
 * Answers questions about a semantic number from one constant table, so that the texts, suffix,
 * type, channel count and default of a slot stay together in one row. Table lookups go through
 * semanticEntryOf, whose null result each caller turns into its own none value. Layout names are
 * derived from the resource type, except for three semantics with dimensions of their own, and
 * fillDefaultTexture combines type and default value to initialise an image. The functions at the
 * end compare semantic numbers, classes or versions directly and do not consult the table.
 */
#include "ymf/nodes/ResourceSemantics.h"

#include "vk/image/Image.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/RepresentationKinds.h"

#include <algorithm>
#include <array>
#include <optional>

namespace ymf {

namespace {

using Type = resource::ResourceTypeBase;

// Checked in resourceTypeForSemantic before the cast to the enumeration, so it must stay outside
// the values that ResourceTypeBase defines.
constexpr int noType = -1;

// A row does not carry its semantic number: its position in semanticTable is the number, so
// inserting or swapping rows would hand the wrong facts to other semantics.
struct SemanticEntry
{
    const char* displayName;
    // Not unique across rows: 0, 2, 10 and 13 all say "Color", so the name alone does not lead
    // back to a semantic.
    const char* resourceName;
    // Shared by related rows, such as "_r" for 5 and 32 or "_h" for 26 and 34 to 36.
    const wchar_t* fileSuffix;
    int resourceType; // a ResourceTypeBase value, or noType
    int channels;     // 0: variable
    float defaultValue;
    // Set only in rows 5, 13 and 15. Being optional, it keeps a real alternative of 0, as for
    // Lobes, apart from having no alternative.
    std::optional<float> alternativeDefault;
};

// Indexed by semantic 0..36.
const std::array<SemanticEntry, 37> semanticTable = {{
    {"Color", "Color", L"_d", Type::Color, 3, 0.0f, {}},
    {"Normal", "Normal", L"_n", Type::Normal, 3, 0.0f, {}},
    {"Color", "Color", L"_s", Type::Color, 3, 1.0f, {}},
    {"Specular Amount", "SpecularAmount", L"_sa", Type::SpecularAmount, 1, 1.0f, {}},
    {"Normal", "Normal", L"_sn", Type::Normal, 3, 0.0f, {}},
    {"Lobes", "Lobes", L"_r", Type::Lobe, 0, 0.5f, 0.0f},
    {"Fresnel", "Fresnel", L"_f", Type::Fresnel, 0, 1.0f, {}},
    {"Anisotropic Rotation", "AnisoRotation", L"_ar", Type::AnisoRotation, 1, 0.0f, {}},
    {"Diffuse Roughness Threshold", "DiffuseRoughnessThreshold", L"_diffrough", noType, 1, 0.3f, {}},
    {"IOR", "IOR", L"_sior", Type::IOR, 1, 1.0f, {}},
    {"Color", "Color", L"_shc", Type::Color, 3, 0.0f, {}},
    {"Lobes", "Lobes", L"_shr", Type::Lobe, 1, 0.5f, {}},
    {"Normal", "Normal", L"_shn", Type::Normal, 3, 0.0f, {}},
    {"Color", "Color", L"_t", Type::Color, 3, 0.0f, 1.0f},
    {"Normal", "Normal", L"_tn", Type::Normal, 3, 0.0f, {}},
    {"Lobes", "Lobes", L"_tr", Type::Lobe, 1, 0.5f, 0.0f},
    {"Specular Color", "SpecularColor", L"_ts", Type::Color, 3, 1.0f, {}},
    {"Specular Amount", "SpecularAmount", L"_tsa", Type::SpecularAmount, 1, 1.0f, {}},
    {"Fresnel", "Fresnel", L"_tf", Type::Fresnel, 0, 1.0f, {}},
    {"IOR", "IOR", L"_tior", Type::IOR, 1, 1.0f, {}},
    {"Internal Reflection Amount", "InternalReflectionAmount", L"_ir", noType, 1, 0.0f, {}},
    {"Color", "Data", L"_tabbrdf", Type::Color, 3, 0.0f, {}},
    {"Color", "Data", L"_flakes", Type::Color, 3, 0.0f, {}},
    {"Normal", "Normal", L"_ccn", Type::Normal, 3, 0.0f, {}},
    {"IOR", "IOR", L"_ccior", Type::IOR, 1, 1.0f, {}},
    {"Alpha", "Alpha", L"_a", Type::Alpha, 1, 1.0f, {}},
    {"Height", "Height", L"_h", Type::Height, 1, 0.0f, {}},
    {"SigmaA", "SigmaA", L"_sigmaa", Type::Color, 3, 0.0f, {}},
    {"SigmaS", "SigmaS", L"_sigmas", Type::Color, 3, 0.0f, {}},
    {"PhaseFuncG", "PhaseFuncG", L"_g", noType, 1, 0.0f, {}},
    {"IOR", "IOR", L"_vior", Type::IOR, 1, 1.0f, {}},
    {"SynthLUT", "SynthLUT", L"_synthlut", noType, 1, 0.0f, {}},
    {"Gaussian Lobes", "Lobes", L"_r", Type::Lobe, 0, 0.5f, {}},
    {"Alpha", "Alpha", L"_a", Type::Alpha, 1, 1.0f, {}},
    {"Height", "Height", L"_h", Type::Height, 1, 1.0f, {}},
    {"Height", "Height", L"_h", Type::Height, 1, 1.0f, {}},
    {"Height", "Height", L"_h", Type::Height, 1, 0.0f, {}},
}};

const SemanticEntry* semanticEntryOf(int semantic)
{
    // The size is cast to int so that the comparison stays signed. Index 36 is the last to pass;
    // None (37) already fails.
    if (semantic < 0 || semantic >= static_cast<int>(semanticTable.size()))
        return nullptr;
    return &semanticTable[static_cast<std::size_t>(semantic)];
}

std::string withoutBlanks(std::string text)
{
    // std::remove only moves the kept characters forward, and erase then cuts the leftover tail:
    // "Gaussian Lobes" becomes "GaussianLobes". Other white space stays.
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

} // namespace

std::string semanticDisplayName(int semantic)
{
    const SemanticEntry* entry = semanticEntryOf(semantic);
    return entry ? entry->displayName : std::string();
}

std::string semanticResourceName(int semantic)
{
    const SemanticEntry* entry = semanticEntryOf(semantic);
    return entry ? entry->resourceName : std::string();
}

std::wstring semanticFileSuffix(int semantic)
{
    const SemanticEntry* entry = semanticEntryOf(semantic);
    return entry ? entry->fileSuffix : L"_unknown";
}

resource::ResourceType resourceTypeForSemantic(int semantic)
{
    const SemanticEntry* entry = semanticEntryOf(semantic);
    // Stays default-constructed, which means no type, both for a semantic without a row and for a
    // row marked noType.
    resource::ResourceType type;
    if (entry && entry->resourceType != noType)
        type.assign(static_cast<Type::value_type>(entry->resourceType));
    return type;
}

int channelCountForSemantic(int semantic)
{
    const SemanticEntry* entry = semanticEntryOf(semantic);
    // Callers cannot tell a variable count (5, 6, 18, 32) from an unknown semantic here, since
    // both give 0.
    return entry ? entry->channels : 0;
}

float defaultValueForSemantic(int semantic, int alternative)
{
    const SemanticEntry* entry = semanticEntryOf(semantic);
    if (!entry)
        return 0.0f;
    // Tests whether an alternative is present, not its value. With a non-zero role, semantic 5
    // gives its alternative 0 instead of 0.5, while semantic 11 has none and stays at 0.5.
    if (alternative != 0 && entry->alternativeDefault)
        return *entry->alternativeDefault;
    return entry->defaultValue;
}

std::vector<std::wstring> channelLayoutNames(const resource::ResourceType& type)
{
    // Kept by an empty type and by types without a branch below, such as Lobe, Fresnel and
    // SpecularAmount.
    const wchar_t* channels = L"Params";
    if (type == Type::Color)
        channels = L"R,G,B";
    else if (type == Type::Normal)
        channels = L"X,Y,Z";
    else if (type == Type::Height)
        channels = L"Height";
    else if (type == Type::Alpha)
        channels = L"Alpha";
    else if (type == Type::AnisoRotation)
        channels = L"Angle";
    else if (type == Type::ColorAlpha)
        channels = L"R,G,B,Alpha";
    else if (type == Type::IOR)
        channels = L"IOR";
    // The channel names form one comma-separated string, so the result has three elements whatever
    // the channel count.
    return {L"V", L"U", channels};
}

std::vector<std::wstring> defaultLayoutForSemantic(int semantic)
{
    // The enumeration has int as its underlying type, so casting an out-of-range number is well
    // defined; it ends in the default branch and yields V, U, Params.
    switch (static_cast<ResourceSemantic>(semantic)) {
    // Needs its own case because its resource type is Color, which would otherwise name the first
    // two dimensions V and U.
    case ResourceSemantic::TabulatedBrdf:
        return {L"ThetaH", L"ThetaD", L"R,G,B"};
    case ResourceSemantic::SynthesisLut:
        return {L"V", L"U", L"Index"};
    case ResourceSemantic::GaussianLobes:
        return {L"Angles", L"V", L"U", L"Params"};
    default:
        return channelLayoutNames(resourceTypeForSemantic(semantic));
    }
}

void fillDefaultTexture(int semantic, int alternative, vk::Image<float>& image, std::uint64_t width,
                        std::uint64_t height, std::uint64_t depth, std::uint64_t channels)
{
    image.resize(width, height, depth, channels);
    float* values = image.data();
    if (values == nullptr)
        return;
    const std::uint64_t count = image.elementCount();
    // Looks at the type, so all normal semantics qualify (1, 4, 12, 14, 23). With another channel
    // count the triples below would not line up with pixels, and the plain default 0 is used
    // instead.
    if (resourceTypeForSemantic(semantic) == Type::Normal && image.channels() == 3) {
        for (std::uint64_t i = 0; i < count; i += 3) {
            values[i] = 0.0f;
            values[i + 1] = 0.0f;
            values[i + 2] = 1.0f;
        }
        return;
    }
    // Writes every element, so content that survived a resize to the same size is replaced too.
    std::fill(values, values + count, defaultValueForSemantic(semantic, alternative));
}

std::string semanticDisplayPath(int semantic, const std::string& prefix)
{
    // Blanks are removed before the comparison with the prefix below, so that comparison uses the
    // same spelling as the returned path.
    const std::string kindText = withoutBlanks(representationKindDisplayName(representationKindOfSemantic(semantic)));
    if (kindText.empty())
        return {};
    const std::string semanticText = withoutBlanks(semanticDisplayName(semantic));

    std::size_t first = 0;
    std::size_t last = prefix.size();
    // Both loops stop where the ends meet. A prefix of separators only, such as "//", therefore
    // becomes empty, and the length passed to substr cannot go below zero.
    while (first < last && isSeparator(prefix[first]))
        ++first;
    while (last > first && isSeparator(prefix[last - 1]))
        --last;
    std::string trimmed = prefix.substr(first, last - first);
    if (!trimmed.empty()) {
        std::vector<std::string> components;
        splitPath(trimmed, components);
        // A match drops the whole prefix, not just its last component: "X/SpecularModel" with
        // semantic 9 gives "SpecularModel/IOR", without the "X".
        if (!components.empty() && components.back() == kindText)
            trimmed.clear();
        else
            trimmed += '/';
    }
    return trimmed + kindText + "/" + semanticText;
}

bool isSecondaryHeightSemantic(int semantic)
{
    return semantic == semanticIndex(ResourceSemantic::SpecularHeight) ||
           semantic == semanticIndex(ResourceSemantic::DiffuseHeight);
}

int canonicalSemantic(int semantic)
{
    // The merged semantics share child name and suffix but not always the default: 34 and 35
    // default to 1, Height to 0. A default must be looked up before the number is mapped.
    switch (static_cast<ResourceSemantic>(semantic)) {
    case ResourceSemantic::SvbrdfAlpha:
        return semanticIndex(ResourceSemantic::Alpha);
    case ResourceSemantic::SvbrdfHeight:
    case ResourceSemantic::SpecularHeight:
    case ResourceSemantic::DiffuseHeight:
        return semanticIndex(ResourceSemantic::Height);
    default:
        return semantic;
    }
}

bool isPlainMapSemantic(int semantic)
{
    // There is no range check, so None and other unknown numbers count as plain maps.
    return semantic != semanticIndex(ResourceSemantic::TabulatedBrdf) &&
           semantic != semanticIndex(ResourceSemantic::Flakes);
}

bool isSemanticAllowedForClass(const RepresentationClass& representationClass, int semantic)
{
    // Each listed class rules out one semantic or everything, and returns at once; classes not
    // listed reach the final true.
    if (representationClass == RepresentationTypeBase::EnergyPreservingSVBRDF)
        return semantic != semanticIndex(ResourceSemantic::Fresnel);
    if (representationClass == RepresentationTypeBase::SVBSDF)
        return semantic != semanticIndex(ResourceSemantic::InternalReflectionAmount);
    if (representationClass == RepresentationTypeBase::VudUrira2)
        return semantic != semanticIndex(ResourceSemantic::ClearCoatIor);
    if (representationClass == RepresentationTypeBase::Volumetric)
        return false;
    return true;
}

bool isDeprecatedRepresentationClass(const RepresentationClass& representationClass)
{
    return representationClass == RepresentationTypeBase::CarPaint ||
           representationClass == RepresentationTypeBase::Layered;
}

bool isFeatureSupportedByCurrentVersion(YmfFormatFeature feature)
{
    // Written with operator< alone; a current version equal to the minimum counts as supported.
    return !(YmfVersion::current() < minimumVersionFor(feature));
}

} // namespace ymf
