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
    // That of the projection.
    std::size_t channelCount() const override;

private:
    boost::shared_ptr<const SpectralProjectionSpec> projection;
    boost::shared_ptr<const SpectralReconstructionSpec> reconstruction;
};

} // namespace ymf::resource
