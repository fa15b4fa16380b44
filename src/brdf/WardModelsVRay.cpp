/*
 * Explicitly instantiates the float WardVRayBrdfModel variants, each with its WardBasedBrdfModel,
 * for the parameter sets that KELMIRO_WARD_MODELS_OF lists.
 */
#include "brdf/detail/WardBrdfModelImpl.h"

namespace KELMIRO::brdf {

#define KELMIRO_WARD_INSTANTIATE(CLASS, A, F, N)                                                                       \
    template class WardBasedBrdfModel<float, CLASS<float, A, F, N>, A, F, N>;                                          \
    template class CLASS<float, A, F, N>;

KELMIRO_WARD_MODELS_OF(KELMIRO_WARD_INSTANTIATE, WardVRayBrdfModel)

#undef KELMIRO_WARD_INSTANTIATE

} // namespace KELMIRO::brdf
