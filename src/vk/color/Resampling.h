#pragma once

#include "vk/color/Spectrum.h"
#include "vk/color/SpectrumArray.h"

#include <concepts>
#include <cstddef>

namespace vk {

// Resampling takes a spectrum's values at other wavelengths (nm): linear
// interpolation between the tabulated wavelengths and, outside them, the
// nearest tabulated value (the CIE's advice for extrapolating spectral
// data). Empty target wavelengths give an empty result. Each throws
// std::invalid_argument when the source has no wavelengths, or its
// wavelengths do not increase strictly, while wavelengths are asked for.

// Replaces the spectrum by its resampled form.
void resample(Spectrum& spectrum, const Eigen::VectorXf& wavelengths);
Spectrum resampled(const Spectrum& spectrum, const Eigen::VectorXf& wavelengths);
// Every spectrum of the array, on the new wavelengths.
SpectrumArray resampled(const SpectrumArray& spectra, const Eigen::VectorXf& wavelengths);

// first, first + step, ... up to last, which is included when it lies on the
// grid (within a thousandth of a step). Throws std::invalid_argument unless
// step > 0 and last >= first.
Eigen::VectorXf getRegularWavelengths(float first, float last, float step);

Eigen::VectorXf getRegularWavelengthsByCount(float first, float last, std::size_t count);

// `count` evenly spaced wavelengths from first to last, both included (a
// count of 1 gives first alone, 0 nothing). Throws std::invalid_argument for
// more than ten million. Only a std::size_t count selects this form, so
// getRegularWavelengths(400, 700, 5) keeps meaning a step of 5.
template <std::same_as<std::size_t> Count>
Eigen::VectorXf getRegularWavelengths(float first, float last, Count count)
{
    return getRegularWavelengthsByCount(first, last, count);
}

} // namespace vk
