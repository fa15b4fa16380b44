#pragma once

#include <cstdint>
#include <vector>

#include "fitting/brdffitting/LinearColorFittingStep.h"

namespace KELMIRO::fitting::brdffitting {

// The two-spectra colour model of a single BRDF with known geometry: a
// sample's normalised spectrum is its diffuse fraction times the diffuse
// spectrum plus its specular fraction times the specular spectrum.

// One usable sample.
struct LinearColorModelRow
{
    float diffuseFraction;
    float specularFraction;
    const float* spectrum;  // numChannels values summing to 1
    float weight;           // smallest channel weight, at most 100
};

struct ColorModelSolution
{
    std::vector<float> specular;
    std::vector<float> diffuse;
};

// Weighted least squares of both spectra from the rows, each spectrum then
// divided by its sum; returns the weighted mean residual norm.
float solveLinearColorModel(const std::vector<LinearColorModelRow>& rows, std::uint64_t numChannels,
                            ColorModelSolution& solution);

// ‖diffuseFraction · diffuse + specularFraction · specular − spectrum‖₂.
float colorModelResidual(const LinearColorModelRow& row, const ColorModelSolution& solution);

struct ColorModelConsensusSettings
{
    double subsetFraction = static_cast<double>(0.666f);
    float inlierThreshold = 0.1f;
    std::uint64_t numIterations = 50;
};

// Random-sample consensus over the rows (at least 3) with a generator
// seeded from the first row's data; writes the spectra of the best
// consensus set. std::runtime_error "Could not find any valid color
// solution" when no iteration finds enough inliers with a finite error; the
// outputs are then untouched.
void fitColorModelRansac(const std::vector<LinearColorModelRow>& rows, std::uint64_t numChannels,
                         const ColorModelConsensusSettings& settings, float* diffuseOut, float* specularOut);

// The rows drawn per consensus iteration: floor(rows × fraction), 2 when
// that is below 3.
std::uint64_t colorModelSubsetSize(std::uint64_t rows, double subsetFraction);

// The colour step of the SVBRDF pipelines' single-BRDF fitter: the two
// spectra found by consensus over the usable colour records, then scaled to
// the diffuse and specular integrals of the fitting data.
template <class T>
class LinearModelColorFittingStep : public LinearColorFittingStep<T, minimizer::NormL<2>>
{
public:
    LinearModelColorFittingStep(const brdf::LambertBasedBrdfModel<T>* model, const Eigen::MatrixXd& channelWeights);

    // Overwrites the data's diffuse and specular colours; with two usable
    // records or fewer they become grey at the integrals' level.
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

    // color ×= integral / Σ channelWeights_c · color_c.
    void scaleColorToIntegral(T* color, std::uint64_t numChannels, T integral) const;

    T minChannelWeight = T(0.001);
    T minSignal = T(1e-4);
    ColorModelConsensusSettings consensus;
};

extern template class LinearModelColorFittingStep<float>;

} // namespace KELMIRO::fitting::brdffitting
