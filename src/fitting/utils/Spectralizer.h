#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "vk/color/SpectrumArray.h"

namespace vk {
class ColorTransform;
}
namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::fitting::utils {

// Turns a colour in CIE XYZ with equal-energy white ("XYZ,E") into a spectrum
// at the spectralizer's wavelengths.
class Spectralizer
{
public:
    virtual ~Spectralizer();
    virtual std::vector<float> spectralize(const std::array<float, 3>& xyz) const = 0;

    // The spectral colour specification "spectral" over the wavelengths.
    const boost::shared_ptr<const ymf::resource::ColorSpec>& getSpectralSpec() const { return spectralSpec; }

protected:
    explicit Spectralizer(const Eigen::VectorXf& wavelengths);

    boost::shared_ptr<const ymf::resource::ColorSpec> spectralSpec;
};

// A fixed XYZ-to-spectrum transform.
class SimpleSpectralizer : public Spectralizer
{
public:
    std::vector<float> spectralize(const std::array<float, 3>& xyz) const override;

protected:
    SimpleSpectralizer(const Eigen::VectorXf& wavelengths, std::shared_ptr<const vk::ColorTransform> transform);

    std::shared_ptr<const vk::ColorTransform> transform;
};

// Reconstructs over the given spectra, first completed with stock spectra
// when they cannot express all three XYZ directions.
class RankCompletingSpectralizer : public SimpleSpectralizer
{
public:
    explicit RankCompletingSpectralizer(const vk::SpectrumArray& basis);

private:
    struct Prepared;
    RankCompletingSpectralizer(Prepared prepared);
};

// Takes the best-fitting scaled spectrum of a lookup set and reconstructs
// only the colour that remains, with the default reconstruction.
class LookupSpectralizer : public Spectralizer
{
public:
    explicit LookupSpectralizer(const vk::SpectrumArray& lookup);
    std::vector<float> spectralize(const std::array<float, 3>& xyz) const override;

private:
    vk::SpectrumArray lookup;
    std::vector<std::array<float, 3>> lookupXYZ;
    std::vector<float> maxScale;
    std::shared_ptr<const vk::ColorTransform> transform;
};

// The XYZ,E-to-spectra transform at the target's wavelengths whose
// reconstruction is learnt from the given spectra (none: the default one).
// std::runtime_error "spectralization failed" when there is none.
std::shared_ptr<const vk::ColorTransform> makeSpectralReconstructionTransform(
    const vk::SpectrumArray& reconstructionSpectra, const vk::SpectrumArray& targetSpectra);

// The basis followed by stock spectra of candidateKind (1: the classic
// colour-checker reflectances) that complete the rank of its XYZ colours to
// 3, scaled to a quarter of the basis's sum; the basis itself when its rank
// is 3 already; none for an empty basis, a rank of 0 or when no candidate
// raises the rank.
std::optional<vk::SpectrumArray> completeSpectralRank(const vk::SpectrumArray& basis, int candidateKind);

} // namespace KELMIRO::fitting::utils
