#pragma once

#include "carpaint/cpa2/CarPaintData.h"
#include "fitting/carpaint/CarPaintBRDFFitCostFunction.h"
#include "utils/ThreadingHint.h"

#include <cstddef>
#include <memory>
#include <random>
#include <vector>

namespace KELMIRO::brdf {
class ClearCoatTransmissionModel;
}
namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::fitting::carpaint::v2 {

// One minimization of the multi-start fit: the fitted parameters and their
// error.
struct CarPaintBRDFFitRun
{
    cpa2::CarPaintBRDFParameters brdf;
    double error = 0.0;
};

// The transmission model of a clear coat of the index as the fit sees it:
// RefractiveDirac without solid-angle compression, or NonRefractiveDirac;
// none for an index of at most 1.
std::shared_ptr<const brdf::ClearCoatTransmissionModel> clearCoatTransmissionModel(float refractiveIndex,
                                                                                   bool nonRefractive);

// Whether the view or the light lies at or below the horizon
// (vk::measurement::atOrBelowHorizon).
bool atOrBelowHorizon(const float* view, const float* light);

// The smallest angle between the normal and a sample's half vector, in
// degrees; 90 when no sample has one.
float minHalfAngle(const std::vector<CarPaintBRDFFitSample>& samples);

// Multi-start fit of a VudUrira2 BRDF (diffuse term and up to five lobes of
// one model) to measured values: for each lobe count from maxLobes down to 0
// it minimizes many random starts in parallel, keeps the best error so far,
// settles ties by a majority vote over the parameters, and stops once the
// best error reaches the threshold. All random numbers are drawn on the
// calling thread before the minimizations of a pass start, so the result
// does not depend on the number of threads.
class CarPaintBRDFFitter
{
public:
    // model: 0 Cook-Torrance, 1 GGX.
    explicit CarPaintBRDFFitter(int model);

    void setMaxIterations(int n) noexcept { maxIterations = n; }
    // Clamped to [0, 5].
    void setMaxLobes(int n) noexcept;
    void setResidualType(int type) noexcept { residualType = type; }

    // Copies the samples seen through a clear coat of the index into the
    // coat: directions refracted (unless nonRefractive), values divided by
    // the coat's transmission factor. Samples whose view or light lies at or
    // below the horizon (atOrBelowHorizon) carry no reflectance and are left out.
    // Throws std::runtime_error "Invalid input samples" when none is left or
    // for a factor that is not a normal number, leaving the samples partly
    // transformed.
    void setSamples(float refractiveIndex, bool nonRefractive, const CarPaintBRDFFitSample* input, std::size_t count);

    // Runs the search (norm 1: sum of absolute residuals, 2: Euclidean) and
    // returns the best error, +infinity when no pass gave a usable run.
    // Throws std::runtime_error before the diffuse-only pass when every run
    // of every pass with lobes gave a NaN error.
    // `brdf` receives the chosen parameters whenever a pass is at least as
    // good as the best so far and keeps what the caller put there otherwise.
    // The listener (may be null) gives the threading hint and cancellation
    // (base::OperationCanceledException at the start of each pass); it takes
    // progress from one worker thread.
    double fit(std::size_t runCount, std::mt19937& generator, cpa2::CarPaintBRDFParameters& brdf, int norm,
               KELMIRO::utils::ProgressListener* listener) const;

    // The random start of a run with `lobes` lobes, in Schlick1994 form.
    void drawStart(int lobes, std::mt19937& generator, cpa2::CarPaintBRDFParameters& record) const;
    // Minimizes from `start` (a private copy, replaced by the result) and
    // returns the error of the result.
    double fitRun(cpa2::CarPaintBRDFParameters& start, int lobes, int norm) const;

    // Indices of the runs whose error equals the smallest of `best` and all
    // run errors, in run order; NaN errors never count.
    static std::vector<std::size_t> collectBestRuns(const std::vector<CarPaintBRDFFitRun>& runs, double best);
    // The run most of the listed runs agree with (by the sum of their
    // parameters); on a tie the group with the smaller sum. Logs through the
    // listener (may be null) when the runs differ.
    static const cpa2::CarPaintBRDFParameters& majorityVote(const std::vector<CarPaintBRDFFitRun>& runs,
                                                            const std::vector<std::size_t>& indices,
                                                            KELMIRO::utils::ProgressListener* listener);

    int maxLobeCount() const noexcept { return maxLobes; }
    int maxIterationCount() const noexcept { return maxIterations; }
    int residualKind() const noexcept { return residualType; }
    const std::vector<CarPaintBRDFFitSample>& fitSamples() const noexcept { return samples; }
    float meanSampleValue() const noexcept { return meanValue; }
    float minimumHalfAngle() const noexcept { return minHalfAngleDegrees; }

    // Above 0 every lobe's F0 is fixed to it; otherwise F0 is fitted.
    float fixedF0 = -1.0f;
    // Fit a rotation of the directions about the normal of their plane.
    bool fitNormalTilt = false;
    // The search stops once the best error is at most this.
    double errorThreshold = 0.125;

private:
    // What a run does: the trust-region minimization, with norm 1 followed
    // by the polish to the minimum of the absolute residuals, or the polish
    // alone from a result of the first.
    enum class Stages { trustRegion, trustRegionAndPolish, polish };
    double fitRun(cpa2::CarPaintBRDFParameters& start, int norm, Stages stages) const;
    // With norm 1: the best runs go on to the minimum of their absolute
    // residuals.
    void reachAbsoluteMinimum(std::vector<CarPaintBRDFFitRun>& runs, const KELMIRO::utils::ThreadingHint& hint) const;

    int model;
    std::vector<CarPaintBRDFFitSample> samples;
    float meanValue = 0.0f;
    int maxIterations = 1000;
    int maxLobes = 3;
    float refractiveIndex = 1.0f;
    bool nonRefractive = false;
    float minHalfAngleDegrees = 0.0f;
    int residualType = 0;
};

} // namespace KELMIRO::fitting::carpaint::v2
