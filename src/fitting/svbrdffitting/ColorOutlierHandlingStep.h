#pragma once

#include <array>

#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/ColorAdjustmentSteps.h"

namespace KELMIRO::fitting::svbrdffitting {

// Corrects implausible fitted colours pixel by pixel, in the converter's
// working space: a specular overshoot against the integral result, colours
// far from the per-cluster colour result, the diffuse plus specular energy
// budget, very dark colours (made grey) and a specular hue opposing a
// saturated diffuse hue. Changes only the diffuse, specular and sheen maps.
template <class T> class ColorOutlierHandlingStep : public ColorAdjustmentStep<T>
{
public:
    using FittingData = typename FittingStep<T>::FittingData;

    struct Config
    {
        bool desaturateDarkSpecular = false;
        bool desaturateDarkDiffuse = false;
        bool neutralizeOpposingSpecularHue = false;
        bool conserveEnergy = false;
        bool conserveEnergyCapSpecular = false;
        bool limitToIntegralResult = false;
        bool matchClusterColors = false;
        // CIE94 thresholds of the cluster colour match; off when not above 0.
        float diffuseColorThreshold = 0.0f;
        float specularColorThreshold = 0.0f;
    };

    // Either reference may be empty; the rule that needs it is then skipped.
    ColorOutlierHandlingStep(boost::shared_ptr<FittingData> integralReference,
                             boost::shared_ptr<FittingData> clusterColorReference, int numThreads,
                             bool fresnelLimitsSpecular, const Config& config)
        : integralReference(std::move(integralReference))
        , clusterColorReference(std::move(clusterColorReference))
        , fresnelLimitsSpecular(fresnelLimitsSpecular)
        , numThreads(numThreads)
        , config(config)
    {
    }

    boost::shared_ptr<FittingData> integralReference;
    boost::shared_ptr<FittingData> clusterColorReference;
    bool fresnelLimitsSpecular;
    int numThreads;
    Config config;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;
};

extern template class ColorOutlierHandlingStep<float>;

namespace colorOutliers {

// The reference colour r brought to luminance b from its own luminance a
// (unchanged when a is not above 0); targets far brighter than the
// reference fade towards the grey (b, b, b).
std::array<float, 3> rescale(const std::array<float, 3>& r, float a, float b);

// Hue in degrees [0, 360), saturation and value of an RGB triple.
std::array<float, 3> rgbToHsv(const std::array<float, 3>& rgb);

// CIE94 colour difference (kL = kC = kH = 1) of v from the reference r,
// both CIELAB.
float deltaE94(const std::array<float, 3>& r, const std::array<float, 3>& v);

} // namespace colorOutliers

} // namespace KELMIRO::fitting::svbrdffitting
