#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "fitting/testing/MeasurementTesting.h"
#include "vk/measurement/MultiAngleDevices.h"

// An imaging multi-angle measurement of two uniform materials: per geometry
// one trichromatic image whose upper half of rows shows the first material
// and whose lower half the second, and, when asked for, a spectral spot of
// the same geometry name.

namespace KELMIRO::fitting::testing {

struct TwoMaterialImaging
{
    std::size_t size = 16;
    // Albedos in the images' colour space.
    std::array<float, 3> upper{0.20f, 0.30f, 0.40f};
    std::array<float, 3> lower{0.60f, 0.50f, 0.30f};
    std::vector<std::wstring> geometryNames{L"45as-15", L"45as15", L"45as45", L"45as75"};
    // The images' colour matrix (identity: CIE XYZ).
    vk::measurement::ColorSpecification imageSpecification = xyzSpecification();
    // A flat spot reflectance per geometry on 400 to 700 nm in 10 nm steps;
    // none: the measurement has no spots.
    std::optional<float> spotReflectance = 0.4f;
    // Geometries whose spot is missing.
    std::vector<std::wstring> withoutSpot;
};

inline Eigen::VectorXf spotWavelengths()
{
    return Eigen::VectorXf::LinSpaced(31, 400.0f, 700.0f);
}

inline vk::measurement::DirectionPair directionsOf(const std::wstring& geometryName)
{
    return *vk::measurement::BidirectionalGeometry::convertThetaAspecularStringToCartesian(geometryName);
}

// A Lambertian surface measures albedo · cos θ / π under one light direction.
inline std::array<float, 3> lambertianValue(const std::array<float, 3>& albedo, const Eigen::Vector3d& light)
{
    const float shade = static_cast<float>(std::max(light.z(), 0.0) / std::numbers::pi);
    return {albedo[0] * shade, albedo[1] * shade, albedo[2] * shade};
}

inline std::shared_ptr<vk::measurement::ReflectanceSample> namedImageSample(const std::wstring& name,
                                                                            const TwoMaterialImaging& setup)
{
    const vk::measurement::DirectionPair d = directionsOf(name);
    auto geometry = vk::measurement::BidirectionalImageGeometry::fromCartesianCoordinates(
        {setup.size, setup.size}, Eigen::Vector2d(2.0 * setup.size, 2.0 * setup.size), d.light, d.view, name);
    const std::array<float, 3> upper = lambertianValue(setup.upper, d.light);
    const std::array<float, 3> lower = lambertianValue(setup.lower, d.light);
    vk::Image<float> value(setup.size, setup.size, 1, 3);
    for (std::size_t row = 0; row < setup.size; ++row)
        for (std::size_t x = 0; x < setup.size; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                value(x, row, 0, c) = row < setup.size / 2 ? upper[c] : lower[c];
    return std::make_shared<vk::measurement::ReflectanceSample>(
        vk::measurement::Sample::GeometryPointer(std::move(geometry)), std::move(value), setup.imageSpecification);
}

inline std::shared_ptr<vk::measurement::ReflectanceSample> namedSpotSample(const std::wstring& name,
                                                                           const Eigen::VectorXf& spectrum)
{
    const vk::measurement::DirectionPair d = directionsOf(name);
    auto geometry
        = vk::measurement::BidirectionalSpotGeometry::fromCartesianCoordinates(d.light, d.view, nullptr, name);
    vk::Image<float> value(1, 1, 1, static_cast<std::uint64_t>(spectrum.size()));
    std::copy(spectrum.data(), spectrum.data() + spectrum.size(), value.data());
    return std::make_shared<vk::measurement::ReflectanceSample>(
        vk::measurement::Sample::GeometryPointer(std::move(geometry)), std::move(value),
        vk::measurement::ColorSpecification(spotWavelengths()));
}

inline std::vector<std::shared_ptr<const vk::measurement::Sample>> twoMaterialSamples(const TwoMaterialImaging& setup)
{
    std::vector<std::shared_ptr<const vk::measurement::Sample>> samples;
    for (const std::wstring& name : setup.geometryNames)
        samples.push_back(namedImageSample(name, setup));
    if (setup.spotReflectance)
        for (const std::wstring& name : setup.geometryNames)
            if (std::find(setup.withoutSpot.begin(), setup.withoutSpot.end(), name) == setup.withoutSpot.end())
                samples.push_back(
                    namedSpotSample(name, Eigen::VectorXf::Constant(spotWavelengths().size(), *setup.spotReflectance)));
    return samples;
}

inline std::shared_ptr<const vk::measurement::DeviceDescription> imagingInstrument()
{
    return std::make_shared<vk::measurement::DVT44DeviceDescription>(L"test");
}

inline vk::measurement::Measurement twoMaterialMeasurement(const TwoMaterialImaging& setup = {})
{
    return measurementOf(imagingInstrument(), twoMaterialSamples(setup));
}

} // namespace KELMIRO::fitting::testing
