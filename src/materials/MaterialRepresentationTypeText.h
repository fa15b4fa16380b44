#pragma once

#include "utils/YmfEnumerations.h"
#include "vk/base/LocalizableString.h"

#include <utility>

namespace Libraries::Materials::Descriptor {

// The short name a material browser shows for a representation type. The
// flags tell whether the material varies spatially and whether that is known
// at all; "(SV)BRDF" stands for "not known". With markDeprecated a deprecated
// type is shown as "<name> (Deprecated)".
vk::LocalizableString materialRepresentationTypeText(const ymf::RepresentationType& type, bool markDeprecated,
                                                     std::pair<bool, bool> spatiallyVarying);

} // namespace Libraries::Materials::Descriptor
