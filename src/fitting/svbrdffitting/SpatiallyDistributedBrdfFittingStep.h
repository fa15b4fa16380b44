#pragma once

#include <cstdint>
#include <string>

#include "fitting/svbrdffitting/BrdfFittingStep.h"
#include "fitting/svbrdffitting/BrdfFittingThread.h"

namespace KELMIRO::fitting::svbrdffitting {

// A fitting thread for clusters whose pixels differ in normal and anisotropy
// rotation: every sample is rotated from its pixel's frame into the
// cluster's mean frame, one BRDF is fitted to all of them, and every pixel
// keeps its own normal and rotation.
template <class T> class SpatiallyDistributedBrdfFittingThread : public BrdfFittingThread<T>
{
public:
    using typename BrdfFittingThread<T>::FittingData;

    // The base init; pixels this thread does not fit keep error -1.
    void init(SvbrdfInputData<T>& input, const FittingData& data) override;
    // Writes the fitted parameters, not the mean normal.
    void writeBack(T error) override;
    void computeInitialValues() override;
};

// The BRDF fitting step with spatially distributed fitting threads.
template <class T> class SpatiallyDistributedBrdfFittingStep : public BrdfFittingStep<T>
{
public:
    SpatiallyDistributedBrdfFittingStep(std::uint64_t threadSlots, std::string dumpPrefix, std::wstring actionText);
};

extern template class SpatiallyDistributedBrdfFittingThread<float>;
extern template class SpatiallyDistributedBrdfFittingStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
