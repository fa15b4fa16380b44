#pragma once

#include <array>
#include <string>

#include "brdf/BrdfModelInfo.h"
#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/utils/FittingStatistics.h"

namespace KELMIRO::fitting::svbrdffitting {

// Writes the current maps of a fit for debugging: each map as a half-float
// OpenEXR image "<prefix>iterNN_<map>.exr" and the whole set as an SVBRDF
// material in "ymf/<prefix name>iterNN.ymf" beside them. Changes nothing; a
// file that cannot be written is left out with a warning.
template <class T> class ImageDumpStep : public FittingStep<T>
{
public:
    using typename FittingStep<T>::FittingData;

    ImageDumpStep(std::wstring prefix, const brdf::BrdfModelInfo& modelInfo, const double physicalSize[2],
                  bool unpremultiplyDiffuse, bool clampAlpha, bool writeMask);

    fitting::utils::FittingStatistics& statistics() override { return stats; }

    std::wstring prefix;
    brdf::BrdfModelInfo modelInfo;
    std::array<double, 2> physicalSize;
    fitting::utils::FittingStatistics stats;
    bool unpremultiplyDiffuse;
    bool clampAlpha;
    bool writeMask;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;
};

extern template class ImageDumpStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
