#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fitting/carpaint/testing/SyntheticPaint.h"
#include "vk/measurement/Measurement.h"

// Flake images as an imaging multi-angle instrument takes them: a background
// with small noise and single-pixel sparkles on a sheared lattice (one pixel
// in 29, so every patch holds a few), on a measured spot of 10 mm.

namespace KELMIRO::fitting::carpaint::testing {

inline constexpr double flakeSpotMillimetres = 10.0;

inline std::shared_ptr<vk::measurement::ReflectanceSample> flakeImage(double illumination, double aspecular,
                                                                      std::size_t width, std::size_t height,
                                                                      std::uint32_t seed, float background = 0.3f,
                                                                      float sparkle = 2.0f, float noiseLevel = 0.02f)
{
    auto sample = namedImage(illumination, aspecular, width, height, background);
    vk::Image<float> image(width, height, 1, 3);
    std::mt19937 generator(seed);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const float noise = noiseLevel * (static_cast<float>(generator() % 1000) / 1000.0f - 0.5f);
            const bool flake = (x * 7 + y * 13) % 29 == 0;
            for (std::size_t c = 0; c < 3; ++c)
                image(x, y, 0, c) = background * (1.0f + 0.1f * c) + noise + (flake ? sparkle : 0.0f);
        }
    auto result = std::make_shared<vk::measurement::ReflectanceSample>(sample->getGeometry(), std::move(image),
                                                                       sample->getColorSpecification());
    result->setMeasurementSpot({0.0, 0.0, flakeSpotMillimetres, flakeSpotMillimetres});
    return result;
}

// The geometries of the flake images of the synthetic paint.
inline const std::pair<double, double> flakeGeometries[] = {{15, -15}, {15, 15}, {45, -15}, {45, 15}, {45, 45}};

// The synthetic paint's spots with flake images of size × size pixels.
inline vk::measurement::Measurement flakeMeasurement(std::size_t size, float sparkle = 2.0f, float noise = 0.02f)
{
    vk::measurement::Measurement measurement = syntheticMeasurement();
    std::vector<std::shared_ptr<const vk::measurement::Sample>> samples;
    for (const auto& sample : measurement.getSamples())
        if (!sample->isSpatial())
            samples.push_back(sample);
    std::uint32_t seed = 1;
    for (const auto& [illumination, aspecular] : flakeGeometries)
        samples.push_back(flakeImage(illumination, aspecular, size, size, seed++, 0.3f, sparkle, noise));
    return fitting::testing::measurementOf(fitting::testing::multiAngleInstrument(), samples);
}

} // namespace KELMIRO::fitting::carpaint::testing
