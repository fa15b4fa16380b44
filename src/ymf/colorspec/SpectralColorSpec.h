#pragma once

#include "ymf/colorspec/ColorSpec.h"

#include <Eigen/Core>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace vk {
class SpectrumArray;
} // namespace vk

namespace ymf::resource {

// Spectral samples: one channel per wavelength (nm), in stored order.
class SpectralColorSpec : public ColorSpec
{
public:
    SpectralColorSpec(std::string name, Eigen::VectorXf wavelengths);
    SpectralColorSpec(std::string name, const std::vector<float>& wavelengths);
    ~SpectralColorSpec() override;

    // The oldest format version that stores spectral specifications.
    static YmfVersion minimumFileVersion();

    const Eigen::VectorXf& getWavelengths() const noexcept { return wavelengths; }
    std::vector<float> wavelengthVector() const;

    // Valid with at least one wavelength.
    bool isValid() const override;
    bool hasSpectralReconstruction(bool fromExampleSpectra) const override;
    bool isSpectral() const override;
    std::size_t channelCount() const override;

    // Spectra of non-negative values give non-negative channels.
    bool allowsNegativeValues() const override;
    bool isSupportedByVersion(const YmfVersion& version, std::wstring* reason) const override;
    // Sets the version to minimumFileVersion(); always true.
    bool minimumVersion(YmfVersion& version) const override;
    // Spectra need no reconstruction: always this specification itself.
    boost::shared_ptr<const ColorSpec> withSpectralReconstruction(const vk::SpectrumArray& exampleSpectra, int mode,
                                                                  bool force) const override;
    // Both: the other is spectral with the same wavelengths, exactly (a NaN
    // never compares equal).
    bool isEqual(const ColorSpec& other) const override;
    bool isEquivalent(const ColorSpec& other) const override;
    // "Type" "Spectral" and the wavelengths (removed when there are none).
    bool write(YmfColorSpecNode* node) const override;
    // The other is spectral with as many wavelengths, and the squared distance
    // of the wavelength vectors is at most 1e-10 of the smaller squared norm.
    bool isFuzzyEqual(const ColorSpec& other) const override;

    // The projection of spectra on these wavelengths.
    std::shared_ptr<const vk::ColorTransform> transformToProjection(const SpectralProjectionSpec& target,
                                                                    int wavelengthMode) const override;
    // The target's transform from spectra on these wavelengths.
    std::shared_ptr<const vk::ColorTransform> transformTo(const ColorSpec& target, int wavelengthMode,
                                                          int reconstructionMode) const override;
    // Resampling from the given wavelengths onto these, and back.
    std::shared_ptr<const vk::ColorTransform> fromSpectral(const Eigen::VectorXf& wavelengths,
                                                           int wavelengthMode) const override;
    std::shared_ptr<const vk::ColorTransform> toSpectral(const Eigen::VectorXf& wavelengths) const override;

private:
    Eigen::VectorXf wavelengths;
};

boost::shared_ptr<const ColorSpec> makeSpectralColorSpec(const Eigen::VectorXf& wavelengths, const std::string& name);
boost::shared_ptr<const ColorSpec> makeSpectralColorSpec(const std::vector<float>& wavelengths, const std::string& name);

} // namespace ymf::resource
