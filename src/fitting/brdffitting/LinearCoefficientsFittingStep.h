#pragma once

#include <utility>
#include <vector>

#include "fitting/brdffitting/FittingStep.h"

namespace KELMIRO::minimizer {
template <class T>
class LinearMinimizer;
}

namespace KELMIRO::fitting::brdffitting {

// Finds the amplitudes (diffuse, specular per lobe, sheen) by linear least
// squares over the integral records, optionally trying every combination of
// candidate lobe widths, F0 values, rotations and sheen lobes and keeping
// the best: the cheap global start in front of the nonlinear steps.
template <class T>
class LinearCoefficientsFittingStep : public FittingStep<T>
{
public:
    struct Configuration
    {
        bool sampleLobe = false;
        bool sampleAnisotropy = false;
        bool sampleFresnel = false;
        bool sampleRotation = false;
        bool sampleSheen = false;
        bool solveDiffuse = false;
        bool solveSpecular = false;
        bool solveSheen = false;
        bool nonNegative = false;
        bool relativeLobeSampling = false;
    };

    LinearCoefficientsFittingStep(const brdf::LambertBasedBrdfModel<T>* model, const Configuration& configuration)
        : model(model), configuration(configuration)
    {
    }

    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

    // n lobe parameters at evenly spaced normalised positions on [a, b]; one
    // candidate sits at a.
    std::vector<T> makeLobeCandidates(T a, T b, int n) const;
    T lobeParameterAtMinimum(int flag) const;
    // The glossiness range of the absolute lobe grid (not the relative one).
    std::pair<T, T> absoluteGlossinessRange(int flag) const;
    // True when the lobe is the absolute grid's glossiest candidate.
    bool isGlossiestCandidate(T lobeParameter, int flag) const;

    const brdf::LambertBasedBrdfModel<T>* model;
    Configuration configuration;
};

// The weighted squared error of the best amplitudes for the parameters in
// the data; the amplitudes come back clamped to their ranges (unsolved ones
// as the data holds them). A single unknown is fitted on cube roots. The
// three unnamed flags have no effect. A null minimizer is made for the call.
float solveLinearCoefficients(const brdf::LambertBasedBrdfModel<float>& model, const BrdfInputSamples& samples,
                              const data::FittingData<float>& data, float& diffuse, float& specular, float& sheen,
                              bool solveDiffuse, bool solveSpecular, bool solveSheen, bool lobeRegularisation, bool,
                              bool, bool, bool nonNegative, minimizer::LinearMinimizer<float>* minimizer);

extern template class LinearCoefficientsFittingStep<float>;

} // namespace KELMIRO::fitting::brdffitting
