#pragma once

#include "utils/YmfEnumerations.h"
#include "vk/image/Image.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vk::measurement {
class Measurement;
class Sample;
} // namespace vk::measurement

// What a spectro measurement can become, told from its shape, and the
// combination of several measurements of one instrument.
namespace KELMIRO::import {

bool isReflectanceSample(const vk::measurement::Sample& sample);
bool isGlossSample(const vk::measurement::Sample& sample);
bool isTransmittanceSample(const vk::measurement::Sample& sample);

bool hasSpectralSample(const vk::measurement::Measurement& measurement);
bool isMultiAngleMeasurement(const vk::measurement::Measurement& measurement);
bool isSpatialMultiAngleMeasurement(const vk::measurement::Measurement& measurement);
bool isSingleAngleMeasurement(const vk::measurement::Measurement& measurement);
bool isSingleAngleGlossMeasurement(const vk::measurement::Measurement& measurement);
bool isSphereSpecularPairMeasurement(const vk::measurement::Measurement& measurement);
// (reflectance samples, transmittance samples) of a sphere measurement with
// an even, non-zero sample count; (0, 0) otherwise.
std::pair<std::size_t, std::size_t> countSphereSamples(const vk::measurement::Measurement& measurement);
bool isSphereTransmittanceMeasurement(const vk::measurement::Measurement& measurement);
bool isSphereTwoBackingMeasurement(const vk::measurement::Measurement& measurement);

// False for the empty type.
bool supportsRepresentation(const ymf::RepresentationType& type, const vk::measurement::Measurement& measurement);

using SampleFilter = std::function<bool(const vk::measurement::Sample&)>;

// A new measurement of the first one's instrument holding copies of the
// samples the filter lets through (all without a filter), in list order. A
// copy is named "sample/measurement", or after its measurement when the
// sample has no name; samples of unnamed measurements keep their name.
// Throws std::runtime_error for an empty list and for measurements of
// different instruments.
std::shared_ptr<vk::measurement::Measurement> combineMeasurements(
    const std::vector<std::shared_ptr<const vk::measurement::Measurement>>& measurements, const SampleFilter& filter,
    const std::wstring& name);

// Every channel within the tolerance of the first channel in every pixel;
// false without data, true with one channel.
bool isGrayImage(const vk::Image<float>& image, float tolerance);

} // namespace KELMIRO::import
