#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>

#include <Eigen/Core>

#include "fitting/brdffitting/BrdfFitter.h"
#include "minimizer/CostFunction.h"

namespace KELMIRO::fitting::brdffitting {

template <class T, class Norm> class SimpleSingleBrdfFitter;

// One BRDF for one sample set through a fixed chain chosen by option bits:
// roughness sampling, the nonlinear lobe fit, F0 sampling and fit, the
// colour fit, energy conservation, and the colour error at the end. Used
// for spectro measurements fitted with one BRDF.
template <> class SimpleSingleBrdfFitter<float, minimizer::NormL<2>> : public BrdfFitter<float>
{
public:
    enum Options : unsigned {
        Debug = 0x1,
        SkipLobeFit = 0x2,
        SkipFresnelFit = 0x4,
        NoEnergyConservation = 0x10,
        SkipColorFit = 0x20,
        NonlinearColorFit = 0x40,
        AdjustColorAfterFit = 0x80,
        LinearModelColorFit = 0x100,
        RoughnessSampling = 0x200,
    };

    // Metric and model stay the caller's and must outlive the fitter; the
    // channel weights are one row of weights per colour channel.
    SimpleSingleBrdfFitter(metrics::FitMetric<float>* metric, const brdf::LambertBasedBrdfModel<float>* model,
                           const Eigen::MatrixXd& channelWeights, int maxIterations, float tolerance, unsigned options);
    ~SimpleSingleBrdfFitter() override;

    // The base's fit, then one statistics run per named step that exists.
    float fit(const BrdfInputSamples& samples, float& diffuseIntegral, float& specularIntegral, float initialError,
              float diffuseScale, float normal[3], float& rotation, float* diffuseColor, float* specularColor,
              float* lobeParameters, float* fresnelParameters, float* extraParametersA, float* extraParametersB,
              float secondaryNormal[3], float& secondaryValue, const std::wstring& debugPath, float& sheenIntegral,
              float* sheenColor, float* sheenParameters) override;

    // "color fitting", "fresnel fitting", "roughness sampling" and "specular
    // lobe fitting"; a step that was not built is empty.
    const std::map<std::string, std::shared_ptr<FittingStep<float>>>& getNamedSteps() const { return namedSteps; }
    const std::vector<std::shared_ptr<FittingStep<float>>>& getSteps() const { return steps.getSteps(); }

private:
    const double* weightsCopy(const Eigen::MatrixXd& channelWeights);

    std::map<std::string, std::shared_ptr<FittingStep<float>>> namedSteps;
    bool debug;
    // The colour-adjustment steps borrow their weights; each keeps a copy here.
    std::deque<Eigen::MatrixXd> weightCopies;
};

// Keeps a diffuse and specular colour (three channels each) within the
// energy budget alpha·d + F·s <= 1 per channel: with capSpecular, the
// specular colour first at most F (when the Fresnel value limits the
// specular colour, which then counts unweighted) or 1; then the diffuse
// colour divided by its largest violating alpha·d and the specular colour
// scaled down where a channel still reflects more than it receives. True
// when anything changed.
bool enforceEnergyConservation(float* diffuse, float* specular, float fresnel, bool fresnelLimitsSpecular,
                               float alpha = 1.0f, bool capSpecular = true);

// The same on a fitting-data record: F is its first Fresnel parameter (1
// without one); the model tells whether F limits the specular colour.
bool enforceEnergyConservation(data::FittingData<float>& data, const brdf::LambertBasedBrdfModel<float>& model,
                               float alpha = 1.0f, bool capSpecular = true);

} // namespace KELMIRO::fitting::brdffitting
