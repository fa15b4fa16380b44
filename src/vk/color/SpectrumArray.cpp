/*
 * Keeps a wavelength vector and a value matrix in step. The constructor and resize give the matrix
 * one column per wavelength, and conservativeResizeSpectra changes the rows alone, so the
 * wavelengths stay valid.
 */
#include "vk/color/SpectrumArray.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace vk {

SpectrumArray::SpectrumArray(const std::vector<float>& wavelengths, std::int64_t spectrumCount)
{
    if (spectrumCount < 0)
        throw std::invalid_argument("negative spectrum count");
    const auto n = static_cast<std::int64_t>(wavelengths.size());
    // Dividing the limit keeps the test itself from overflowing. An n of 0 is let past first,
    // since it would divide by zero.
    if (n != 0 && spectrumCount > std::numeric_limits<std::int64_t>::max() / n)
        throw std::bad_alloc();
    wavelengths_ = Eigen::Map<const Eigen::VectorXf>(wavelengths.data(), static_cast<Eigen::Index>(n));
    values_.setZero(static_cast<Eigen::Index>(spectrumCount), static_cast<Eigen::Index>(n));
}

SpectrumArray& SpectrumArray::operator=(const SpectrumArray& other)
{
    if (this != &other) {
        wavelengths_ = other.wavelengths_;
        values_ = other.values_;
    }
    return *this;
}

void SpectrumArray::resize(Eigen::Index wavelengthCount, Eigen::Index spectrumCount)
{
    if (wavelengthCount < 0 || spectrumCount < 0)
        throw std::invalid_argument("negative spectrum array size");
    wavelengths_.setZero(wavelengthCount);
    values_.setZero(spectrumCount, wavelengthCount);
}

void SpectrumArray::conservativeResizeSpectra(Eigen::Index spectrumCount)
{
    if (spectrumCount < 0)
        throw std::invalid_argument("negative spectrum array size");
    // Going from 2 rows to 3 keeps 2, going from 3 to 1 keeps 1. The new matrix is complete before
    // the swap, so a failed allocation leaves the old values in place.
    const Eigen::Index kept = std::min(spectrumCount, values_.rows());
    Values resized = Values::Zero(spectrumCount, values_.cols());
    resized.topRows(kept) = values_.topRows(kept);
    values_.swap(resized);
}

} // namespace vk
