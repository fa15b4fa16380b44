#pragma once

#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/ColorConverter.h"
#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/utils/FittingStatistics.h"

namespace KELMIRO::brdf {
template <class T> class LambertBasedBrdfModel;
}
namespace KELMIRO::fitting::brdffitting {
class BrdfInputSamples;
namespace metrics {
template <class T> class FitMetric;
}
} // namespace KELMIRO::fitting::brdffitting

namespace KELMIRO::fitting::svbrdffitting {

// Base of the steps that adjust fitted colours by their brightness in the
// pipeline's working colour space. The pipeline fills the three components
// after construction; the steps here use only the converter.
template <class T> class ColorAdjustmentStep : public FittingStep<T>
{
public:
    fitting::utils::FittingStatistics& statistics() override { return stats; }

    boost::shared_ptr<brdffitting::BrdfInputSamples> inputSamples;
    boost::shared_ptr<brdffitting::metrics::FitMetric<T>> metric;
    boost::shared_ptr<ColorConverter<T>> colorConverter;

protected:
    // Converts the three values into the working space (stored in `out`)
    // and returns their brightness.
    T colorIntegral(const float* colour, float out[3]) const;
    // Converts a working-space triple back and writes it to `destination`.
    void storeColor(const float colour[3], float* destination) const;
    T weightedIntegral(const float colour[3]) const;
    void requireTrichromatic(const typename FittingStep<T>::FittingData& data) const;

    fitting::utils::FittingStatistics stats;
};

// Takes the mean specular brightness as one uniform Fresnel factor: fills the
// Fresnel map with it and divides the specular map by it.
template <class T> class FactorizeFresnelStep : public ColorAdjustmentStep<T>
{
public:
    using FittingData = typename FittingStep<T>::FittingData;

    fitting::utils::FittingStatistics& statistics() override { return ownStatistics; }

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;

    fitting::utils::FittingStatistics ownStatistics;
};

// Scales each pixel's colours by the weighted mean ratio of its trichromatic
// point-light sample brightness to the matching integral samples.
template <class T> class IntegralCorrectionStep : public ColorAdjustmentStep<T>
{
public:
    using FittingData = typename FittingStep<T>::FittingData;

    explicit IntegralCorrectionStep(const brdf::LambertBasedBrdfModel<T>* model)
        : model(model)
    {
    }

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;

    const brdf::LambertBasedBrdfModel<T>* model;
};

// Rescales diffuse, specular and sheen colours to the brightness of a stored
// reference result, blending large increases towards grey.
template <class T> class ScaleColorByIntegralStep : public ColorAdjustmentStep<T>
{
public:
    using FittingData = typename FittingStep<T>::FittingData;

    explicit ScaleColorByIntegralStep(boost::shared_ptr<FittingData> integralReference)
        : integralReference(std::move(integralReference))
    {
    }

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;

    boost::shared_ptr<FittingData> integralReference;
};

extern template class ColorAdjustmentStep<float>;
extern template class FactorizeFresnelStep<float>;
extern template class IntegralCorrectionStep<float>;
extern template class ScaleColorByIntegralStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
