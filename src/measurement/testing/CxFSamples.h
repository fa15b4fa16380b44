#pragma once

#include "vk/color/Spectrum.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SpotGeometry.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::cxf::testing {

// The what() text of what the call throws, "no exception" when it throws
// nothing.
inline std::string messageThrownBy(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no exception";
}

// A spectrum on 400, 410, ... nm whose values start at `first` and grow by
// 0.01 per wavelength.
inline vk::Spectrum testSpectrum(float first, int count = 31, float startWL = 400.0F, float increment = 10.0F)
{
    std::vector<float> wavelengths;
    std::vector<float> values;
    for (int i = 0; i < count; ++i) {
        wavelengths.push_back(startWL + increment * static_cast<float>(i));
        values.push_back(first + 0.01F * static_cast<float>(i));
    }
    return vk::Spectrum(wavelengths, values);
}

inline std::shared_ptr<const vk::measurement::geometry::DiscAperture> discAperture(double diameter, std::wstring name)
{
    return std::make_shared<const vk::measurement::geometry::DiscAperture>(diameter / 2.0, std::move(name));
}

inline std::shared_ptr<vk::measurement::ReflectanceSample>
reflectanceSample(std::shared_ptr<const vk::measurement::SpotGeometry> geometry, float first = 0.2F)
{
    return vk::measurement::ReflectanceSample::fromReflectanceFactor(testSpectrum(first), std::move(geometry));
}

} // namespace KELMIRO::cxf::testing
