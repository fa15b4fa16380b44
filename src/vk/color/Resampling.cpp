/*
 * Resamples spectra by linear interpolation and builds evenly spaced wavelength grids. Each target
 * wavelength is first turned into a source index and a weight, which are then applied to the
 * values; for an array this search is done once and shared by its rows. Outside the source range
 * the weight is 0 at an end sample.
 */
#include "vk/color/Resampling.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace vk {

namespace {

// Where each target wavelength falls among the source wavelengths: the value
// is (1 - t) · v[lower] + t · v[lower + 1], or v[lower] when t is 0.
struct Interpolation
{
    Eigen::Index lower;
    double t;
};

std::vector<Interpolation> interpolationFor(const Eigen::VectorXf& from, const Eigen::VectorXf& to)
{
    const Eigen::Index n = from.size();
    // Comes before the checks on the source, so asking for nothing succeeds even for an empty or
    // unordered source.
    if (to.size() == 0)
        return {};
    if (n == 0)
        throw std::invalid_argument("cannot resample a spectrum without samples");
    for (Eigen::Index i = 1; i < n; ++i)
        if (!(from[i] > from[i - 1]))
            throw std::invalid_argument("spectrum wavelengths do not increase");

    std::vector<Interpolation> result;
    result.reserve(static_cast<std::size_t>(to.size()));
    const float* begin = from.data();
    const float* end = begin + n;
    for (Eigen::Index i = 0; i < to.size(); ++i) {
        const float lambda = to[i];
        // The first source sample above lambda. For samples 400, 500, 600, a lambda of 450 gives
        // upper 1, so lower 0 and t 0.5; 500 gives upper 2, so lower 1 and t 0, its exact value.
        const Eigen::Index upper = std::upper_bound(begin, end, lambda) - begin;
        if (upper == 0)
            result.push_back({0, 0.0});
        else if (upper == n)
            result.push_back({n - 1, 0.0});
        else
            result.push_back({upper - 1, (double(lambda) - from[upper - 1]) / (double(from[upper]) - from[upper - 1])});
    }
    return result;
}

template <class Row>
float interpolate(const Row& values, const Interpolation& at)
{
    // Needed for more than speed: at the last sample, values[lower + 1] would lie past the end.
    if (at.t == 0.0)
        return values[at.lower];
    return static_cast<float>(values[at.lower] + at.t * (double(values[at.lower + 1]) - values[at.lower]));
}

} // namespace

Spectrum resampled(const Spectrum& spectrum, const Eigen::VectorXf& wavelengths)
{
    const auto at = interpolationFor(spectrum.getWavelengths(), wavelengths);
    Eigen::VectorXf values(wavelengths.size());
    for (Eigen::Index i = 0; i < wavelengths.size(); ++i)
        values[i] = interpolate(spectrum.getValues(), at[static_cast<std::size_t>(i)]);
    return Spectrum(wavelengths, std::move(values));
}

void resample(Spectrum& spectrum, const Eigen::VectorXf& wavelengths)
{
    // The result is complete before the assignment, so a throw leaves the spectrum unchanged.
    spectrum = resampled(spectrum, wavelengths);
}

SpectrumArray resampled(const SpectrumArray& spectra, const Eigen::VectorXf& wavelengths)
{
    const auto at = interpolationFor(spectra.wavelengths(), wavelengths);
    SpectrumArray result;
    result.resize(wavelengths.size(), spectra.spectrumCount());
    result.wavelengths() = wavelengths;
    for (Eigen::Index row = 0; row < spectra.spectrumCount(); ++row) {
        const auto source = spectra.values().row(row);
        for (Eigen::Index i = 0; i < wavelengths.size(); ++i)
            result.values()(row, i) = interpolate(source, at[static_cast<std::size_t>(i)]);
    }
    return result;
}

Eigen::VectorXf getRegularWavelengths(float first, float last, float step)
{
    // The negated comparisons also refuse NaN.
    if (!(step > 0.0f) || !(last >= first) || !std::isfinite(last - first))
        throw std::invalid_argument("regular wavelengths need step > 0 and last >= first");
    // For 380 to 731 by 2 this is floor(175.501) + 1 = 176, ending at 730. The small addition
    // keeps a last value that rounding puts just below the grid.
    const double count = std::floor((double(last) - first) / step + 1e-3) + 1.0;
    if (count > 1e7)
        throw std::invalid_argument("regular wavelengths: too many samples");
    Eigen::VectorXf result(static_cast<Eigen::Index>(count));
    // Computed from the index, not by repeated adding, so rounding errors do not build up.
    for (Eigen::Index i = 0; i < result.size(); ++i)
        result[i] = static_cast<float>(double(first) + double(step) * double(i));
    return result;
}

Eigen::VectorXf getRegularWavelengthsByCount(float first, float last, std::size_t count)
{
    if (count > 10'000'000)
        throw std::invalid_argument("regular wavelengths: too many samples");
    Eigen::VectorXf result(static_cast<Eigen::Index>(count));
    // A single sample would make the divisor count - 1 zero.
    if (count == 1)
        result[0] = first;
    for (Eigen::Index i = 0; count > 1 && i < result.size(); ++i)
        result[i] = static_cast<float>(double(first) + (double(last) - first) * double(i) / double(count - 1));
    return result;
}

} // namespace vk
