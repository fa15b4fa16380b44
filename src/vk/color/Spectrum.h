#pragma once

#include "vk/serialization/Forward.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace vk {

// A spectrum of the maker's colour library: values at wavelengths (nm), two
// float vectors of equal length. Measurements hold it as an illumination or
// as a colour specification; the CIE illuminants are handed out as one.
class Spectrum
{
public:
    Spectrum() = default;
    // Throws std::invalid_argument when the lengths differ.
    Spectrum(Eigen::VectorXf wavelengths, Eigen::VectorXf values);
    Spectrum(const std::vector<float>& wavelengths, const std::vector<float>& values);

    const Eigen::VectorXf& getWavelengths() const noexcept { return wavelengths; }
    const Eigen::VectorXf& getValues() const noexcept { return values; }
    Eigen::Index size() const noexcept { return wavelengths.size(); }
    bool empty() const noexcept { return wavelengths.size() == 0; }

    friend bool operator==(const Spectrum& a, const Spectrum& b);

    // Version 1: the wavelengths, then the values, each as a float vector.
    // Only written.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;

private:
    Eigen::VectorXf wavelengths;
    Eigen::VectorXf values;
};

} // namespace vk
