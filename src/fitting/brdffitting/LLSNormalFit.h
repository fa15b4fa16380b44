#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include "minimizer/CostFunction.h"
#include "utils/Texture.h"

namespace KELMIRO::fitting::brdffitting {

// Normal estimation from the sweeps of a linear light source: per view a
// mixture of 1D Gaussians locates the specular peak on the sweep, the light
// line at the peak must meet the view's mirror ray, and a two-parameter
// normal is fitted to all such observations.

// One mixture term over the sweep angle (degrees); amplitude is the area
// under the term.
struct GaussianLobe1D
{
    float sigma = 1.0f;
    float mu = 0.0f;
    float amplitude = 1.0f;

    float evaluate(float x) const;
};

float evaluateGaussianMixture(const std::vector<GaussianLobe1D>& terms, float x);

struct LLSNormalFitOptions
{
    // Samples above it take part in the view fit (besides the peak and its
    // two neighbours).
    float valueThreshold = 0.0f;
    // Outliers are removed while the error is above it; success needs the
    // final error below it.
    float maxError = 1e9f;
    float tolerance = 1e-6f;
    std::int32_t maxIterations = 100;
    bool fitGaussians = true;
    std::uint64_t numGaussians = 2;
    bool shareCentres = true;
    float initialSigma = 1.0f;  // degrees
    float sigmaMin = 0.0f;      // degrees
    float sigmaMax = 1e30f;     // degrees, narrow term only
    float acceptSigmaMax = 15.0f;
    std::uint64_t minObservations = 2;
    float minAzimuthSpread = 0.0f;  // radians; 0 or less: no test
    // Value the model must reach inside a gap next to the peak; negative:
    // the peak's value; 0: gaps are not looked for.
    float gapPeakValue = 0.0f;
};

struct LLSViewObservation
{
    float viewDirection[3] = {0, 0, 0};
    float gaussCost = 0.0f;
    float peakValue = 0.0f;
    float weight = 0.0f;
    std::vector<float> widths;      // narrowest first
    std::vector<float> amplitudes;  // same order
    float linePoint[3] = {0, 0, 0};
    float lineDirection[3] = {0, 0, 0};
};

struct LLSNormalFitResult
{
    std::vector<LLSViewObservation> observations;
    float normal[3] = {0, 0, 0};
    float albedo = 0.0f;
    float error = 0.0f;
    float meanGaussCost = 0.0f;
};

// Two consecutive accepted samples of a view between which sweep positions
// seem to be missing.
struct LLSGap
{
    const SampleRecord* sampleBefore = nullptr;
    const SampleRecord* sampleAfter = nullptr;
    std::uint64_t missingCount = 0;
};

// A line through `point` along the unit vector `direction`.
struct LLSLine
{
    float point[3];
    float direction[3];
};

struct LineDistance
{
    float distance;
    float s;  // parameter of the closest point on the first line
    float t;  // parameter of the closest point on the second line
};

// Closest distance of two lines. Parallel lines have no unique closest pair:
// they give the distance of the first line's point from the second line
// (s = 0) instead of dividing by zero.
LineDistance lineToLineDistance(const LLSLine& line1, const LLSLine& line2);

// (x, y, sqrt(1 - x² - y²)); outside the unit disc (x, y, 0) normalised.
void normalFromParameters(float x, float y, float normal[3]);

// Residuals of a mixture of Gaussians against one view's trace over the
// sweep, plus penalty points that keep the model up in a gap or over
// saturated samples.
class LLSGaussCostFunction : public minimizer::MultiBlockNonlinearCostFunction<float>
{
public:
    LLSGaussCostFunction(const std::vector<const SampleRecord*>* samples, std::uint64_t numGaussians,
                         bool shareCentres, float peakValue, float gapPeakValue, const LLSGap& gap,
                         const std::vector<const SampleRecord*>& saturated);

    void setParameters(const float* parameters) override;
    std::int64_t getNumBlocks() const override;
    void getBlockResiduals(std::int64_t block, float* residuals) const override;
    void getAllResiduals(float* residuals, int residualsPerBlock) const override;

    int numParameters() const;
    // The start vector of `start` in the layout of setParameters.
    std::vector<float> internalParameters(const std::vector<GaussianLobe1D>& start) const;
    // The terms a parameter vector stands for (setParameters without storing).
    std::vector<GaussianLobe1D> decode(const float* parameters) const;

    struct ExtraPoint
    {
        float angle;
        float target;
        float weight;
    };

    const std::vector<const SampleRecord*>* samples;
    std::vector<GaussianLobe1D> terms;
    std::vector<GaussianLobe1D> lower;
    std::vector<GaussianLobe1D> upper;
    std::vector<ExtraPoint> extraPoints;
    bool shareCentres;
    float peakValue;
    std::uint64_t numGaussians;
};

// Distances of the views' mirror rays from their light lines at the peaks,
// over a normal given by its x and y.
class LLSNormalFitCostFunction : public minimizer::MultiBlockNonlinearCostFunction<float>
{
public:
    LLSNormalFitCostFunction(const std::vector<LLSViewObservation>* observations, float lightLength);

    void setParameters(const float* parameters) override;
    std::int64_t getNumBlocks() const override;
    void getBlockResiduals(std::int64_t block, float* residuals) const override;
    void getAllResiduals(float* residuals, int residualsPerBlock) const override;

    // Weighted mean line distance for the normal of p, without penalties;
    // leaves that normal set.
    float meanLineDistance(const float* p);

    const std::vector<LLSViewObservation>* observations;
    float normal[3] = {0, 0, 1};
    float lightLength;
};

// Fits the normal of the surface point whose area-light integral records
// hold the sweeps. True when a normal was fitted with a final error below
// options.maxError. With a non-empty debugPath a text file is written there
// and debugImage (three channels) receives the traces.
bool fitLLSNormal(const BrdfInputSamples& samples, const LLSNormalFitOptions& options, LLSNormalFitResult& result,
                  const std::string& debugPath, KELMIRO::utils::Texture<float>& debugImage);

} // namespace KELMIRO::fitting::brdffitting
