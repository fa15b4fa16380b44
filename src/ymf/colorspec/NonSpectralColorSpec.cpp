#include "ymf/colorspec/NonSpectralColorSpec.h"

#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"

#include <stdexcept>
#include <utility>

namespace ymf::resource {

NonSpectralColorSpec::NonSpectralColorSpec(std::string name, boost::shared_ptr<const SpectralProjectionSpec> specProjection,
                                           boost::shared_ptr<const SpectralReconstructionSpec> specReconstruction)
    : ColorSpec(std::move(name))
    , projection(std::move(specProjection))
    , reconstruction(std::move(specReconstruction))
{
    // Every operation reads both; a specification without them says nothing
    // about its channels.
    if (!projection || !projection->canonical || !reconstruction)
        throw std::invalid_argument("Non-spectral color spec '" + getName() +
                                    "' needs a spectral projection and a spectral reconstruction");
}

NonSpectralColorSpec::NonSpectralColorSpec(std::string name, boost::shared_ptr<const SpectralProjectionSpec> specProjection)
    : NonSpectralColorSpec(std::move(name), std::move(specProjection), defaultSpectralReconstruction())
{
}

NonSpectralColorSpec::~NonSpectralColorSpec() = default;

bool NonSpectralColorSpec::isValid() const
{
    return projection->canonical->weightedResponse.spectrumCount() > 0 && projection->linearTransform &&
           projection->inverseTransform;
}

bool NonSpectralColorSpec::hasSpectralReconstruction(bool fromExampleSpectra) const
{
    if (reconstruction->toSpectralMatrix.spectrumCount() > 0 &&
        (!fromExampleSpectra || !reconstruction->builtWithoutExamples))
        return true;
    // Without a spectral definition there is nothing to reconstruct.
    return projection->canonical->weightedResponse.spectrumCount() == 0;
}

bool NonSpectralColorSpec::isSpectral() const
{
    return false;
}

std::size_t NonSpectralColorSpec::channelCount() const
{
    return projection->channelCount();
}

} // namespace ymf::resource
