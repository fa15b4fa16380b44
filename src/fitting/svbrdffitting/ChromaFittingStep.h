#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/ColorConverter.h"
#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/svbrdffitting/SampleIndexProvider.h"
#include "fitting/utils/FittingStatistics.h"

namespace KELMIRO::fitting::brdffitting {
class BrdfInputSamples;
namespace metrics {
template <class T> class FitMetric;
}
} // namespace KELMIRO::fitting::brdffitting

namespace KELMIRO::fitting::svbrdffitting {

// One worker of the chroma step: estimates the chromaticity of a work item's
// samples and gives it to the item's pixels.
template <class T> class ChromaFittingThread
{
public:
    using SpatialIndex = typename SampleIndexProvider<T>::SpatialIndex;

    // The (x, y) chromaticity of the samples: the points are binned on a
    // 30 × 30 grid over their bounding box and every occupied cell's mean
    // point counts once, weighted by its mean weight (luminance times the
    // sample weight). Implausible points (x > 0.75, y > 0.85) weigh nothing.
    // NaN coordinates when no point has weight.
    std::pair<float, float> estimateChroma(const SvbrdfInputData<T>& input, const std::vector<SampleIndex>& sampleList,
                                           const SampleSetInfo* info);
    // Gives the pixels of a trichromatic texture chromaticity c, each keeping
    // its own working-space Y.
    void applyChroma(const boost::shared_ptr<KELMIRO::utils::Texture<T>>& texture,
                     const std::vector<SpatialIndex>& pixelList, std::pair<float, float> c) const;

    std::uint64_t workItem = 0;
    std::vector<SpatialIndex> pixels;
    std::shared_ptr<brdffitting::BrdfInputSamples> samples;
    std::shared_ptr<brdffitting::metrics::FitMetric<T>> metric;
    boost::shared_ptr<ColorConverter<T>> colorConverter;
    std::string errorText;
};

// Gives all pixels of each work item one common diffuse and specular
// chromaticity estimated from the item's samples, keeping each pixel's
// luminance. Workers write the shared maps directly, so the provider's work
// items must cover disjoint pixels.
template <class T> class ChromaFittingStep : public FittingStep<T>
{
public:
    using typename FittingStep<T>::FittingData;
    using Factory = boost::function<void(std::shared_ptr<brdffitting::BrdfInputSamples>&,
                                         std::shared_ptr<brdffitting::metrics::FitMetric<T>>&,
                                         boost::shared_ptr<ColorConverter<T>>&)>;

    ChromaFittingStep(std::uint64_t threadSlots, std::string debugDirectory);

    // Calls the factory once per thread slot, in slot order, then empties it.
    void init(Factory& factory);
    void setSampleIndexProvider(boost::shared_ptr<SampleIndexProvider<T>> provider, const SamplingOptions& options);
    fitting::utils::FittingStatistics& statistics() override { return statisticsNode; }

    std::vector<boost::shared_ptr<ChromaFittingThread<T>>> threads;
    fitting::utils::FittingStatistics statisticsNode;
    boost::shared_ptr<SampleIndexProvider<T>> provider;
    SamplingOptions samplingOptions;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;
};

extern template class ChromaFittingThread<float>;
extern template class ChromaFittingStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
