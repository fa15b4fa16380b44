/*
 * Forwards the tangent-frame call to the detail implementation, handing over all four arguments
 * unchanged.
 */
#include "brdf/TangentFrame.h"

#include "brdf/detail/TangentFrameImpl.h"

namespace KELMIRO::brdf {

void computeTangentFrame(const float* n, float rotation, float* t, float* b)
{
    detail::tangentFrame(n, rotation, t, b);
}

} // namespace KELMIRO::brdf
