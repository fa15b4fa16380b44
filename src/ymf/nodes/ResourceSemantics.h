#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfVersion.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vk {
template <class T>
class Image;
}

// The slots that resources fill in a representation, and the fixed facts of
// each slot: resource child name, display text, texture suffix, resource
// type, channel count, default value and dimension names. The texts and
// names are part of the file format and of what users see.

namespace ymf {

// The semantics are passed around as plain integers; None (37) means "no
// semantic" and has no entry in any table. Every function below answers a
// value outside 0..36 with its none entry.
enum class ResourceSemantic : int {
    DiffuseColor = 0,
    Normal = 1,
    SpecularColor = 2,
    SpecularAmount = 3,
    SpecularNormal = 4,
    Lobes = 5,
    Fresnel = 6,
    AnisotropicRotation = 7,
    DiffuseRoughnessThreshold = 8,
    SpecularIor = 9,
    SheenColor = 10,
    SheenLobes = 11,
    SheenNormal = 12,
    TransmissionColor = 13,
    TransmissionNormal = 14,
    TransmissionLobes = 15,
    TransmissionSpecularColor = 16,
    TransmissionSpecularAmount = 17,
    TransmissionFresnel = 18,
    TransmissionIor = 19,
    InternalReflectionAmount = 20,
    TabulatedBrdf = 21,
    Flakes = 22,
    ClearCoatNormal = 23,
    ClearCoatIor = 24,
    Alpha = 25,
    Height = 26,
    SigmaA = 27,
    SigmaS = 28,
    PhaseFunctionG = 29,
    VolumeIor = 30,
    SynthesisLut = 31,
    GaussianLobes = 32,
    SvbrdfAlpha = 33,
    SvbrdfHeight = 34,
    SpecularHeight = 35,
    DiffuseHeight = 36,
    None = 37,
};

inline constexpr int semanticIndex(ResourceSemantic semantic) noexcept { return static_cast<int>(semantic); }

// Display text; empty for none.
std::string semanticDisplayName(int semantic);
// The name under which a representation stores the semantic's resource
// operator in its resources collection; empty for none.
std::string semanticResourceName(int semantic);
// "_unknown" for none.
std::wstring semanticFileSuffix(int semantic);
// Empty for the semantics without a resource type (8, 20, 29, 31) and none.
resource::ResourceType resourceTypeForSemantic(int semantic);
// 3, 1, or 0 for a variable count (and none).
int channelCountForSemantic(int semantic);
// A non-zero `alternative` (the layer role of the holding representation)
// makes Lobes and TransmissionLobes default to 0 and TransmissionColor to 1.
float defaultValueForSemantic(int semantic, int alternative);

// "V", "U" and the channel names of the type; "Params" for no type.
std::vector<std::wstring> channelLayoutNames(const resource::ResourceType& type);
// The dimension names of the semantic's data (four for GaussianLobes).
std::vector<std::wstring> defaultLayoutForSemantic(int semantic);

// Resizes the image (zero-filling new storage) and fills it with the
// semantic's default; a normal semantic on exactly 3 channels gets (0, 0, 1).
void fillDefaultTexture(int semantic, int alternative, vk::Image<float>& image, std::uint64_t width,
                        std::uint64_t height, std::uint64_t depth, std::uint64_t channels);

// "<prefix/>Kind/Semantic" with blanks removed, e.g. "DiffuseModel/Color";
// a prefix whose last component already is the kind is dropped. Empty for a
// semantic without kind.
std::string semanticDisplayPath(int semantic, const std::string& prefix);

// SpecularHeight and DiffuseHeight.
bool isSecondaryHeightSemantic(int semantic);
// SvbrdfAlpha to Alpha and the other heights to Height; else unchanged.
int canonicalSemantic(int semantic);
// False for TabulatedBrdf and Flakes, whose data are no per-pixel maps.
bool isPlainMapSemantic(int semantic);

// Whether a resource of the semantic may be edited in a representation of
// the class; an empty class allows everything.
bool isSemanticAllowedForClass(const RepresentationClass& representationClass, int semantic);
// "CarPaint" and "Layered"; shown with the suffix " (Deprecated)".
bool isDeprecatedRepresentationClass(const RepresentationClass& representationClass);

// Whether this code writes a format version that has the feature.
bool isFeatureSupportedByCurrentVersion(YmfFormatFeature feature);

} // namespace ymf
