/*
 * Builds spot and image samples from an illumination and an aspecular angle. Both builders turn
 * the angles into light and view directions and into the geometry's name, so the two always
 * describe the same setup and tests can select by either.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fitting/testing/MeasurementTesting.h"
#include "vk/measurement/BidirectionalGeometry.h"

// Multi-angle samples named like an instrument names them ("r45as15"), the
// directions following from the name.

namespace KELMIRO::fitting::carpaint::testing {

inline vk::measurement::DirectionPair directionsOf(double illumination, double aspecular)
{
    return vk::measurement::BidirectionalGeometry::thetaAspecularToCartesian({illumination, aspecular, std::nullopt});
}

inline std::wstring multiAngleName(double illumination, double aspecular)
{
    // std::to_wstring writes six decimals: 10.01 becomes "10.010000" and is cut to "10.01". For 10
    // the cut stops at the point, so the zero before it survives, and the bare point is removed
    // next.
    auto number = [](double v) {
        std::wstring text = std::to_wstring(v);
        text.erase(text.find_last_not_of(L'0') + 1);
        if (text.back() == L'.')
            text.pop_back();
        return text;
    };
    return L"r" + number(illumination) + L"as" + number(aspecular);
}

inline std::shared_ptr<vk::measurement::ReflectanceSample> namedSpot(double illumination, double aspecular,
                                                                     const std::vector<float>& channels)
{
    const auto d = directionsOf(illumination, aspecular);
    auto geometry = vk::measurement::BidirectionalSpotGeometry::fromCartesianCoordinates(
        d.light, d.view, nullptr, multiAngleName(illumination, aspecular));
    return fitting::testing::sampleOf(std::move(geometry), channels);
}

inline std::shared_ptr<vk::measurement::ReflectanceSample> namedImage(double illumination, double aspecular,
                                                                      std::size_t width, std::size_t height,
                                                                      float value)
{
    // Both directions apply to the whole image; the point passed with the size is its centre, (1,
    // 1) for 2 by 2 pixels.
    const auto d = directionsOf(illumination, aspecular);
    auto geometry = vk::measurement::BidirectionalImageGeometry::fromCartesianCoordinates(
        {width, height}, Eigen::Vector2d(0.5 * width, 0.5 * height), d.light, d.view,
        multiAngleName(illumination, aspecular));
    vk::Image<float> image(width, height, 1, 3);
    // Fills all three channels of every pixel with the same value.
    for (std::size_t i = 0; i < width * height * 3; ++i)
        image.data()[i] = value;
    return std::make_shared<vk::measurement::ReflectanceSample>(
        vk::measurement::Sample::GeometryPointer(std::move(geometry)), std::move(image),
        fitting::testing::xyzSpecification());
}

} // namespace KELMIRO::fitting::carpaint::testing
