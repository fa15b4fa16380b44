/*
 * Fits the normal of a surface point, with its diffuse amplitude and starting lobe parameters,
 * from measured samples. The steps pass their estimate along in the fitting data and share one
 * cost function, which must be bound to the samples first and then rebound to the current data
 * before costs are compared. Plain photometric stereo solves a small linear system; the nonlinear
 * steps minimise from a copy and write back only when the cost falls by the tolerance. The
 * specular step chooses between a diffuse shortcut, a light-line fit and a fallback of stereo,
 * lobe guess and refinement.
 */
#include "fitting/brdffitting/NormalFittingSteps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include <Eigen/Geometry>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/LinearCoefficientsFittingStep.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "minimizer/LinearMinimizerFactory.h"

namespace KELMIRO::fitting::brdffitting {

namespace normalfit {

// Passed as albedoScale to the stereo solve: the value of a white Lambertian surface lit along its
// normal, so a solved diffuse of 1 means white.
constexpr float invPi = 0.31830987f;

// Degrees reduced modulo 360, as the widths are reported.
float toDegrees(float radians)
{
    // fmod keeps the sign of its input and drops whole turns: 450° is reported as 90°, -450° as
    // -90°.
    return std::fmod(radians * 180.0f / 3.1415927f, 360.0f);
}

float toRadians(float degrees)
{
    // Nothing is reduced here, so a round trip through toDegrees returns the same angle only below
    // one full turn.
    return static_cast<float>(degrees / 180.0 * 3.141592653589793);
}

template <class T>
data::FittingDataSnapshot<T>* makeSnapshot(const brdf::LambertBasedBrdfModel<T>& model,
                                           const BrdfInputSamples& samples, const data::FittingData<T>& data)
{
    // Ownership goes to the caller; the fits below put the result straight into a unique_ptr.
    return new data::FittingDataSnapshot<T>(data, model.getNumberOfLobeParameters(),
                                             model.getNumberOfFresnelParameters(), samples.numChannels(), 0, 0,
                                             model.getNumberOfSheenLobeParameters());
}

// The model a normal cost function evaluates: the loop's normal step is
// built from its cost function and minimizer alone.
template <class T>
struct CostFunctionModel : NormalFitCostFunction<T>
{
    // Naming the member through the derived struct satisfies protected access, yet the resulting
    // pointer has the base class type. It can therefore be applied to any cost function without
    // casting f to a type it does not have.
    static const brdf::LambertBasedBrdfModel<T>* of(const NormalFitCostFunction<T>& f)
    {
        return f.*(&CostFunctionModel::model);
    }
};

} // namespace normalfit

// Leaves the fitting data alone. Since the cost function is shared, binding it here also takes
// effect in the later steps of the chain.
template <class T>
void NormalFittingInitStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>&)
{
    // The diffuse scale reaches the cost function with setFixedValues before
    // every evaluation series.
    this->costFunction->setSamplesAndDirections(samples);
}

// Solves a least-squares system for one vector b = diffuse · normal, then splits it into length
// and direction. Solving for the product keeps the problem linear, with three unknowns.
bool solvePhotometricStereo(const BrdfInputSamples& samples, float normal[3], float& diffuse, float albedoScale,
                            const metrics::FitMetric<float>& metric, float diffuseScale)
{
    const std::uint64_t count = samples.numPointIntegralSamples();
    auto minimizer = minimizer::createLinearMinimizer(2, static_cast<std::int64_t>(count), 3, false, false);
    minimizer->reset();
    std::uint64_t equations = 0;
    const SampleRecord* record = samples.firstIntegralRecord();
    // The list is walked by count, not to a null end, so it must hold at least count records.
    // Every record takes part with its first channel and first light only.
    for (std::uint64_t i = 0; i < count; ++i, record = record->next) {
        const SampleChannel& channel = record->channels()[0];
        // Written as a negated comparison so that a NaN weight is skipped along with zero and
        // negative ones.
        if (!(channel.weight > 0.0f))
            continue;
        // Brighter than a white Lambertian surface: capped, and trusted less
        // the brighter it is.
        float pair[2] = {channel.value, channel.weight};
        // With albedoScale 0.318, a value of 0.636 and weight 1 enters as value 0.318 with weight
        // 0.5.
        if (channel.value > albedoScale)
            pair[0] = albedoScale, pair[1] = channel.weight * albedoScale / channel.value;
        // Coefficient and target must come from the same, possibly capped, pair; otherwise the two
        // sides of the equation would be scaled differently.
        const float coefficient = metric.linearCoefficient(pair, 0, 1, nullptr);
        const float target = metric.linearTarget(pair, 0, 1, nullptr);
        float row[3];
        for (int k = 0; k < 3; ++k)
            row[k] = record->lights()[0].direction[k] * albedoScale * diffuseScale * coefficient;
        minimizer->addEquation(row, target);
        ++equations;
    }
    // Three unknowns need at least three rows. The fallback normal is still written, so a caller
    // that ignores the result goes on with a valid unit vector.
    if (equations < 3) {
        diffuse = 0.0f;
        normal[0] = 0.0f, normal[1] = 0.0f, normal[2] = 1.0f;
        return false;
    }
    float b[3];
    minimizer->minimize(b);
    const float length = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    diffuse = length;
    // Has to precede the length test: a NaN length also fails the comparison there and would pass
    // for a near-zero solution instead of being reported.
    if (!std::isfinite(length))
        throw std::runtime_error("Photometric stereo linear equation solution contains INF or NaN");
    if (!(length > 1e-5f)) {
        normal[0] = 0.0f, normal[1] = 0.0f, normal[2] = 1.0f;
        return false;
    }
    for (int k = 0; k < 3; ++k)
        normal[k] = b[k] / length;
    // The second normalisation takes out the rounding error left by the first division.
    const float again = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (again != 0.0f)
        for (int k = 0; k < 3; ++k)
            normal[k] /= again;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(normal[k]))
            throw std::runtime_error("Photometric stereo normalized normal contains INF or NaN");
    return true;
}

// Runs the linear solve, then evaluates the shared cost function at the result, so that the step
// reports an error although it minimises nothing nonlinear.
template <class T, class Norm>
void PhotometricStereoNormalFittingStep<T, Norm>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    // The outcome flag can be dropped because the solve fills in a vertical normal when it fails.
    // The float outputs bind directly to the data, which ties this method to T = float.
    solvePhotometricStereo(samples, data.normal, data.diffuseIntegral, normalfit::invPi, *metric, data.diffuseScale);
    auto& f = *this->costFunction;
    // Fixed values go in before the parameters are derived and set. Only the first sheen channel
    // is used, and a null sheen colour counts as 0.
    f.setFixedValues(data.diffuseIntegral, data.specularIntegral, data.rotation, data.lobeParameters,
                     data.fresnelParameters, data.diffuseScale, data.sheenColor ? data.sheenColor[0] : T(0),
                     data.sheenParameters);
    T params[NormalFitCostFunction<T>::maxParameters] = {};
    f.dataToParameters(data, data.diffuseIntegral, data.specularIntegral, data.rotation, params);
    f.setParameters(params);
    const std::int64_t n = f.getNumBlocks();
    std::vector<T> r(static_cast<std::size_t>(n));
    f.getAllResiduals(r.data(), 1);
    double sum = 0.0;
    for (const T v : r)
        sum += static_cast<double>(v) * v;
    // The root is taken before dividing by the block count, so this is not a root mean square:
    // residuals 3 and 4 give 5 / 2 = 2.5.
    this->error = static_cast<T>(std::sqrt(sum) / static_cast<double>(n));
}

// Besides returning a cost, this rebinds the shared cost function. Later evaluations refer to the
// data passed here, which must stay alive until they are done.
template <class T>
T NonlinearNormalFittingBaseStep<T>::startCost(const data::FittingData<T>& data, T* params)
{
    auto& f = *this->costFunction;
    f.setFixedValues(data.diffuseIntegral, data.specularIntegral, data.rotation, data.lobeParameters,
                     data.fresnelParameters, data.diffuseScale, data.sheenColor ? data.sheenColor[0] : T(0),
                     data.sheenParameters);
    f.dataToParameters(data, data.diffuseIntegral, data.specularIntegral, data.rotation, params);
    return minimizer->computeNormalizedCost(params, nullptr);
}

// For callers that need only the cost; the start vector is discarded but the rebinding remains.
template <class T>
T NonlinearNormalFittingBaseStep<T>::startCost(const data::FittingData<T>& data)
{
    T params[NormalFitCostFunction<T>::maxParameters] = {};
    return startCost(data, params);
}

// Expects startCost to have run on the same data. The vector is overwritten with the solution, and
// the cost is recomputed by the call startCost uses, so that both figures can be compared
// directly. Iterations add up over repeated calls.
template <class T>
T NonlinearNormalFittingBaseStep<T>::minimizeFrom(T* params)
{
    T finalCost = 0;
    this->iterations += static_cast<std::uint32_t>(minimizer->minimize(params, &finalCost, nullptr, tolerance,
                                                                       maxIterations));
    return minimizer->computeNormalizedCost(params, nullptr);
}

template <class T>
bool NonlinearNormalFittingBaseStep<T>::applyParameters(const T* params, data::FittingData<T>& data) const
{
    return this->costFunction->parametersToData(params, data.normal, data.diffuseIntegral, data.specularIntegral,
                                                data.rotation, data.lobeParameters, data.fresnelParameters);
}

// Minimises from a snapshot and touches the data and the error only on success, so a failed fit
// leaves the previous estimate in place.
template <class T>
void NonlinearNormalFitStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    const auto& model = *normalfit::CostFunctionModel<T>::of(*this->costFunction);
    std::unique_ptr<data::FittingDataSnapshot<T>> copy(normalfit::makeSnapshot(model, samples, data));
    bool averaged = false;
    // A lobe fitted with the normal keeps its own widths.
    if (averageAnisotropicWidths && model.isAnisotropic() && !this->costFunction->fitsLobe()) {
        T* lobe = copy->data.lobeParameters;
        lobe[0] = lobe[0] + T(0.5) * (lobe[1] - lobe[0]);
        averaged = true;
    }
    T params[NormalFitCostFunction<T>::maxParameters] = {};
    const T start = this->startCost(copy->data, params);
    const T end = this->minimizeFrom(params);
    // With start cost 0.50 and tolerance 0.01 the end cost must lie below 0.49. A NaN end cost
    // compares false and so counts as no improvement, which also makes shouldBreak return true.
    improved = start - this->tolerance > end;
    if (!improved)
        return;
    this->applyParameters(params, data);
    // With averaged widths the cost under the true widths is the error.
    this->error = averaged ? this->startCost(data) : end;
}

// Model and metric are kept as plain pointers and are not deleted by the step, so they must
// outlive it; cost function and minimizer are shared.
template <class T>
SpecularNormalFitStep<T>::SpecularNormalFitStep(metrics::FitMetric<T>* metric,
                                                std::shared_ptr<NormalFitCostFunction<T>> costFunction,
                                                std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer,
                                                const brdf::LambertBasedBrdfModel<T>* model, bool detectSpecularity,
                                                T specularityThreshold, T tolerance, int maxIterations,
                                                bool useGivenLobe, bool skipPhotometricStereo, int numGaussians,
                                                bool restoreDiffuse)
    : NonlinearNormalFittingBaseStep<T>(std::move(costFunction), std::move(minimizer), tolerance, maxIterations),
      model(model), metric(metric), detectSpecularity(detectSpecularity),
      specularityThreshold(specularityThreshold), useGivenLobe(useGivenLobe),
      skipPhotometricStereo(skipPhotometricStereo), numGaussians(numGaussians), restoreDiffuse(restoreDiffuse)
{
}

template <class T>
void SpecularNormalFitStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    this->timers.clear();
    // Saved first because both the light-line fit and the fallback overwrite the diffuse integral.
    const T entryDiffuse = data.diffuseIntegral;
    bool diffuse = false;
    if (detectSpecularity) {
        // Flagged samples are taken as diffuse without estimating a width. Otherwise the first
        // width of the range is turned into a glossiness, and a value below the threshold means
        // diffuse.
        if (samples.hasMajorityFlag()) {
            diffuse = true;
        } else {
            const auto widths = samples.estimateLobeWidthRange(model->isAnisotropic(), 0.5f);
            const T s = model->lobeParameterToGlossiness(model->lobeParameterFromWidth(widths.first));
            this->addTime("normal-init-specularity", s);
            diffuse = s < specularityThreshold;
        }
        this->addTime("normal-init-diffuse", diffuse ? 1.0 : 0.0);
    }
    if (diffuse) {
        // No normal is estimated on this path: the blend starts from the one already in the data,
        // so an earlier step must have supplied it.
        blendNormalTowardsVertical(samples, data, *model, specularityThreshold);
        this->error = this->startCost(data);
        return;
    }
    // Reached by flagged samples only when detection is off; the data and the error then stay as
    // they came in.
    if (samples.hasMajorityFlag())
        return;

    // A failed light-line fit returns before writing to the data, so the fallback below starts
    // from the entry values.
    const bool llsOk = samples.numAreaIntegralSamples() > 0 && llsInitialisation(samples, data);
    this->addTime("normal-init-lls-fit-success", llsOk ? 1.0 : 0.0);
    if (!llsOk) {
        if (!skipPhotometricStereo) {
            solvePhotometricStereo(samples, data.normal, data.diffuseIntegral, normalfit::invPi, *metric,
                                   data.diffuseScale);
            blendNormalTowardsVertical(samples, data, *model, specularityThreshold);
        }
        if (!useGivenLobe) {
            // The two ends of the width range give the mean glossiness and the anisotropy ratio:
            // glossiness 0.4 and 0.8 start the lobe at 0.6. For an isotropic model e equals b and
            // the ratio is 1.
            const auto widths = samples.estimateLobeWidthRange(model->isAnisotropic(), 0.5f);
            const T b = model->lobeParameterFromWidth(widths.first);
            const T e = model->isAnisotropic() ? model->lobeParameterFromWidth(widths.second) : b;
            model->initLobeParameters(data.lobeParameters,
                                      T(0.5) * (model->lobeParameterToGlossiness(e) +
                                                model->lobeParameterToGlossiness(b)),
                                      e / b);
        }
        // Comes after the normal and lobe guesses, because the amplitudes are solved for those,
        // and before the refinement, which starts from them.
        solveLinearCoefficients(*model, samples, data, data.diffuseIntegral, data.specularIntegral,
                                data.sheenIntegral, false, true, false, false, false, false, false, true, nullptr);
        const bool refined = specularRefinement(samples, data);
        this->addTime("normal-init-specular-refine-success", refined ? 1.0 : 0.0);
    }
    if (restoreDiffuse)
        data.diffuseIntegral = entryDiffuse;
    // Needed even after a successful refinement: that leaves the cost function bound to a snapshot
    // which is freed on return, and a restored diffuse integral changes the cost.
    this->error = this->startCost(data);
}

// Minimises from the current normal and, if that is tilted enough, also from the vertical one, to
// avoid depending on a single start. The data changes only if the better trial beats the present
// cost by the tolerance.
template <class T>
bool SpecularNormalFitStep<T>::specularRefinement(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    const T a = this->startCost(data);
    std::unique_ptr<data::FittingDataSnapshot<T>> first(normalfit::makeSnapshot(*model, samples, data));
    T params1[NormalFitCostFunction<T>::maxParameters] = {};
    this->startCost(first->data, params1);
    const T e1 = this->minimizeFrom(params1);
    // Stands for a vertical trial that was not run, so both the minimum and the choice of
    // parameters fall to the first trial.
    T e2 = std::numeric_limits<T>::max();
    T params2[NormalFitCostFunction<T>::maxParameters] = {};
    // Both trials stay alive until their parameters are applied: the cost
    // function reads the Fresnel parameters of the trial it was bound to.
    std::unique_ptr<data::FittingDataSnapshot<T>> vertical;
    // The limit is the cosine of 5°. A normal with z = 0.99, about 8° off vertical, gets the
    // second trial; a nearly vertical one would only repeat the first.
    if (static_cast<double>(data.normal[2]) < 0.996195) {
        vertical.reset(normalfit::makeSnapshot(*model, samples, data));
        vertical->data.normal[0] = 0;
        vertical->data.normal[1] = 0;
        vertical->data.normal[2] = 1;
        this->startCost(vertical->data, params2);
        e2 = this->minimizeFrom(params2);
    }
    if (std::min(e1, e2) > a - this->tolerance)
        return false;
    this->error = std::min(e1, e2);
    // Ties take the vertical start.
    this->applyParameters(e2 > e1 ? params1 : params2, data);
    return true;
}

// Fits Gaussians along the light lines, then converts their widths, given in degrees per view,
// into the lobe parameters of the model. Normal and albedo come straight from the fit.
template <class T>
bool SpecularNormalFitStep<T>::llsInitialisation(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    using normalfit::toDegrees;
    using normalfit::toRadians;
    const std::string debugPath = data.debugPath.empty() ? std::string() : data.debugPath + ".llsnormal.txt";
    LLSNormalFitOptions options;
    options.valueThreshold = 0.0f;
    options.maxError = 1e9f;
    options.tolerance = this->tolerance;
    options.maxIterations = this->maxIterations;
    options.fitGaussians = true;
    // Clamped before the cast, since -1 would become a huge unsigned count.
    options.numGaussians = static_cast<std::uint64_t>(std::max(numGaussians, 0));
    options.shareCentres = true;
    options.initialSigma = 1.0f;
    if (useGivenLobe) {
        T widths[2] = {0, 0};
        model->getAnisotropicLobeWidths(widths, data.lobeParameters);
        // A given lobe of 3° starts the fit at 3°, one of 12° at 5°.
        options.initialSigma = std::min(toDegrees(widths[0]), 5.0f);
    }
    {
        // Every lobe parameter is set to maximum glossiness, which makes the width below the
        // narrowest the model offers and thus the lower bound for sigma.
        std::vector<T> narrowest(static_cast<std::size_t>(model->getNumberOfLobeParameters()),
                                 model->glossinessToLobeParameter(model->getMaximumGlossiness(0)));
        options.sigmaMin = toDegrees(model->getLobeWidth(narrowest.data()));
    }
    options.sigmaMax = std::numeric_limits<float>::infinity();
    options.acceptSigmaMax = 15.0f;
    options.minObservations = 2;
    options.minAzimuthSpread = 0.7853982f;
    options.gapPeakValue = 15.0f;

    LLSNormalFitResult result;
    KELMIRO::utils::Texture<float> scratch(361, 2, 1, 3);
    if (!fitLLSNormal(samples, options, result, debugPath, scratch))
        return false;
    if (data.extraParametersB)
        data.extraParametersB[0] = 0;

    const int f = samples.hasMajorityFlag() ? 1 : 0;
    // The clamp relies on lobe parameters growing as glossiness falls: maximum glossiness gives
    // the lower end, minimum glossiness the upper.
    const T lower = model->glossinessToLobeParameter(model->getMaximumGlossiness(f));
    const T upper = model->glossinessToLobeParameter(model->getMinimumGlossiness(f));
    const auto limit = [&](T p) { return p > upper ? upper : std::max(p, lower); };
    const auto p = [&](float widthRadians) { return model->lobeParameterFromWidth(widthRadians); };
    const std::size_t g = numGaussians > 2 ? 1 : 0;
    // Weighted mean over the views, summed in degrees and returned in radians as p expects. Lobe
    // widths of 4° and 8° with weights 1 and 3 give (4 + 24) / 4 = 7°.
    const auto meanWidth = [&](std::size_t index) {
        double sum = 0.0, total = 0.0;
        for (const LLSViewObservation& o : result.observations) {
            const float w = observationLobeWidth(result, toRadians(o.widths[index]), o);
            sum += o.weight * toDegrees(w);
            total += o.weight;
        }
        return toRadians(static_cast<float>(sum / total));
    };
    const int lobes = model->getNumberOfLobes();
    const int m = model->getNumberOfLobeParameters();
    T* lobe = data.lobeParameters;
    if (lobes == 1 && model->isAnisotropic() && m == 2) {
        // The pair is ordered (min, max), so the first lobe parameter comes from the narrower
        // direction.
        const auto [u, v] = anisotropicLobeWidths(result, numGaussians > 2);
        lobe[0] = limit(p(toRadians(u)));
        lobe[1] = limit(p(toRadians(v)));
    } else if (lobes == 1) {
        lobe[0] = limit(p(meanWidth(g)));
    } else if (lobes == 2 && numGaussians > 2) {
        // Two lobes need two separate widths, hence the condition on numGaussians; a two-lobe
        // model with fewer Gaussians ends in the exception below.
        const float W0 = meanWidth(0);
        const float W1 = meanWidth(1);
        double A = 0.0, B = 0.0, total = 0.0;
        for (const LLSViewObservation& o : result.observations) {
            A += o.weight * o.amplitudes[1];
            B += o.weight * o.amplitudes[0];
            total += o.weight;
        }
        A /= total;
        B /= total;
        // Amplitudes become fractions that add up to 1: A = 3 and B = 1 give 0.75 and 0.25. A
        // belongs to width index 1 and B to index 0, and the value lists below must keep that
        // pairing.
        const T a = static_cast<T>(A / (A + B));
        const T b = static_cast<T>(B / (A + B));
        if (model->isAnisotropic()) {
            const auto [u, v] = anisotropicLobeWidths(result, true);
            // Only the first lobe receives direction-dependent widths; the second gets W0 for both
            // directions.
            const T values[6] = {limit(p(toRadians(u))), limit(p(toRadians(v))), a, limit(p(W0)), limit(p(W0)), b};
            std::copy(values, values + 6, lobe);
        } else {
            const T values[4] = {limit(p(W1)), a, limit(p(W0)), b};
            std::copy(values, values + 4, lobe);
        }
    } else {
        throw std::runtime_error("More than two lobes are not supported yet by LLS initialization!");
    }
    std::copy(result.normal, result.normal + 3, data.normal);
    data.diffuseIntegral = std::clamp(static_cast<T>(result.albedo), T(0), T(1));
    this->error = this->startCost(data);
    return true;
}

// Smooths the observed widths over azimuth with a Gaussian kernel and returns the extremes of the
// smoothed curve, so one outlying view does not set the result alone.
std::pair<float, float> anisotropicLobeWidths(const LLSNormalFitResult& result, bool useSecond)
{
    std::map<float, float> byAzimuth;
    for (const LLSViewObservation& o : result.observations) {
        float phi = std::atan2(o.viewDirection[1], o.viewDirection[0]);
        // Opposite view azimuths count as the same direction, so -90° is folded onto 90°.
        if (phi < 0.0f)
            phi += 3.1415927f;
        // Views with exactly the same azimuth share one entry, and the last one wins.
        byAzimuth[phi] = observationLobeWidth(result, normalfit::toRadians(o.widths[useSecond ? 1 : 0]), o);
    }
    float lo = 3.4028235e38f;
    float hi = -3.4028235e38f;
    for (float s = 0.0f; s < 3.1415927f; s += 0.08726646f) {
        double sum = 0.0, total = 0.0;
        for (const auto& [phi, width] : byAzimuth) {
            float h = phi;
            // Azimuth repeats after 180°, so the nearer copy is used: for s = 10° and an
            // observation at 170°, h becomes -10° and the distance 20° instead of 160°.
            if (h - s > 3.1415927f / 2.0f)
                h -= 3.1415927f;
            else if (s - h > 3.1415927f / 2.0f)
                h += 3.1415927f;
            // The factor is 1 / 15° in radians, a kernel with a standard deviation of 15°; an
            // observation 30° away has d = 2 and about 0.14 of the peak weight. As distances stop
            // at 90°, d stays within 6 and the exponential above zero. The constant in front
            // cancels in sum / total.
            const float d = (h - s) * 3.8197186f;
            const double k = 1.5238473 * std::exp(-0.5 * d * d);
            sum += width * k;
            total += k;
        }
        const float m = static_cast<float>(sum / total);
        lo = std::min(lo, m);
        hi = std::max(hi, m);
    }
    return {normalfit::toDegrees(lo), normalfit::toDegrees(hi)};
}

// Turns the light-line point by theta, in radians, to either side, slides it along the line axis
// into the plane of view and normal, and adds the angles between the two half vectors and the
// normal.
float observationLobeWidth(const LLSNormalFitResult& result, float theta, const LLSViewObservation& observation)
{
    const Eigen::Vector3f v = Eigen::Vector3f(observation.viewDirection[0], observation.viewDirection[1],
                                              observation.viewDirection[2])
                                  .normalized();
    // Used as given, unlike the view direction: the normal must have unit length for the dot
    // product below to be a cosine, and the axis for the rotation.
    const Eigen::Vector3f N(result.normal[0], result.normal[1], result.normal[2]);
    const Eigen::Vector3f axis(observation.lineDirection[0], observation.lineDirection[1],
                               observation.lineDirection[2]);
    const Eigen::Vector3f point(observation.linePoint[0], observation.linePoint[1], observation.linePoint[2]);
    const Eigen::Vector3f c = v.cross(N).normalized();
    float sum = 0.0f;
    for (const float angle : {theta, -theta}) {
        const Eigen::Vector3f q0 = Eigen::AngleAxisf(angle, axis) * point;
        // A light axis in the plane of view and normal has no crossing with
        // that plane; the rotated point itself is taken then.
        const float denominator = c.dot(axis);
        // Solves c · (q0 + t · axis) = 0 for t, the shift that brings the point into the plane.
        const float t = std::abs(denominator) < 1e-5f ? 0.0f : -c.dot(q0) / denominator;
        const Eigen::Vector3f q = (q0 + t * axis).normalized();
        const Eigen::Vector3f h = (q + v).normalized();
        // Rounding can push the dot product slightly past 1, where acos would return NaN. Angles
        // of 3° and 5° on the two sides give a width of 8°.
        sum += std::acos(std::clamp(h.dot(N), -1.0f, 1.0f));
    }
    return sum;
}

// These match the extern template declarations in the header. The template bodies live here, so
// another type or norm needs an instantiation here as well.
template class NormalFittingInitStep<float>;
template class PhotometricStereoNormalFittingStep<float, minimizer::NormL<2>>;
template class NonlinearNormalFittingBaseStep<float>;
template class NonlinearNormalFitStep<float>;
template class SpecularNormalFitStep<float>;

} // namespace KELMIRO::fitting::brdffitting
