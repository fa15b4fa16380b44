/*
 * Implements what the kinds of colour specification have in common, by way of their virtual
 * methods. Both reconstruction helpers end in withSpectralReconstruction, one with an empty
 * spectrum array and the other with the spectra found under a material node.
 */
#include "ymf/colorspec/ColorSpec.h"

#include "vk/color/SpectrumArray.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/resource/StoredSpectra.h"

#include <utility>

namespace ymf::resource {

ColorSpec::ColorSpec(std::string specName)
    : name(std::move(specName))
{
}

// A pure virtual destructor still needs a body, because the destructors of derived classes call
// it.
ColorSpec::~ColorSpec() = default;

boost::shared_ptr<const ColorSpec> ColorSpec::withDefaultSpectralReconstruction(int mode) const
{
    return withSpectralReconstruction(vk::SpectrumArray(), mode, false);
}

boost::shared_ptr<const ColorSpec> ColorSpec::withSpectralReconstructionFromNode(const YmfBaseNode* materialNode,
                                                                                 bool force) const
{
    const YmfBaseNode* examples = materialNode != nullptr ? findExampleReflectanceSpectra(materialNode) : nullptr;
    return withSpectralReconstruction(readSpectrumArray(examples), 1, force);
}

YmfVersion ColorSpec::requiredFileVersion() const
{
    return isSpectral() ? SpectralColorSpec::minimumFileVersion() : YmfVersion{1, 0, 0};
}

} // namespace ymf::resource
