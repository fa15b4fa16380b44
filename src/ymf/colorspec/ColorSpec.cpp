#include "ymf/colorspec/ColorSpec.h"

#include <utility>

namespace ymf::resource {

ColorSpec::ColorSpec(std::string specName)
    : name(std::move(specName))
{
}

ColorSpec::~ColorSpec() = default;

} // namespace ymf::resource
