#pragma once

#include <boost/filesystem/path.hpp>

#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/utils/FittingStatistics.h"

namespace KELMIRO::fitting::svbrdffitting {

// Fills the current parameter maps from the first representation of the
// first material of a Ymf file, so that a fit can continue from stored
// parameters. The maps must already exist with the stored maps' shapes.
template <class T> class ReadFittingDataFromYmfStep : public FittingStep<T>
{
public:
    using typename FittingStep<T>::FittingData;

    ReadFittingDataFromYmfStep(boost::filesystem::path filePath, bool multiplyDiffuseByAlpha)
        : filePath(std::move(filePath))
        , multiplyDiffuseByAlpha(multiplyDiffuseByAlpha)
    {
    }

    fitting::utils::FittingStatistics& statistics() override { return stats; }

    boost::filesystem::path filePath;
    bool multiplyDiffuseByAlpha;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;

    fitting::utils::FittingStatistics stats;
};

// Narrows each pixel's optimizer bound to [m / 2, m], m being the smallest of
// the pixel's lobe parameters. Only a one-channel bounds map is changed.
template <class T> class SetBoundsFromParamsStep : public FittingStep<T>
{
public:
    using typename FittingStep<T>::FittingData;

    fitting::utils::FittingStatistics& statistics() override { return stats; }

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;

    fitting::utils::FittingStatistics stats;
};

extern template class ReadFittingDataFromYmfStep<float>;
extern template class SetBoundsFromParamsStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
