#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fitting/brdffitting/BrdfFitter.h"
#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/svbrdffitting/ColorConverter.h"
#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/svbrdffitting/SampleIndexProvider.h"

namespace KELMIRO::fitting::svbrdffitting {

// One worker of a BRDF fitting step: fits work item after work item with its
// own single-BRDF fitter and accumulates the results, weighted by each
// pixel's weight, in its own copy of the parameter maps.
template <class T> class BrdfFittingThread
{
public:
    using FittingData = typename FittingStep<T>::FittingData;
    using SpatialIndex = typename SampleIndexProvider<T>::SpatialIndex;

    BrdfFittingThread() = default;
    virtual ~BrdfFittingThread() = default;
    BrdfFittingThread(const BrdfFittingThread&) = delete;
    BrdfFittingThread& operator=(const BrdfFittingThread&) = delete;

    // Starts a run: a private zeroed copy of data's maps (the clear-coat maps
    // keep their values) and parameter vectors of data's channel counts.
    virtual void init(SvbrdfInputData<T>& input, const FittingData& data);
    // Fits the current item (whose pixels are in `pixels`). On failure the
    // item's pixels get +infinity in the error map and the error is thrown on.
    virtual void fit(const std::vector<SampleIndex>& sampleList, SampleSetInfo* info, int threads);
    virtual void writeBack(T error);
    // Start values: weighted averages of sourceData over `pixels`.
    virtual void computeInitialValues();

    void writeBackPixel(const SpatialIndex& pixel, T error);

    std::shared_ptr<brdffitting::BrdfFitter<T>> fitter;
    std::shared_ptr<brdffitting::BrdfInputSamples> samples;
    std::shared_ptr<brdffitting::metrics::FitMetric<T>> metric;
    boost::shared_ptr<ColorConverter<T>> colorConverter;
    SvbrdfInputData<T>* input = nullptr;
    const FittingData* sourceData = nullptr;
    FittingData data;
    double overheadTime = 0.0;
    double preFitTime = 0.0;
    double postFitTime = 0.0;
    std::string errorText;
    std::string itemName;
    double integralUtilization = 0.0;
    double colorUtilization = 0.0;
    int outputChannels = 51199;
    std::vector<SpatialIndex> pixels;
    std::vector<T> diffuseValues, specularValues, lobeValues, fresnelValues, boundsValues, statsValues, sheenValues,
        sheenLobeValues;
    std::array<T, 3> normalValue{};
    std::array<T, 3> ccNormalValue{};
    T alphaValue = 0;
    T anisorotValue = 0;
    T ccIorValue = 0;

protected:
    // Throws unless (x, y) lies inside the texture.
    static T* texelOf(KELMIRO::utils::Texture<T>& texture, const SpatialIndex& pixel);
    static const T* texelOf(const KELMIRO::utils::Texture<T>& texture, const SpatialIndex& pixel);
};

// Adds the source's results to the target's: error texts (joined by line
// feeds), times, positive errors and every parameter map.
template <class T> void mergeThreadResults(BrdfFittingThread<T>& target, const BrdfFittingThread<T>& source);

extern template class BrdfFittingThread<float>;
extern template void mergeThreadResults<float>(BrdfFittingThread<float>&, const BrdfFittingThread<float>&);

} // namespace KELMIRO::fitting::svbrdffitting
