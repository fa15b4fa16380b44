#include "vk/color/SpectrumArray.h"

#include <algorithm>
#include <stdexcept>

namespace vk {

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
    const Eigen::Index kept = std::min(spectrumCount, values_.rows());
    Values resized = Values::Zero(spectrumCount, values_.cols());
    resized.topRows(kept) = values_.topRows(kept);
    values_.swap(resized);
}

} // namespace vk
