/*
 * Clones a sample as a TransmittanceSample behind a Sample pointer.
 */
#include "vk/measurement/TransmittanceSample.h"

namespace vk::measurement {

TransmittanceSample::~TransmittanceSample() = default;

std::shared_ptr<Sample> TransmittanceSample::copy() const
{
    // make_shared cannot call the protected copy constructor.
    return std::shared_ptr<TransmittanceSample>(new TransmittanceSample(*this));
}

} // namespace vk::measurement
