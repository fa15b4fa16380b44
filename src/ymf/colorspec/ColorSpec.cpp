#include "ymf/colorspec/ColorSpec.h"

#include "ymf/colorspec/SpectralColorSpec.h"

#include <utility>

namespace ymf::resource {

ColorSpec::ColorSpec(std::string specName)
    : name(std::move(specName))
{
}

ColorSpec::~ColorSpec() = default;

YmfVersion ColorSpec::requiredFileVersion() const
{
    return isSpectral() ? SpectralColorSpec::minimumFileVersion() : YmfVersion{1, 0, 0};
}

} // namespace ymf::resource
