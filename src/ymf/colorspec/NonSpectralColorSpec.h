#pragma once

#include "ymf/colorspec/ColorSpec.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace ymf::resource {

class SpectralProjectionSpec;
class SpectralReconstructionSpec;

// A trichromatic colour space such as sRGB or CIE XYZ, or another linear
// space whose channels are defined by spectral sensitivities: its spectral
// projection says how spectra map to the channels, its spectral
// reconstruction how channel values map back to spectra.
class NonSpectralColorSpec : public ColorSpec
{
public:
    // Throws std::invalid_argument for an empty projection, a projection
    // without canonical projection, or an empty reconstruction.
    NonSpectralColorSpec(std::string name, boost::shared_ptr<const SpectralProjectionSpec> projection,
                         boost::shared_ptr<const SpectralReconstructionSpec> reconstruction);
    // With the process-wide empty reconstruction.
    NonSpectralColorSpec(std::string name, boost::shared_ptr<const SpectralProjectionSpec> projection);
    ~NonSpectralColorSpec() override;

    const boost::shared_ptr<const SpectralProjectionSpec>& getProjection() const noexcept { return projection; }
    const boost::shared_ptr<const SpectralReconstructionSpec>& getReconstruction() const noexcept { return reconstruction; }

    // The projection is valid: its canonical projection has a weighted
    // response and both the linear transform and its inverse exist.
    bool isValid() const override;
    bool hasSpectralReconstruction(bool fromExampleSpectra) const override;
    bool isSpectral() const override;
    // Some channel's spectral sensitivity (the inverse transform applied to
    // the weighted curves) is negative somewhere; true for an invalid
    // projection.
    bool allowsNegativeValues() const override;
    // That of the projection.
    std::size_t channelCount() const override;
    // The projection's check, then the reconstruction's.
    bool isSupportedByVersion(const YmfVersion& version, std::wstring* reason) const override;
    // 1.0.0, and whether it passes there.
    bool minimumVersion(YmfVersion& version) const override;
    // A new reconstruction when there is none, when examples come for one
    // built without, or when forced with examples; direct transforms of the
    // old one are kept (a forced call lets the new ones win).
    boost::shared_ptr<const ColorSpec> withSpectralReconstruction(const vk::SpectrumArray& exampleSpectra, int mode,
                                                                  bool force) const override;
    // Projections and then reconstructions: the same objects, or equal
    // (equivalent) ones.
    bool isEqual(const ColorSpec& other) const override;
    bool isEquivalent(const ColorSpec& other) const override;
    // Fuzzy-equal projections; reconstructions are not compared.
    bool isFuzzyEqual(const ColorSpec& other) const override;
    // No "Type"; the projection, the reconstruction and, for three channels,
    // the matrix to XYZ as "XYZ" (in the transform library's storage order).
    bool write(YmfColorSpecNode* node) const override;

    // The same canonical space: the identity or one matrix; else a direct
    // transform of the reconstruction, else through its spectra.
    std::shared_ptr<const vk::ColorTransform> transformToProjection(const SpectralProjectionSpec& target,
                                                                    int wavelengthMode) const override;
    // To a non-spectral target by projection, else by inverting the
    // target's transform to this projection, else (with a reconstruction
    // mode) through this specification's default reconstruction; to a
    // spectral target through the reconstruction.
    std::shared_ptr<const vk::ColorTransform> transformTo(const ColorSpec& target, int wavelengthMode,
                                                          int reconstructionMode) const override;
    std::shared_ptr<const vk::ColorTransform> fromSpectral(const Eigen::VectorXf& wavelengths,
                                                           int wavelengthMode) const override;
    // Empty without linear transform or reconstruction matrix.
    std::shared_ptr<const vk::ColorTransform> toSpectral(const Eigen::VectorXf& wavelengths) const override;
    // Spectra on exactly these wavelengths to the channels (the curves
    // resampled onto them); empty without inverse transform.
    std::shared_ptr<const vk::ColorTransform> spectralResponseTransform(const Eigen::VectorXf& wavelengths) const;

private:
    boost::shared_ptr<const SpectralProjectionSpec> projection;
    boost::shared_ptr<const SpectralReconstructionSpec> reconstruction;
};

} // namespace ymf::resource
