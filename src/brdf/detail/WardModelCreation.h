#pragma once

#include "brdf/LambertBasedBrdfModel.h"

#include <memory>

namespace KELMIRO::brdf {

class BrdfModelInfo;

namespace detail {

// The Ward rows of the creation switch, compiled apart from the other
// families: the Ward class of the record's variant, anisotropy and Fresnel
// form.
std::unique_ptr<LambertBasedBrdfModel<float>> createWardModel(const BrdfModelInfo& info);

} // namespace detail
} // namespace KELMIRO::brdf
