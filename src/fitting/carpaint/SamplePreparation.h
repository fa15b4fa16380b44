#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vk/measurement/Measurement.h"

namespace vk::measurement {
class BidirectionalImageGeometry;
class Geometry;
class ReflectanceSample;
} // namespace vk::measurement

namespace KELMIRO::fitting::brdffitting {
class BrdfInputSamples;
}

namespace KELMIRO::fitting::carpaint::v2 {

// Which measured samples the encoder removes, adds or reweights. Geometries
// are known by their multi-angle names ("r45as15"), compared exactly.
struct SamplePreparationOptions
{
    // false: a trichromatic instrument's colour table loses all five r15
    // geometries.
    bool keepR15ForColorTable = true;
    // Samples within 10° of the specular direction, and samples without a
    // bidirectional geometry, leave the measurement first.
    bool removeHighlightSamples = true;
    // Half vector within 7° of the normal: BRDF weight × 0.01, colour-table
    // weight 0.
    bool reduceNearHighlightSamples = true;
    bool fitNormalTilt = true;
    // Name of the virtual device whose geometries the measurement is reduced
    // to; empty for none.
    std::wstring targetDevice;
    bool boostR45as45 = true;
    // With keepR15ForColorTable, a trichromatic instrument's colour table
    // still loses r15as80.
    bool removeR15as80ForColorTable = true;
    bool addVirtualFlakeSample = true;
    // Rebalances r45as15 against r45as-15, which decide the lobe shape of a
    // sparse measurement: × (1 + balance) · scale and × (1 − balance) · scale.
    bool sparseLobeHeuristic = true;
    float sparseLobeBalance = 0.7f;
    float sparseLobeScale = 0.5f;
};

using ImageReflectanceSample = std::pair<std::shared_ptr<const vk::measurement::BidirectionalImageGeometry>,
                                         std::shared_ptr<const vk::measurement::ReflectanceSample>>;

// The weight changes below go into the samples' scales and are then made the
// samples' weights, so numWeightedSamples() counts them. `names` holds one
// geometry name per sample.
void weightSamplesForBrdfFit(brdffitting::BrdfInputSamples& samples, const SamplePreparationOptions& options,
                             bool trichromaticDevice, const std::vector<std::wstring>& names);
void filterSamplesForColorTable(brdffitting::BrdfInputSamples& samples, SamplePreparationOptions options,
                                bool trichromaticDevice, const std::vector<std::wstring>& names);

// Adds a virtual r15as-45 flake image copied from r15as45 when the options
// ask for it.
void addVirtualFlakeSample(vk::measurement::Measurement& measurement, const SamplePreparationOptions& options);

// A flake image under the target geometry, copied from the source geometry's
// flake image; empty when the target has one already or the source has none
// (warning).
std::shared_ptr<vk::measurement::ReflectanceSample> createVirtualTargetSample(
    const vk::measurement::Measurement& measurement, const std::wstring& targetName, const std::wstring& sourceName);

// The first reflectance sample on a bidirectional image geometry; an empty
// pair when there is none.
ImageReflectanceSample findImageReflectanceSample(const vk::measurement::Measurement::SampleList& samples);
ImageReflectanceSample asImageReflectanceSample(const std::shared_ptr<const vk::measurement::Sample>& sample);

// Empty for a geometry of another kind; std::runtime_error "trying to cast
// non-shared geometry <name>" for one no shared pointer owns.
std::shared_ptr<const vk::measurement::BidirectionalImageGeometry> sharedImageGeometry(
    const vk::measurement::Geometry& geometry);

} // namespace KELMIRO::fitting::carpaint::v2
