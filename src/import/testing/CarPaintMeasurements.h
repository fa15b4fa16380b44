/*
 * Fills one measurement from two lists of geometries: first a spot for each synthetic geometry,
 * its brightness taken from the paint model and its tint from the aspecular angle, then a
 * generated image for each flake geometry. The choice between spectral and trichromatic affects
 * only the spots, and the same arguments ask for the same samples again.
 */
#pragma once

#include "fitting/carpaint/testing/FlakeImages.h"
#include "fitting/carpaint/testing/SyntheticPaint.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>

// Car-paint measurements as an imaging multi-angle instrument takes them:
// the spots of the synthetic paint, spectral on 400 to 700 nm in 10 nm steps
// or trichromatic, and flake images of a given size at the synthetic flake
// geometries.

namespace KELMIRO::import::testing {

inline Eigen::VectorXf carPaintWavelengths()
{
    // Both ends are included, so 300 nm in steps of 10 nm take 31 points.
    return Eigen::VectorXf::LinSpaced(31, 400.0f, 700.0f);
}

inline std::shared_ptr<vk::measurement::Measurement>
carPaintMeasurement(std::shared_ptr<const vk::measurement::DeviceDescription> instrument, std::wstring name,
                    std::size_t width, std::size_t height, std::uint32_t seed, bool spectral = true)
{
    namespace cpt = fitting::carpaint::testing;
    auto measurement = std::make_shared<vk::measurement::Measurement>(
        vk::measurement::Measurement::InstrumentPointer(std::move(instrument)), std::move(name));
    for (const auto& [illumination, aspecular] : cpt::syntheticGeometries) {
        // The colour is a placeholder: the spectral branch below uses this spot only for its
        // geometry.
        const auto spot = cpt::namedSpot(illumination, aspecular, {0.0f, 0.0f, 0.0f});
        const float value = cpt::modelValue(cpt::truth(), nullptr, illumination, aspecular);
        // Bluish at the flake angles near the highlight, reddish away from it.
        const float tilt = static_cast<float>(aspecular) / 110.0f;
        // At an aspecular angle of 11 degrees tilt is 0.1 and the factors are 0.6, 0.7 and 1.1, a
        // bluish colour; at 110 degrees it is 1 and they are 1.5, 0.7 and 0.2, a reddish one.
        if (!spectral) {
            measurement->addSample(vk::measurement::Measurement::SamplePointer(
                std::shared_ptr<const vk::measurement::Sample>(cpt::namedSpot(
                    illumination, aspecular, {value * (0.5f + tilt), value * 0.7f, value * (1.2f - tilt)}))));
            continue;
        }
        const Eigen::VectorXf wavelengths = carPaintWavelengths();
        vk::Image<float> spectrum(1, 1, 1, static_cast<std::uint64_t>(wavelengths.size()));
        for (Eigen::Index i = 0; i < wavelengths.size(); ++i) {
            // Runs from 0 at 400 nm to 1 at 700 nm and blends the blue factor into the red one. In
            // the middle, at 550 nm, the result is 0.85 times value for any tilt.
            const float red = static_cast<float>(i) / static_cast<float>(wavelengths.size() - 1);
            spectrum.data()[i] = value * ((1.0f - red) * (1.2f - tilt) + red * (0.5f + tilt));
        }
        measurement->addSample(vk::measurement::Measurement::SamplePointer(
            std::shared_ptr<const vk::measurement::Sample>(std::make_shared<vk::measurement::ReflectanceSample>(
                spot->getGeometry(), std::move(spectrum), vk::measurement::ColorSpecification(wavelengths)))));
    }
    // Each image takes the next seed, so a seed of 7 gives 7, 8, 9 and so on: the flakes differ
    // between geometries but repeat from run to run.
    for (const auto& [illumination, aspecular] : cpt::flakeGeometries)
        measurement->addSample(
            vk::measurement::Measurement::SamplePointer(std::shared_ptr<const vk::measurement::Sample>(
                cpt::flakeImage(illumination, aspecular, width, height, seed++))));
    return measurement;
}

} // namespace KELMIRO::import::testing
