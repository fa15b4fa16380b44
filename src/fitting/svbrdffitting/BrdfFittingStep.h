#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/BrdfFittingThread.h"
#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/svbrdffitting/SampleIndexProvider.h"
#include "fitting/utils/FittingStatistics.h"

namespace KELMIRO::fitting::svbrdffitting {

// Fits one BRDF per work item of a sample index provider, in parallel: every
// worker thread has its own single-BRDF fitter and its own copy of the maps;
// afterwards the copies are summed and the output channels written back.
template <class T> class BrdfFittingStep : public FittingStep<T>
{
public:
    using typename FittingStep<T>::FittingData;
    using FitterFactory = boost::function<void(
        std::shared_ptr<brdffitting::BrdfFitter<T>>&, std::shared_ptr<brdffitting::BrdfInputSamples>&,
        std::shared_ptr<brdffitting::metrics::FitMetric<T>>&, boost::shared_ptr<ColorConverter<T>>&)>;

    BrdfFittingStep(std::uint64_t threadSlots, std::string dumpPrefix, std::wstring actionText);

    // Calls the factory once per thread slot, in slot order, then empties it.
    void createFitters(FitterFactory& factory);
    void setOutputChannels(int mask);
    void setSampleIndexProvider(boost::shared_ptr<SampleIndexProvider<T>> provider, const SamplingOptions& options);

    fitting::utils::FittingStatistics& statistics() override { return statisticsNode; }

    boost::shared_ptr<SampleIndexProvider<T>> provider;
    SamplingOptions samplingOptions;
    bool initProvider = false;
    std::vector<boost::shared_ptr<BrdfFittingThread<T>>> threads;
    int outputChannels = 51199;
    int relativeChannels = 0;
    std::string dumpPrefix;
    std::wstring actionText;
    fitting::utils::FittingStatistics statisticsNode;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;
};

// The sample distribution of a work item as an 8-bit RGB image of the
// input's size: its pixels orange by weight, its samples' pixels blue.
template <class T>
void writeSampleDistribution(const std::wstring& path, const SvbrdfInputData<T>& input,
                             const std::vector<typename SampleIndexProvider<T>::SpatialIndex>& pixels,
                             const std::vector<SampleIndex>& samples);

extern template class BrdfFittingStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
