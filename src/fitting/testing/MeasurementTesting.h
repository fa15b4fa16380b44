/*
 * Builds small measurements from plain arrays and reads fitted maps back as plain vectors. The
 * sample makers pair a geometry with an image of channel values and the XYZ colour specification,
 * measurementOf gathers such samples under an instrument, and mapValues flattens a map of the
 * resulting svbrdf for comparison.
 */
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "brdf/Svbrdf.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"

// Measurements made by the tests: spot and image samples in CIE XYZ from
// known directions, on an instrument of a chosen kind.

namespace KELMIRO::fitting::testing {

inline vk::measurement::ColorSpecification xyzSpecification()
{
    // The identity matrix leaves the channels as they are, so callers pass XYZ values directly.
    return vk::MatrixT<float, 3, 3>(vk::MatrixT<float, 3, 3>::Identity());
}

inline Eigen::Vector3d toDouble(const std::array<float, 3>& d)
{
    return Eigen::Vector3d(d[0], d[1], d[2]);
}

// For a geometry the caller already has, such as one taken from an instrument; spotSample builds
// its own from two directions. The image is a single pixel with as many channels as values given,
// so the copy fills it exactly.
inline std::shared_ptr<vk::measurement::ReflectanceSample>
sampleOf(std::shared_ptr<const vk::measurement::Geometry> geometry, const std::vector<float>& channels)
{
    vk::Image<float> value(1, 1, 1, channels.size());
    std::copy(channels.begin(), channels.end(), value.data());
    return std::make_shared<vk::measurement::ReflectanceSample>(
        vk::measurement::Sample::GeometryPointer(std::move(geometry)), std::move(value), xyzSpecification());
}

inline std::shared_ptr<vk::measurement::ReflectanceSample> spotSample(const std::array<float, 3>& light,
                                                                      const std::array<float, 3>& view,
                                                                      const std::vector<float>& channels,
                                                                      std::wstring name = {})
{
    // The directions are only widened to double here, not normalized, so the caller chooses their
    // length.
    auto geometry = vk::measurement::BidirectionalSpotGeometry::fromCartesianCoordinates(
        toDouble(light), toDouble(view), nullptr, std::move(name));
    vk::Image<float> value(1, 1, 1, channels.size());
    std::copy(channels.begin(), channels.end(), value.data());
    return std::make_shared<vk::measurement::ReflectanceSample>(
        vk::measurement::Sample::GeometryPointer(std::move(geometry)), std::move(value), xyzSpecification());
}

// channelsAt(x, y) gives the pixel's channels.
inline std::shared_ptr<vk::measurement::ReflectanceSample>
imageSample(const std::array<float, 3>& light, const std::array<float, 3>& view, std::size_t width, std::size_t height,
            const std::function<std::vector<float>(std::size_t, std::size_t)>& channelsAt)
{
    // The second argument is twice the pixel count along each axis: 16 by 8 pixels give 32 by 16.
    auto geometry = vk::measurement::BidirectionalImageGeometry::fromCartesianCoordinates(
        {width, height}, Eigen::Vector2d(2.0 * width, 2.0 * height), toDouble(light), toDouble(view));
    // Pixel (0, 0) sets the channel count for the whole image, so channelsAt is called once more
    // for it than for other pixels and must accept (0, 0).
    const std::size_t c = channelsAt(0, 0).size();
    vk::Image<float> value(width, height, 1, c);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            // Each pixel has to return at least c channels, because the loop below reads c of them
            // unchecked; further ones are ignored.
            const auto channels = channelsAt(x, y);
            for (std::size_t k = 0; k < c; ++k)
                value(x, y, 0, k) = channels[k];
        }
    return std::make_shared<vk::measurement::ReflectanceSample>(
        vk::measurement::Sample::GeometryPointer(std::move(geometry)), std::move(value), xyzSpecification());
}

inline vk::measurement::Measurement
measurementOf(std::shared_ptr<const vk::measurement::DeviceDescription> instrument,
              const std::vector<std::shared_ptr<const vk::measurement::Sample>>& samples)
{
    vk::measurement::Measurement measurement(vk::measurement::Measurement::InstrumentPointer(std::move(instrument)),
                                             L"specimen");
    // Samples go in by the order of the list and are shared with the caller, not cloned. An empty
    // list gives a measurement without samples.
    for (const auto& s : samples)
        measurement.addSample(vk::measurement::Measurement::SamplePointer(s));
    return measurement;
}

inline std::shared_ptr<const vk::measurement::DeviceDescription> multiAngleInstrument()
{
    return std::make_shared<vk::measurement::MultiAngleDeviceDescription>();
}

// The values of the first image of an svbrdf's named map.
inline std::vector<float> mapValues(const brdf::svbrdf& s, const std::string& name)
{
    // The map needs at least one image, as front() requires. The result is a copy in the image's
    // storage order, so for a single-pixel map element k is channel k, and it stays valid after
    // the svbrdf is gone.
    const auto& level = s.textures.at(name)->front();
    return std::vector<float>(level.data(), level.data() + level.elementCount());
}

} // namespace KELMIRO::fitting::testing
