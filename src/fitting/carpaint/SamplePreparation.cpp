/*
 * Prepares measured samples for two consumers, the BRDF fit and the color table, and can add a
 * derived image sample for flake texture. The first two functions share a pattern: options and
 * device type decide which sample weights are scaled, and updateWeights closes the run. The
 * derived sample copies an existing image sample and gives it new light and view directions. It
 * rests on helpers that narrow a general sample to a pair of image geometry and reflectance, in
 * which both parts are set or both are empty.
 */
#include "fitting/carpaint/SamplePreparation.h"

#include <algorithm>
#include <stdexcept>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include <boost/log/sources/record_ostream.hpp>

#include "utils/StringEncoding.h"
#include "utils/logging/Logger.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/ReflectanceSample.h"

namespace KELMIRO::fitting::carpaint::v2 {

namespace {

using base::logging::ESeverity;

// For the BRDF fit r15as-15 keeps its full weight, r15as-5 drops out and the other three count
// half.
const std::map<std::wstring, float> trichromaticR15BrdfFactors
    = {{L"r15as-15", 1.0f}, {L"r15as-5", 0.0f}, {L"r15as15", 0.5f}, {L"r15as45", 0.5f}, {L"r15as80", 0.5f}};
const std::map<std::wstring, float> allR15Removed
    = {{L"r15as-15", 0.0f}, {L"r15as-5", 0.0f}, {L"r15as15", 0.0f}, {L"r15as45", 0.0f}, {L"r15as80", 0.0f}};

bool contains(const std::vector<std::wstring>& names, const std::wstring& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

void weightSamplesForBrdfFit(brdffitting::BrdfInputSamples& samples, const SamplePreparationOptions& options,
                             bool trichromaticDevice, const std::vector<std::wstring>& names)
{
    if (options.reduceNearHighlightSamples) {
        // The factor 0.01 leaves these samples a trace of influence, while the color table uses 0
        // and drops them.
        const auto n = samples.scaleWeightsByHalfAngle(0.01f, 7.0f);
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::debug)
            << "Reduced reliability of " << n << " near highlight samples for BRDF fit.";
    }
    if (options.boostR45as45) {
        samples.scaleWeightsByName(names, {{L"r45as45", 5.0f}});
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::debug) << "Increased weight of r45as45 for BRDF fit.";
    }
    if (trichromaticDevice) {
        const auto n = samples.scaleWeightsByName(names, trichromaticR15BrdfFactors);
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::debug)
            << "Reduced weight of " << n << " r15 trichromatic samples for BRDF fit.";
    }
    // Both names must be present because the balance shifts weight from one to the other; scaling
    // a single one would change its weight without a counterpart.
    if (options.sparseLobeHeuristic && contains(names, L"r45as15") && contains(names, L"r45as-15")) {
        const float b = options.sparseLobeBalance;
        const float s = options.sparseLobeScale;
        // With a balance of 0.2 and a scale of 2 the factors are 2.4 and 1.6. Their sum is twice
        // the scale whatever the balance; a balance beyond ±1 would make one factor negative.
        samples.scaleWeightsByName(names, {{L"r45as15", (1.0f + b) * s}, {L"r45as-15", (1.0f - b) * s}});
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::debug)
            << "Adjusted weight of r45as15 and r45as-15 samples for BRDF fit.";
    }
    // Comes after the last scaling and runs even if no option applied.
    samples.updateWeights();
}

void filterSamplesForColorTable(brdffitting::BrdfInputSamples& samples, SamplePreparationOptions options,
                                bool trichromaticDevice, const std::vector<std::wstring>& names)
{
    if (options.reduceNearHighlightSamples) {
        // A factor of 0 takes the samples out of the color table altogether.
        const auto n = samples.scaleWeightsByHalfAngle(0.0f, 7.0f);
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::debug)
            << "Removed " << n << " near highlight samples for color table computation.";
    }
    if (trichromaticDevice) {
        std::uint64_t n = 0;
        // The r15as80 option has an effect only when the r15 samples are kept, since otherwise
        // r15as80 is already among the five removed. If they are kept and that option is off, n
        // stays 0 and the message reports 0.
        if (!options.keepR15ForColorTable)
            n = samples.scaleWeightsByName(names, allR15Removed);
        else if (options.removeR15as80ForColorTable)
            n = samples.scaleWeightsByName(names, {{L"r15as80", 0.0f}});
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::debug)
            << "Removed " << n << " r15 trichromatic samples for color table computation.";
    }
    samples.updateWeights();
}

void addVirtualFlakeSample(vk::measurement::Measurement& measurement, const SamplePreparationOptions& options)
{
    if (!options.addVirtualFlakeSample)
        return;
    // A null result means that the target already exists or that no source was found; the
    // measurement then stays as it was.
    auto sample = createVirtualTargetSample(measurement, L"r15as-45", L"r15as45");
    if (!sample)
        return;
    measurement.addSample(std::shared_ptr<const vk::measurement::Sample>(std::move(sample)));
    BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::debug) << "Added virtual flake texture sample r15as-45.";
}

// Builds a sample that has the source's value, color specification, image size and illumination,
// but the name and directions of the target. Nothing is added to the measurement here; that is
// left to the caller.
std::shared_ptr<vk::measurement::ReflectanceSample>
createVirtualTargetSample(const vk::measurement::Measurement& measurement, const std::wstring& targetName,
                          const std::wstring& sourceName)
{
    // A measured image sample takes precedence. A sample of that name without image geometry
    // doesn't count, so a derived one can still be made beside it.
    if (findImageReflectanceSample(measurement.getSamplesByGeometryName(targetName)).second)
        return nullptr;
    const auto [sourceGeometry, source] = findImageReflectanceSample(measurement.getSamplesByGeometryName(sourceName));
    if (!source) {
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::warning)
            << "Could not find source sample to create virtual target sample from";
        return nullptr;
    }
    // The names are of the form "r15as-45": the angles follow the "r".
    const std::wstring angles
        = !targetName.empty() && (targetName[0] == L'r' || targetName[0] == L'R') ? targetName.substr(1) : targetName;
    // Parses "15as-45" out of "r15as-45". This happens after the source lookup, so a malformed
    // name throws only if a source exists; without one the result is null.
    const auto directions = vk::measurement::BidirectionalGeometry::convertThetaAspecularStringToCartesian(angles);
    if (!directions)
        throw std::invalid_argument("not a multi-angle geometry name: "
                                    + KELMIRO::utils::toNarrowString(targetName, KELMIRO::utils::StringEncoding::Utf8));
    // Pixel count and size in millimetres must come from the source, because its image value is
    // reused and has to match the geometry.
    auto geometry = vk::measurement::BidirectionalImageGeometry::fromCartesianCoordinates(
        {sourceGeometry->getWidthPixel(), sourceGeometry->getHeightPixel()},
        Eigen::Vector2d(sourceGeometry->getWidthMM(), sourceGeometry->getHeightMM()), directions->light,
        directions->view, targetName, sourceGeometry->getIllumination());
    return std::make_shared<vk::measurement::ReflectanceSample>(
        std::shared_ptr<const vk::measurement::Geometry>(std::move(geometry)), source->getValue(),
        source->getColorSpecification());
}

// The first match in list order wins; an empty pair means that there was none.
ImageReflectanceSample findImageReflectanceSample(const vk::measurement::Measurement::SampleList& samples)
{
    for (const auto& sample : samples) {
        ImageReflectanceSample found = asImageReflectanceSample(sample);
        if (found.second)
            return found;
    }
    return {};
}

// Both parts are set or both are null, so callers need to test only the second.
ImageReflectanceSample asImageReflectanceSample(const std::shared_ptr<const vk::measurement::Sample>& sample)
{
    auto reflectance = std::dynamic_pointer_cast<const vk::measurement::ReflectanceSample>(sample);
    if (!reflectance)
        return {};
    auto geometry = sharedImageGeometry(*reflectance->getGeometry());
    if (!geometry)
        return {};
    return {std::move(geometry), std::move(reflectance)};
}

std::shared_ptr<const vk::measurement::BidirectionalImageGeometry>
sharedImageGeometry(const vk::measurement::Geometry& geometry)
{
    // Tested before ownership, so a geometry of another kind gives null and needs no shared owner.
    if (dynamic_cast<const vk::measurement::BidirectionalImageGeometry*>(&geometry) == nullptr)
        return nullptr;
    // The caller has a plain reference, but the result must keep the geometry alive. The object's
    // own weak pointer leads back to its owner and is empty if no shared_ptr holds the object,
    // such as for a local variable; that case throws.
    const std::shared_ptr<const vk::measurement::Geometry> owner = geometry.weak_from_this().lock();
    if (!owner)
        throw std::runtime_error(
            "trying to cast non-shared geometry "
            + KELMIRO::utils::toNarrowString(geometry.getName(), KELMIRO::utils::StringEncoding::AnsiCodePage));
    // Refers to the same object that passed the type test above, so this cast yields a non-null
    // pointer sharing the owner's count.
    return std::dynamic_pointer_cast<const vk::measurement::BidirectionalImageGeometry>(owner);
}

} // namespace KELMIRO::fitting::carpaint::v2
