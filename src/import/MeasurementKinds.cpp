/*
 * Sorts measurements by the class of their instrument and by the number and classes of their
 * samples, and derives from that which representation types they can become. The small predicates
 * share instrumentIs and countSamples, and supportsRepresentation asks them in a fixed order in
 * which the first matching shape decides. Combining measurements copies samples into a new
 * measurement and leaves the inputs as they were. The gray test works on plain image data and
 * stands apart from the rest.
 */
#include "import/MeasurementKinds.h"

#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/TransmittanceSample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::import {
namespace {

using vk::measurement::Measurement;
using vk::measurement::Sample;

// Tests by dynamic_cast, so an instrument of a class derived from Kind counts as well.
template <class Kind>
bool instrumentIs(const Measurement& measurement)
{
    return dynamic_cast<const Kind*>(&measurement.getInstrument()) != nullptr;
}

bool isSingleAngleOrSphereInstrument(const Measurement& measurement)
{
    return instrumentIs<vk::measurement::SingleAngleDeviceDescription>(measurement)
        || instrumentIs<vk::measurement::SphereDeviceDescription>(measurement);
}

// Hands the dereferenced sample to the test, so a measurement must not hold null sample pointers.
template <class Test>
std::size_t countSamples(const Measurement& measurement, Test test)
{
    return static_cast<std::size_t>(
        std::count_if(measurement.begin(), measurement.end(), [&](const auto& sample) { return test(*sample); }));
}

} // namespace

bool isReflectanceSample(const Sample& sample)
{
    return dynamic_cast<const vk::measurement::ReflectanceSample*>(&sample) != nullptr;
}

bool isGlossSample(const Sample& sample)
{
    return dynamic_cast<const vk::measurement::GlossSample*>(&sample) != nullptr;
}

bool isTransmittanceSample(const Sample& sample)
{
    return dynamic_cast<const vk::measurement::TransmittanceSample*>(&sample) != nullptr;
}

bool hasSpectralSample(const Measurement& measurement)
{
    return countSamples(measurement, [](const Sample& sample) { return sample.isSpectral(); }) > 0;
}

// One sample of another class is enough to fail: two reflectance samples pass, but two plus a
// gloss sample give 2 against 3.
bool isMultiAngleMeasurement(const Measurement& measurement)
{
    return measurement.getSampleCount() > 1 && instrumentIs<vk::measurement::MultiAngleDeviceDescription>(measurement)
        && countSamples(measurement, isReflectanceSample) == measurement.getSamples().size();
}

bool isSpatialMultiAngleMeasurement(const Measurement& measurement)
{
    return isMultiAngleMeasurement(measurement)
        && countSamples(measurement, [](const Sample& sample) { return sample.isSpatial(); }) > 0;
}

bool isSingleAngleMeasurement(const Measurement& measurement)
{
    return measurement.getSampleCount() == 1 && isSingleAngleOrSphereInstrument(measurement)
        && isReflectanceSample(*measurement.getSample(0));
}

bool isSingleAngleGlossMeasurement(const Measurement& measurement)
{
    return measurement.getSampleCount() == 2 && isSingleAngleOrSphereInstrument(measurement)
        && countSamples(measurement, isReflectanceSample) == 1 && countSamples(measurement, isGlossSample) == 1;
}

// Needs exactly one specular-excluded and one specular-included reflectance sample. Samples of
// other classes or without a sphere geometry are skipped and do not fail the test, but two
// excluded samples give 2 and 0 and do.
bool isSphereSpecularPairMeasurement(const Measurement& measurement)
{
    if (measurement.getSampleCount() <= 1 || !instrumentIs<vk::measurement::SphereDeviceDescription>(measurement))
        return false;
    std::size_t excluded = 0, included = 0;
    for (const auto& sample : measurement) {
        const auto* sphere = dynamic_cast<const vk::measurement::SphereGeometry*>(sample->getGeometry().get());
        if (!sphere || !isReflectanceSample(*sample))
            continue;
        if (sphere->isSpecularExcluded())
            ++excluded;
        else
            ++included;
    }
    return excluded == 1 && included == 1;
}

// An odd count gives (0, 0) whatever the samples are. The two numbers need not add up to the
// sample count, because samples of other classes are in neither.
std::pair<std::size_t, std::size_t> countSphereSamples(const Measurement& measurement)
{
    const std::size_t count = measurement.getSampleCount();
    if (count == 0 || count % 2 != 0 || !instrumentIs<vk::measurement::SphereDeviceDescription>(measurement))
        return {0, 0};
    return {countSamples(measurement, isReflectanceSample), countSamples(measurement, isTransmittanceSample)};
}

bool isSphereTransmittanceMeasurement(const Measurement& measurement)
{
    const auto [reflectance, transmittance] = countSphereSamples(measurement);
    // The check against zero is needed because (0, 0), the answer for anything unsuitable, would
    // otherwise count as equal numbers.
    return reflectance != 0 && reflectance == transmittance;
}

// Does not look at the specular component, so an excluded and included pair matches here too;
// callers that tell the two apart must ask isSphereSpecularPairMeasurement first.
bool isSphereTwoBackingMeasurement(const Measurement& measurement)
{
    const auto [reflectance, transmittance] = countSphereSamples(measurement);
    return reflectance == 2 && transmittance == 0;
}

// The order of the tests matters. A sphere specular pair also passes the two-backing test, and
// becomes SVBRDF instead of Volumetric only because the pair is asked for first. Each matching
// shape returns at once, so later shapes are not tried for other types.
bool supportsRepresentation(const ymf::RepresentationType& type, const Measurement& measurement)
{
    using Type = ymf::RepresentationTypeBase;
    if (type.empty())
        return false;
    if (isMultiAngleMeasurement(measurement))
        return type == Type::SVBRDF || type == Type::VudUrira2;
    if (isSingleAngleMeasurement(measurement) || isSingleAngleGlossMeasurement(measurement)
        || isSphereSpecularPairMeasurement(measurement))
        return type == Type::SVBRDF;
    if (isSphereTransmittanceMeasurement(measurement) || isSphereTwoBackingMeasurement(measurement))
        return type == Type::Volumetric;
    return false;
}

std::shared_ptr<Measurement> combineMeasurements(const std::vector<std::shared_ptr<const Measurement>>& measurements,
                                                 const SampleFilter& filter, const std::wstring& name)
{
    if (measurements.empty())
        throw std::runtime_error("cannot combine samples of empty measurement list");
    auto result = std::make_shared<Measurement>(measurements.front()->getSharedInstrumentPointer(), name);
    for (const auto& measurement : measurements) {
        // Compared with the first measurement's instrument, and before the filter runs, so a
        // foreign instrument is an error even if none of its samples would be let through.
        if (!measurement->getInstrument().isSameDevice(result->getInstrument()))
            throw std::runtime_error("cannot combine samples from different instruments");
        const std::wstring& measurementName = measurement->getName();
        for (const auto& sample : *measurement) {
            // The filter sees the original sample, still under its own name and not the combined
            // one.
            if (filter && !filter(*sample))
                continue;
            std::shared_ptr<Sample> copy = sample->copy();
            // Sample "A" of measurement "M" becomes "A/M", and a nameless sample becomes "M". The
            // copy is renamed before it is added, as the measurement takes it as a pointer to a
            // const sample in the callers' view.
            if (!measurementName.empty())
                copy->setName(sample->getName().empty() ? measurementName
                                                        : sample->getName() + L"/" + measurementName);
            result->addSample(Measurement::SamplePointer(std::move(copy)));
        }
    }
    return result;
}

// Channels are compared with the first one, not with each other, so they may lie up to twice the
// tolerance apart: 0.5, 0.25, 0.75 is gray at 0.25. A one-channel image passes without a look at
// its values.
bool isGrayImage(const vk::Image<float>& image, float tolerance)
{
    if (image.isEmpty() || image.elementCount() == 0)
        return false;
    const std::uint64_t channels = image.channels();
    if (channels == 1)
        return true;
    const std::uint64_t pixels = image.width() * image.height() * image.depth();
    const float* pixel = image.data();
    // The channels of a pixel lie next to each other, so stepping by the channel count reaches the
    // next pixel.
    for (std::uint64_t p = 0; p < pixels; ++p, pixel += channels)
        for (std::uint64_t c = 1; c < channels; ++c) {
            const float difference = std::abs(pixel[c] - pixel[0]);
            // Written as a negated comparison so that a NaN difference, for which every comparison
            // is false, makes the image not gray.
            if (!(difference <= tolerance))
                return false;
        }
    return true;
}

} // namespace KELMIRO::import
