#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace vk {

// Spectra sampled on one set of wavelengths (nm): the value matrix has one
// row per spectrum and one column per wavelength, so each spectrum is a
// contiguous row.
class SpectrumArray
{
public:
    using Values = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

    SpectrumArray() = default;
    // The wavelengths and a spectrumCount x wavelengths zero matrix. Throws
    // std::invalid_argument for a negative count and std::bad_alloc when
    // the matrix cannot be had (its element count overflowing included).
    SpectrumArray(const std::vector<float>& wavelengths, std::int64_t spectrumCount);
    SpectrumArray(const SpectrumArray&) = default;
    SpectrumArray(SpectrumArray&&) noexcept = default;
    // Takes the source's wavelengths and values, reshaped to its shape.
    SpectrumArray& operator=(const SpectrumArray& other);
    SpectrumArray& operator=(SpectrumArray&&) noexcept = default;

    // wavelengthCount zero wavelengths and a spectrumCount x wavelengthCount
    // zero matrix; earlier contents are dropped even when the shape stays.
    // Throws std::invalid_argument for a negative count.
    void resize(Eigen::Index wavelengthCount, Eigen::Index spectrumCount);

    // Keeps the first rows (all of them when growing) and fills new rows
    // with 0. Throws std::invalid_argument for a negative count.
    void conservativeResizeSpectra(Eigen::Index spectrumCount);

    Eigen::Index wavelengthCount() const noexcept { return wavelengths_.size(); }
    Eigen::Index spectrumCount() const noexcept { return values_.rows(); }

    Eigen::VectorXf& wavelengths() noexcept { return wavelengths_; }
    const Eigen::VectorXf& wavelengths() const noexcept { return wavelengths_; }
    Values& values() noexcept { return values_; }
    const Values& values() const noexcept { return values_; }

private:
    Eigen::VectorXf wavelengths_;
    Values values_;
};

} // namespace vk
