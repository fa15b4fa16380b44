/*
 * Fits a diffuse term and up to five specular lobes to measured reflectances by minimizing from
 * many random starts. Samples are first moved inside the clear coat, and the figures derived from
 * them there scale the starts, so setSamples has to succeed before a search. The search goes from
 * the largest lobe count down to zero: each pass draws its starts in sequence, minimizes them in
 * parallel and, with norm 1, polishes the best. The lowest error carries over between passes, and
 * a vote picks among runs that tie for it. Runs share the samples and settings, which must not
 * change meanwhile.
 */
#include "fitting/carpaint/CarPaintBRDFFitter.h"

#include "brdf/ClearCoatModels.h"
#include "carpaint/cpa2/CarPaintBRDF.h"
#include "minimizer/NonlinearMinimizerFactory.h"
#include "utils/AsyncParallelFor.h"
#include "utils/OperationCanceledException.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/ThreadingHint.h"
#include "utils/logging/Logger.h"
#include "vk/measurement/Horizon.h"

#include <boost/format.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

namespace KELMIRO::fitting::carpaint::v2 {

namespace {

using cpa2::CarPaintBRDFParameters;

constexpr double infinity = std::numeric_limits<double>::infinity();

// The two forms differ in where F0 sits: the normalized coefficient is the plain one times F0. A
// plain coefficient of 0.5 with F0 0.04 is 0.02 in normalized form. Starts are drawn in the plain
// form, while the cost function works in the normalized one.
const ymf::FresnelVariant schlick(ymf::FresnelVariant::Schlick1994);
const ymf::FresnelVariant schlickNormalized(ymf::FresnelVariant::Schlick1994Normalized);

// The fit's residuals, each divided by the square root of its size at the
// last point: the squares of these residuals sum to the absolute residuals
// there, so a least-squares step on them is a step on the sum of absolute
// residuals that stays smooth.
class AbsoluteResidualWeighting : public minimizer::SimpleNonlinearCostFunction<double>
{
public:
    // Weights are frozen at construction, so a new object is needed for each new point. A residual
    // of -0.04 gets the weight 1 / sqrt(0.04) = 5 and becomes -0.2, whose square is again 0.04.
    // The cost is held by reference and has to outlive this object.
    AbsoluteResidualWeighting(CarPaintBRDFFitCostFunction& cost, const std::vector<double>& residuals)
        : cost(cost)
    {
        // The floor keeps a residual that is already 0 from dominating.
        weights.reserve(residuals.size());
        for (const double r : residuals)
            weights.push_back(1.0 / std::sqrt(std::max(std::abs(r), 1e-9)));
    }
    // Moves the wrapped cost itself, so after a minimization it stands at whatever point was tried
    // last, and a caller must set its own parameters again before evaluating.
    void setParameters(const double* parameters) override { cost.setParameters(parameters); }
    void evaluate(double* residuals) const override
    {
        cost.evaluate(residuals);
        for (std::size_t i = 0; i < weights.size(); ++i)
            residuals[i] *= weights[i];
    }

private:
    CarPaintBRDFFitCostFunction& cost;
    std::vector<double> weights;
};

// Leaves the cost at the given parameters and the unweighted residuals in the buffer, which must
// already have residualCount() entries. A NaN residual makes the sum NaN.
double absoluteResidualSum(CarPaintBRDFFitCostFunction& cost, const std::vector<double>& parameters,
                           std::vector<double>& residuals)
{
    cost.setParameters(parameters.data());
    cost.evaluate(residuals.data());
    double sum = 0.0;
    for (const double r : residuals)
        sum += std::abs(r);
    return sum;
}

// The quasi-Newton model of the trust-region minimizer does not hold at the
// kinks of a sum of absolute residuals: it stalls short of the minimum, even
// when started 1 % beside a paint that fits the samples exactly.
// Iteratively reweighted least squares reaches the minimum; every round must
// lower the sum, so the result is never worse than the start. The weights
// hold only near the point they were taken at, so each round takes two
// Levenberg-Marquardt steps and then weighs again: on the paints of the
// recovery bench this ends at the same sum (within 0.002 %) or a lower one
// (0.7 % on the two-lobe paints) for a sixth to a half of the evaluations
// that rounds solved to the end take.
void minimizeAbsoluteResiduals(CarPaintBRDFFitCostFunction& cost, std::vector<double>& parameters,
                               int maxIterations)
{
    const int n = static_cast<int>(parameters.size());
    // Levenberg-Marquardt needs at least as many residuals as parameters;
    // fewer samples keep the trust-region result.
    if (cost.residualCount() < n)
        return;
    std::vector<double> residuals(static_cast<std::size_t>(cost.residualCount()));
    double sum = absoluteResidualSum(cost, parameters, residuals);
    // A start with a NaN sum fails this condition as well and is left as it is.
    for (int round = 0; round < 60 && sum > 0.0; ++round) {
        AbsoluteResidualWeighting weighted(cost, residuals);
        // The round works on a copy, so a round that gains nothing leaves the accepted parameters
        // untouched.
        std::vector<double> trial = parameters;
        auto minimizer = minimizer::createNonlinearMinimizer<double>(2, &weighted, n, cost.residualCount(), nullptr, 1);
        // Differences well above the float resolution of the model.
        minimizer->setStepSize(1e-5);
        // Two steps at most; a smaller iteration limit set on the fitter still applies.
        minimizer->minimize(trial.data(), nullptr, nullptr, 1e-10, std::min(maxIterations, 2));
        std::vector<double> trialResiduals(residuals.size());
        // The unweighted sum decides, because the weights change from round to round and weighted
        // sums of different rounds cannot be compared.
        const double trialSum = absoluteResidualSum(cost, trial, trialResiduals);
        // Written as a negation so that a NaN sum also ends the loop and is discarded.
        if (!(trialSum < sum))
            break;
        // The gain is judged relative to the sum before the round: at a sum of 0.5, a gain of 5e-7
        // or less ends the loop. That last small gain is still taken over before leaving.
        const bool converged = sum - trialSum <= 1e-6 * sum;
        parameters = std::move(trial);
        residuals = std::move(trialResiduals);
        sum = trialSum;
        if (converged)
            break;
    }
}

// Scales the generator's 32-bit output by 2^-32. The range is [0, 1] with 1 included, because the
// conversion to float rounds the 128 largest outputs up to 1.0f. Written out by hand, it gives the
// same numbers with every standard library, which std::uniform_real_distribution does not promise.
float randomUnit(std::mt19937& generator)
{
    return static_cast<float>(static_cast<double>(generator()) * (1.0 / 4294967296.0));
}

CarPaintBRDFParameters defaultRecord(int model)
{
    CarPaintBRDFParameters record;
    record.model = model;
    return record;
}

// The key by which majorityVote groups runs. The loop covers all entries of the lobe array, so
// those past numLobes count too. The floats are widened to double before adding, which keeps small
// differences between runs visible.
double parameterSum(const CarPaintBRDFParameters& r)
{
    double sum = r.numLobes;
    sum += double{r.diffuse};
    sum += double{r.normalTilt};
    sum += double{r.attenuation};
    for (const auto& lobe : r.lobes) {
        sum += double{lobe.roughness};
        sum += double{lobe.coefficient};
        sum += double{lobe.f0};
    }
    return sum;
}

} // namespace

std::shared_ptr<const brdf::ClearCoatTransmissionModel> clearCoatTransmissionModel(float refractiveIndex,
                                                                                   bool nonRefractive)
{
    // The negated comparison sends a NaN index down the same path as an index of 1 or less.
    if (!(refractiveIndex > 1.0f))
        return nullptr;
    if (nonRefractive)
        return brdf::createClearCoatTransmissionModel(
            ymf::TransmissionModel(ymf::TransmissionModel::NonRefractiveDirac), ymf::TransmissionVariant());
    return brdf::createClearCoatTransmissionModel(
        ymf::TransmissionModel(ymf::TransmissionModel::RefractiveDirac),
        ymf::TransmissionVariant(ymf::TransmissionVariant::NoSolidAngleCompression));
}

// Looks at the z components alone, so both directions must be given in a frame whose z axis is the
// surface normal.
bool atOrBelowHorizon(const float* view, const float* light)
{
    return vk::measurement::atOrBelowHorizon(view[2]) || vk::measurement::atOrBelowHorizon(light[2]);
}

// Searches for the largest cosine between half vector and normal, which belongs to the smallest
// angle. For the view (0, 0, 1) and the light (0.6, 0, 0.8) the sum is (0.6, 0, 1.8) with length
// 1.897, so the cosine is 0.949 and the angle 18.4 degrees.
float minHalfAngle(const std::vector<CarPaintBRDFFitSample>& samples)
{
    float x = 0.0f;
    for (const auto& s : samples) {
        const Vector3f sum(s.view[0] + s.light[0], s.view[1] + s.light[1], s.view[2] + s.light[2]);
        const float length = sum.norm();
        // Exactly opposite directions sum to zero and have no half vector; skipping them avoids a
        // division by zero.
        if (length > 0.0f)
            x = std::max(x, sum(2) / length);
    }
    return std::fmod(std::acos(x) * 180.0f / 3.1415927f, 360.0f);
}

CarPaintBRDFFitter::CarPaintBRDFFitter(int model)
    : model(model)
{
}

// A search makes one pass more than this number, since the diffuse term alone is tried last; 0
// leaves just that pass.
void CarPaintBRDFFitter::setMaxLobes(int n) noexcept
{
    maxLobes = std::clamp(n, 0, 5);
}

// The input must not point into this object's own samples, which are cleared before the input is
// read.
void CarPaintBRDFFitter::setSamples(float index, bool nonRefractiveCoat, const CarPaintBRDFFitSample* input,
                                    std::size_t count)
{
    const auto coat = clearCoatTransmissionModel(index, nonRefractiveCoat);
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    // Seen or lit along the surface or from below, a sample carries no
    // reflectance: a coat transmits nothing there and the lobes divide by
    // the view's height.
    samples.clear();
    std::copy_if(input, input + count, std::back_inserter(samples),
                 [](const CarPaintBRDFFitSample& s) { return !atOrBelowHorizon(s.view, s.light); });
    if (samples.empty()) {
        BOOST_LOG_SEV(logger(), base::logging::ESeverity::error)
            << "None of the " << count << " samples lies above the horizon";
        throw std::runtime_error("Invalid input samples");
    }
    double sum = 0.0;
    for (auto& s : samples) {
        // The transmission call takes these copies and may bend them; they are written back below,
        // so from here on the samples hold the directions inside the coat.
        Vector3f view(s.view[0], s.view[1], s.view[2]);
        Vector3f light(s.light[0], s.light[1], s.light[2]);
        const float factor = cpa2::evaluateClearcoatTransmission(coat, index, normal, view, light);
        for (int k = 0; k < 3; ++k) {
            s.view[k] = view(k);
            s.light[k] = light(k);
        }
        // Zero, subnormal, infinite and NaN factors are all rejected here, before the division
        // below could turn them into useless values.
        if (!std::isnormal(factor)) {
            BOOST_LOG_SEV(logger(), base::logging::ESeverity::error)
                << "Clear-coat sample transformation failed with brdf_factor=" << factor;
            throw std::runtime_error("Invalid input samples");
        }
        // Takes the coat's loss out of the measurement: a value of 0.18 behind a factor of 0.9
        // becomes 0.2 for the paint underneath.
        s.value /= factor;
        sum += s.value;
    }
    // Averaged after the division, because drawStart scales the diffuse term and the lobe
    // coefficients of the paint under the coat by it.
    meanValue = static_cast<float>(sum / static_cast<double>(samples.size()));
    refractiveIndex = index;
    nonRefractive = nonRefractiveCoat;
    // Has to follow the loop: the angle is wanted for the directions inside the coat, not for
    // those that were passed in.
    minHalfAngleDegrees = minHalfAngle(samples);
}

// The order of the draws is part of the result for a given seed: diffuse first, then F0, roughness
// and weight for each lobe. A fixed F0 takes no draw, so it shifts all later numbers of the
// sequence.
void CarPaintBRDFFitter::drawStart(int lobes, std::mt19937& generator, CarPaintBRDFParameters& record) const
{
    const float f0Lower = model == 1 ? 0.04f : 0.1f;
    record.model = model;
    record.numLobes = lobes;
    record.diffuse = randomUnit(generator) * meanValue;
    record.normalTilt = 0.0f;
    record.attenuation = 1.0f;
    // A variant already set by the caller is kept, and the coefficients below are then drawn to
    // suit it.
    if (record.fresnelVariant.empty())
        record.fresnelVariant = schlick;

    float lo = 0.005f;
    float hi = 0.3f;
    if (model == 1) {
        // For this model the lower roughness limit depends on the coat and on how close the
        // samples come to the mirror direction, so it is computed instead of fixed.
        lo = minimumLobeRoughness(refractiveIndex, nonRefractive, minHalfAngleDegrees);
        hi = 0.4f;
    }
    const bool normalized = record.fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized;
    // Each lobe draws its roughness from its own slice of the range, from narrow to broad, so the
    // starts do not repeat the same paint with its lobes swapped. Two lobes over 0.005 to 0.3 get
    // the slices 0.005 to 0.1525 and 0.1525 to 0.3.
    for (int i = 0; i < lobes; ++i) {
        const float t0 = static_cast<float>(i) / static_cast<float>(lobes);
        const float t1 = static_cast<float>(i + 1) / static_cast<float>(lobes);
        const float bandStart = (1.0f - t0) * lo + t0 * hi;
        const float bandEnd = (1.0f - t1) * lo + t1 * hi;
        auto& lobe = record.lobes[static_cast<std::size_t>(i)];
        lobe.f0 = fixedF0 > 0.0f ? fixedF0 : randomUnit(generator) * (0.9f - f0Lower) + f0Lower;
        lobe.roughness = randomUnit(generator) * (bandEnd - bandStart) + bandStart;
        // The lobes share the mean sample value: with a mean of 0.3 and two lobes, each weight is
        // at most 0.15.
        float w = randomUnit(generator) / static_cast<float>(lobes) * meanValue;
        if (model != 1)
            w *= lobe.roughness;
        // In the plain form the coefficient is multiplied by F0 later, so dividing here keeps the
        // drawn strength independent of the drawn F0.
        if (!normalized)
            w /= lobe.f0;
        lobe.coefficient = w;
    }
}

// With norm 1 this polishes its one run right away, whereas fit polishes a selection of runs after
// the whole pass.
double CarPaintBRDFFitter::fitRun(CarPaintBRDFParameters& start, int lobes, int norm) const
{
    static_cast<void>(lobes); // the start carries its lobe count
    return fitRun(start, norm, Stages::trustRegionAndPolish);
}

// Packs the record into a flat vector, minimizes it in stages, and unpacks it into the same
// record. Each call builds its own cost function, which is what lets many calls run at once on one
// fitter.
double CarPaintBRDFFitter::fitRun(CarPaintBRDFParameters& start, int norm, Stages stages) const
{
    const bool fixF0 = fixedF0 > 0.0f;
    CarPaintBRDFFitCostFunction cost(&samples, model, schlickNormalized, residualType, start.numLobes, fixF0, fixedF0,
                                     fitNormalTilt, refractiveIndex, nonRefractive, minHalfAngleDegrees);

    // A record without a variant is read as normalized.
    const bool startsNormalized = start.fresnelVariant.empty() || start.fresnelVariant == schlickNormalized;
    if (!startsNormalized && start.fresnelVariant != schlick)
        throw std::runtime_error("Unsupported Fresnel Variant.");

    std::vector<double> parameters;
    parameters.reserve(static_cast<std::size_t>(cost.parameterCount()));
    // The order is diffuse, tilt if fitted, then roughness, coefficient and, if fitted, F0 for
    // each lobe; it has to match what the cost function unpacks. Two lobes without tilt make 7
    // parameters with F0 fitted and 5 with F0 fixed.
    parameters.push_back(start.diffuse);
    if (cost.fitsTilt())
        parameters.push_back(start.normalTilt);
    for (int i = 0; i < start.numLobes; ++i) {
        const auto& lobe = start.lobes[static_cast<std::size_t>(i)];
        // The lower bound also catches a NaN F0, and it is applied again before the division on
        // the way back.
        const double f0 = lobe.f0 > 0.005f ? double{lobe.f0} : 0.005;
        parameters.push_back(lobe.roughness);
        parameters.push_back(startsNormalized ? double{lobe.coefficient} : double{lobe.coefficient} * f0);
        if (!fixF0)
            parameters.push_back(f0);
    }

    const int parameterCount = static_cast<int>(parameters.size());
    if (stages != Stages::polish) {
        auto minimizer = minimizer::createNonlinearMinimizer<double>(norm, &cost, parameterCount, cost.residualCount(),
                                                                     nullptr, 0);
        if (!minimizer)
            throw std::invalid_argument("Unsupported norm for the BRDF fit");
        minimizer->setTrustRegion(0.01, 0.1);
        minimizer->setStepSize(1e-5);
        minimizer->minimize(parameters.data(), nullptr, nullptr, 1e-6, maxIterations);
    }
    if (norm == 1 && stages != Stages::trustRegion)
        minimizeAbsoluteResiduals(cost, parameters, maxIterations);

    const bool wasSchlick = !startsNormalized;
    // The cost function hands back normalized coefficients. A record that came in the plain form
    // is converted back, so the caller gets the form it passed in: 0.02 with F0 0.04 becomes 0.5
    // again.
    cost.unpackParameters(parameters.data(), start);
    if (wasSchlick) {
        for (int i = 0; i < start.numLobes; ++i) {
            auto& lobe = start.lobes[static_cast<std::size_t>(i)];
            if (!(lobe.f0 > 0.005f))
                lobe.f0 = 0.005f;
            lobe.coefficient /= lobe.f0;
        }
        start.fresnelVariant = schlick;
    }

    // The minimizers leave the cost at a point of their own choosing, so it is set to the final
    // parameters before the error is taken. Residuals of 0.3 and -0.4 give 0.7 with norm 1 and 0.5
    // with norm 2.
    cost.setParameters(parameters.data());
    std::vector<double> residuals(static_cast<std::size_t>(cost.residualCount()));
    cost.evaluate(residuals.data());
    double error = 0.0;
    if (norm == 1) {
        for (const double r : residuals)
            error += std::abs(r);
    } else if (norm == 2) {
        for (const double r : residuals)
            error += r * r;
        error = std::sqrt(error);
    } else {
        error = infinity;
    }
    return error;
}

void CarPaintBRDFFitter::reachAbsoluteMinimum(std::vector<CarPaintBRDFFitRun>& runs,
                                              const KELMIRO::utils::ThreadingHint& hint) const
{
    // Reaching the minimum costs several times the trust-region run, so only
    // the best tenth of the runs, whose basins hold the answer, go on from
    // where they stalled; ties in the order of the runs.
    std::vector<std::size_t> order;
    // NaN errors are left out because they would break the strict ordering that the sort below
    // relies on.
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (!std::isnan(runs[i].error))
            order.push_back(i);
    // 200 runs send 20 on, 5 runs send one, and if every error is NaN nothing is polished.
    const std::size_t count = std::min(order.size(), std::max<std::size_t>(1, runs.size() / 10));
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          return runs[a].error < runs[b].error || (runs[a].error == runs[b].error && a < b);
                      });
    order.resize(count);
    KELMIRO::utils::asyncParallelFor(
        hint.threadCount(), count, 1, hint.priority(),
        [&](std::size_t k, int) {
            // The entries of the order are distinct, so each task writes to a run of its own and
            // no lock is needed.
            CarPaintBRDFFitRun& run = runs[order[k]];
            CarPaintBRDFParameters result = run.brdf;
            // The trust-region run already stalled here; only the polish
            // moves on from it.
            const double error = fitRun(result, 1, Stages::polish);
            // The polish restarts from the record's float values, not from the exact point where
            // the first stage ended, so its error can come out higher; the run is then kept as it
            // was. A NaN error fails the comparison too.
            if (error < run.error) {
                run.brdf = result;
                run.error = error;
            }
        },
        "BRDF Fitting");
}

// A lower error restarts the list and an equal one extends it. With a best of 0.3 and the errors
// 0.4, 0.2, NaN, 0.2 the result is the indices 1 and 3. Runs that just equal the incoming best are
// listed as well, so a later pass with fewer lobes wins a tie.
std::vector<std::size_t> CarPaintBRDFFitter::collectBestRuns(const std::vector<CarPaintBRDFFitRun>& runs, double best)
{
    std::vector<std::size_t> list;
    double m = best;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (m > runs[i].error) {
            list.assign(1, i);
            m = runs[i].error;
        } else if (runs[i].error == m) {
            list.push_back(i);
        }
    }
    return list;
}

// The result refers into the given runs, or to a shared empty record when no index is given, so it
// must be copied before the runs are changed.
const CarPaintBRDFParameters& CarPaintBRDFFitter::majorityVote(const std::vector<CarPaintBRDFFitRun>& runs,
                                                               const std::vector<std::size_t>& indices,
                                                               KELMIRO::utils::ProgressListener* listener)
{
    static const CarPaintBRDFParameters empty;
    if (indices.empty())
        return empty;
    if (indices.size() == 1)
        return runs[indices.front()].brdf;

    // Exactly equal sums: runs that converged to the same point.
    std::map<double, std::vector<std::size_t>> groups;
    for (const std::size_t i : indices)
        groups[parameterSum(runs[i].brdf)].push_back(i);
    if (groups.size() == 1)
        return runs[*std::min_element(indices.begin(), indices.end())].brdf;

    if (listener) {
        listener->log(boost::wformat(L"Found %s solutions with error %1.11f of which are %d numerically distinct in "
                                     L"CPA2 BRDF fit\n")
                      % indices.size() % runs[indices.front()].error % groups.size());
    }
    // Suppose the sums 1.2, 1.5 and 1.9 have the members {0, 4}, {1, 2} and {3}. The largest size
    // is 2, two groups reach it, the one with sum 1.2 wins, and run 0 is returned.
    std::size_t largest = 0;
    for (const auto& [key, members] : groups)
        largest = std::max(largest, members.size());
    std::size_t withLargest = 0;
    const std::vector<std::size_t>* winner = nullptr;
    for (const auto& [key, members] : groups) {
        if (members.size() != largest)
            continue;
        ++withLargest;
        if (!winner)
            winner = &members; // ascending keys: the smallest sum first
    }
    if (withLargest > 1 && listener)
        listener->log(std::wstring(L"Encountered ambiguous majority vote in CPA2 BRDF fit\n"));
    return runs[*std::min_element(winner->begin(), winner->end())].brdf;
}

double CarPaintBRDFFitter::fit(std::size_t runCount, std::mt19937& generator, CarPaintBRDFParameters& brdf, int norm,
                               KELMIRO::utils::ProgressListener* listener) const
{
    const int passes = maxLobes + 1;
    std::vector<CarPaintBRDFParameters> starts(runCount);
    std::vector<CarPaintBRDFFitRun> runs(runCount, CarPaintBRDFFitRun{CarPaintBRDFParameters(), infinity});
    const KELMIRO::utils::ThreadingHint hint = listener ? listener->threadingHint() : KELMIRO::utils::ThreadingHint();

    double best = infinity;
    // Lobes that give NaN everywhere leave only the diffuse pass, whose
    // result would pass for a fitted paint.
    bool lobesEvaluated = maxLobes == 0;
    // With three lobes allowed, the passes fit 3, 2, 1 and 0 lobes.
    for (int k = 0; k < passes; ++k) {
        const int lobes = maxLobes - k;
        if (lobes == 0 && !lobesEvaluated)
            throw std::runtime_error("BRDF fit failed: every run with specular lobes gave a NaN error");
        std::optional<KELMIRO::utils::SubProgressListenerProxy> pass;
        if (listener) {
            pass.emplace(listener, static_cast<double>(k) / passes, static_cast<double>(k + 1) / passes);
            // Checked once per pass, so a cancellation takes effect when the running pass has
            // ended; the output may then already hold the result of an earlier pass.
            if (listener->isCanceled())
                throw base::OperationCanceledException();
            pass->setActionText(
                (boost::wformat(L"BRDF fitting with %d lobes (%d threads)") % lobes % hint.threadCount()).str());
        }
        KELMIRO::utils::ProgressListener* passListener = pass ? &*pass : nullptr;

        // One generator runs on through all passes, so every pass gets new starts.
        for (auto& start : starts) {
            start = defaultRecord(model);
            drawStart(lobes, generator, start);
        }
        if (k > 0)
            std::fill(runs.begin(), runs.end(), CarPaintBRDFFitRun{CarPaintBRDFParameters(), infinity});

        KELMIRO::utils::asyncParallelFor(
            hint.threadCount(), runCount, 1, hint.priority(),
            [&](std::size_t i, int task) {
                CarPaintBRDFParameters run = starts[i];
                // Even with norm 1 only the first stage runs here; the costly polish is left to
                // the selection made after the loop.
                const double error = fitRun(run, norm, Stages::trustRegion);
                runs[i].brdf = run;
                runs[i].error = error;
                // The index this task has reached stands in for the progress of the whole pass.
                if (task == 0 && passListener)
                    passListener->setProgress(static_cast<double>(i) / static_cast<double>(runCount));
            },
            "BRDF Fitting");
        // Must come before the runs are compared, since the polish lowers their errors.
        if (norm == 1)
            reachAbsoluteMinimum(runs, hint);
        lobesEvaluated = lobesEvaluated
            || std::any_of(runs.begin(), runs.end(), [](const CarPaintBRDFFitRun& r) { return !std::isnan(r.error); });

        // Compared with the best of all earlier passes, so a pass with fewer lobes replaces the
        // result only if it is at least as good.
        const std::vector<std::size_t> list = collectBestRuns(runs, best);
        if (list.empty()) {
            if (passListener)
                passListener->log(boost::wformat(L"No better CPA2 fit with %d lobes found\n") % lobes);
        } else {
            best = runs[list.front()].error;
            brdf = majorityVote(runs, list, passListener);
        }
        // A good enough fit ends the search here, so smaller lobe counts are tried only while the
        // best error is above the threshold.
        if (errorThreshold >= best)
            break;
    }
    return best;
}

} // namespace KELMIRO::fitting::carpaint::v2
