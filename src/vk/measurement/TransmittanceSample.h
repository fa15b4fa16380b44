#pragma once

#include "vk/measurement/Sample.h"

#include <memory>

namespace vk::measurement {

// A sample whose values are transmittance factors. It adds no data of its
// own.
class TransmittanceSample : public Sample
{
public:
    using Sample::Sample;
    ~TransmittanceSample() override;

    std::shared_ptr<Sample> copy() const override;

protected:
    TransmittanceSample(const TransmittanceSample&) = default;
};

} // namespace vk::measurement
