#include "ymf/colorspec/SpectralReconstructionSpec.h"

#include <boost/make_shared.hpp>

#include <utility>

namespace ymf::resource {

SpectralReconstructionSpec::SpectralReconstructionSpec(vk::SpectrumArray matrix, bool withoutExamples)
    : toSpectralMatrix(std::move(matrix))
    , builtWithoutExamples(withoutExamples)
{
}

boost::shared_ptr<const SpectralReconstructionSpec> defaultSpectralReconstruction()
{
    static const boost::shared_ptr<const SpectralReconstructionSpec> instance =
        boost::make_shared<const SpectralReconstructionSpec>();
    return instance;
}

} // namespace ymf::resource
