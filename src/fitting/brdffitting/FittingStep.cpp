/*
 * Runs the steps that refine the data of one BRDF fit, times them, and nests them into sequences,
 * loops, repeated tries and switches. exec takes a clock read and passes it to execAfter, which
 * resets the figures of the run, re-weights the samples if the step has weights, calls fit and
 * hands a positive error on to the data. Containers run their children from their own fit, so one
 * exec at the top drives a whole tree on the same data, except that tries work on snapshots.
 */
#include "fitting/brdffitting/FittingStep.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "brdf/LambertBasedBrdfModel.h"
#include "utils/Stopwatch.h"

namespace KELMIRO::fitting::brdffitting {

template <class T>
FittingStep<T>::FittingStep() : samples(0.0f, 0.0f, -1.0f)
{
}

template <class T>
void FittingStep<T>::addTime(const std::string& name, double value)
{
    auto& timer = timers[name];
    timer.total += value;
    timer.count += 1;
}

template <class T>
void FittingStep<T>::addTime(const std::string& name, const double* values, std::size_t count)
{
    // With count 0 the look-up still creates a missing entry, but one without counts, which
    // ~RunTimers drops again.
    auto& timer = timers[name];
    for (std::size_t i = 0; i < count; ++i) {
        timer.total += values[i];
        timer.count += 1;
    }
}

template <class T>
FittingStep<T>::RunTimers::RunTimers(Timers& timers) : timers(timers)
{
    for (auto& entry : timers)
        entry.second = {};
}

template <class T>
FittingStep<T>::RunTimers::~RunTimers()
{
    // addTime counts every value, so only a timer of an earlier run has none.
    std::erase_if(timers, [](const auto& entry) { return entry.second.count == 0; });
}

template <class T>
T FittingStep<T>::exec(const BrdfInputSamples& input, data::FittingData<T>& data)
{
    std::int64_t clock = KELMIRO::utils::Stopwatch::ticks();
    return execAfter(input, data, clock);
}

template <class T>
T FittingStep<T>::execAfter(const BrdfInputSamples& input, data::FittingData<T>& data, std::int64_t& clock)
{
    const std::int64_t start = clock;
    execStartTicks = start;
    fitEndTicks = -1;
    runs += 1;
    error = 0;
    iterations = 0;
    const BrdfInputSamples* used = &input;
    if (!stepWeights.isEmpty()) {
        // The input is const and may serve other steps, so the weights of this step go on a member
        // copy. The scheme starts from what the input hands out, and the non-null step weights are
        // added to it.
        samples = input;
        BrdfSampleWeightingScheme scheme = input.copyAdditionalWeights();
        for (const auto& weight : stepWeights.weights)
            if (weight)
                scheme.addWeight(weight);
        scheme.setFittingData(&data);
        samples.setWeightingScheme(scheme);
        used = &samples;
    }
    fit(*used, data);
    // An error of 0 or below leaves the data's earlier error alone: with 3 stored and -1 reported,
    // 3 stays.
    if (error > 0)
        data.error = error;
    // A fit that left its own end read, as MultiStep does, ends the step there; only otherwise is
    // the clock read again.
    clock = fitEndTicks >= 0 ? fitEndTicks : KELMIRO::utils::Stopwatch::ticks();
    execStartTicks = -1;
    fitEndTicks = -1;
    elapsed = KELMIRO::utils::Stopwatch::seconds(clock - start);
    return error;
}

template <class T>
void MultiStep<T>::setInputParameters(BrdfInputParameters<T>* parameters)
{
    for (const auto& step : steps)
        step->setInputParameters(parameters);
}

template <class T>
bool MultiStep<T>::needsInputParameters() const
{
    return std::any_of(steps.begin(), steps.end(), [](const auto& step) { return step->needsInputParameters(); });
}

template <class T>
void MultiStep<T>::setOption(int value)
{
    this->option = value;
    for (const auto& step : steps)
        step->setOption(value);
}

template <class T>
void MultiStep<T>::runChildren(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    for (const auto& step : steps) {
        const T e = step->exec(samples, data);
        if (e > 0)
            this->error = e;
    }
}

template <class T>
void MultiStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    // The children in a row: the read that ends one starts the next, the
    // read that started this step starts the first, and the one that ends
    // the last ends this step.
    std::int64_t clock = this->execStartTicks >= 0 ? this->execStartTicks : KELMIRO::utils::Stopwatch::ticks();
    // Used up here, so a later direct call of fit takes a fresh read instead of this old one.
    this->execStartTicks = -1;
    for (const auto& step : steps) {
        const T e = step->execAfter(samples, data, clock);
        if (e > 0)
            this->error = e;
    }
    this->fitEndTicks = clock;
}

template <class T>
void IteratingStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    for (int k = 0; k < maxIterations; ++k) {
        this->iterations = static_cast<std::uint32_t>(k);
        data.iteration = static_cast<std::uint32_t>(k);
        for (const auto& step : this->steps) {
            const T e = step->exec(samples, data);
            if (e > 0)
                this->error = e;
            // The question is put after the child has run, and a yes skips the children behind it
            // in this pass. In pass 0 no child is asked, so the whole sequence runs at least once
            // when maxIterations is positive.
            if (k >= 1) {
                auto* breaker = dynamic_cast<ConditionalIterationBreak*>(step.get());
                if (breaker != nullptr && breaker->shouldBreak()) {
                    // A pass cut short counts as a whole one: a break at k = 1 reports 2.
                    this->iterations = static_cast<std::uint32_t>(k + 1);
                    return;
                }
            }
        }
    }
    // A negative limit runs no pass and must be reported as 0, since the cast alone would turn -1
    // into 4294967295.
    this->iterations = static_cast<std::uint32_t>(std::max(maxIterations, 0));
}

template <class T>
void MultiTryStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    std::size_t tries = 0;
    if (tryMode == Normals)
        tries = startNormals.size();
    else if (tryMode == DiffuseIntegral || tryMode == SpecularIntegral || tryMode == Rotation)
        tries = startValues.size();

    const int numSpecular = model->getNumberOfLobeParameters();
    const int numFresnel = model->getNumberOfFresnelParameters();
    const int numSheen = model->getNumberOfSheenLobeParameters();
    data::FittingDataSnapshot<T> best(data, numSpecular, numFresnel, samples.numChannels(), 0, 0, numSheen);
    T bestError = FLT_MAX;
    for (std::size_t i = 0; i < tries; ++i) {
        // Taken from data, which stays untouched until the end, so no try starts from the result
        // of another.
        data::FittingDataSnapshot<T> trial(data, numSpecular, numFresnel, samples.numChannels(), 0, 0, numSheen);
        switch (tryMode) {
        case Normals:
            std::copy_n(startNormals[i].data(), 3, trial.data.normal);
            break;
        case DiffuseIntegral:
            trial.data.diffuseIntegral = startValues[i];
            break;
        case SpecularIntegral:
            trial.data.specularIntegral = startValues[i];
            break;
        // Only Rotation gets here, because a mode outside the four has no tries.
        default:
            trial.data.rotation = startValues[i];
            break;
        }
        this->runChildren(samples, trial.data);
        // Strictly less, so the earliest of equal tries wins, and an error of FLT_MAX or NaN is
        // not taken.
        if (this->error < bestError) {
            best.assignFrom(trial);
            bestError = this->error;
        }
    }
    this->error = bestError;
    this->iterations = static_cast<std::uint32_t>(tries);
    best.restoreTo(data);
}

template <class T>
void ConditionalSwitchStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    const bool decision = condition(samples, data);
    // A copy: the callback may replace the steps of this switch.
    const std::shared_ptr<FittingStep<T>> chosen = decision ? whenTrue : whenFalse;
    if (chosen) {
        chosen->exec(samples, data);
        this->elapsed = chosen->elapsed;
        this->error = chosen->error;
        this->iterations = chosen->iterations;
        // Replaces the count that execAfter has just raised: the switch reports the runs of the
        // chosen step, not its own.
        this->runs = chosen->runs;
        if (chosen.get() != this)
            this->timers = chosen->timers;
    }
    if (onDecision)
        onDecision(decision);
}

template <class T>
void GuessSpecularityStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    const int flag = samples.hasMajorityFlag() ? 1 : 0;
    // The lobe parameter falls as glossiness rises, so the highest glossiness gives the lower
    // bound.
    const T lower = model->glossinessToLobeParameter(model->getMaximumGlossiness(flag));
    const T upper = model->glossinessToLobeParameter(model->getMinimumGlossiness(flag));
    const auto limit = [&](T p) { return p > upper ? upper : std::max(p, lower); };
    const bool anisotropic = model->isAnisotropic();
    const auto [wMin, wMax] = samples.estimateLobeWidthRange(anisotropic, 0.5f);
    data.lobeParameters[0] = limit(model->lobeParameterFromWidth(wMin));
    if (anisotropic)
        data.lobeParameters[1] = limit(model->lobeParameterFromWidth(wMax));
    if (model->getNumberOfLobes() > 1) {
        // Each lobe holds one width, or two if anisotropic, followed by its weight. Two isotropic
        // lobes have 4 values: index 1 becomes 1 and index 3 becomes 0, while the second lobe's
        // width at index 2 keeps its value.
        const int stride = anisotropic ? 3 : 2;
        const int count = model->getNumberOfLobeParameters();
        data.lobeParameters[stride - 1] = 1;
        for (int i = 2 * stride - 1; i < count; i += stride)
            data.lobeParameters[i] = 0;
    }
    this->error = -1;
}

template <class T>
void AdjustColorByIntegralStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    const std::uint64_t c = samples.numChannels();
    if (c < 2) {
        data.diffuseColor[0] = data.diffuseIntegral;
        data.specularColor[0] = data.specularIntegral;
        if (data.sheenColor)
            data.sheenColor[0] = data.sheenIntegral;
        return;
    }
    // Scaling keeps the ratios between channels. Weights 0.5 and 0.5 with colour 0.2 and 0.6 sum
    // to 0.4; an integral of 0.8 gives factor 2 and colour 0.4 and 1.2.
    const auto adjust = [&](T* colour, T integral) {
        float s = 0.0f;
        for (std::uint64_t i = 0; i < c; ++i)
            s += static_cast<float>(integrationWeights[i] * colour[i]);
        if (s > 1e-6f) {
            const T factor = integral / s;
            for (std::uint64_t i = 0; i < c; ++i)
                colour[i] *= factor;
        } else {
            // A nearly black colour would blow up the factor, so it turns grey instead; its
            // weighted sum equals the integral only if the weights add up to 1.
            std::fill_n(colour, c, integral);
        }
    };
    adjust(data.diffuseColor, data.diffuseIntegral);
    adjust(data.specularColor, data.specularIntegral);
    if (data.sheenColor)
        adjust(data.sheenColor, data.sheenIntegral);
}

template <class T>
void IntegralCopyStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    const std::uint64_t n = channelCount > 0 ? static_cast<std::uint64_t>(channelCount) : samples.numChannels();
    for (std::uint64_t i = 0; i < n; ++i) {
        data.diffuseColor[i] = data.diffuseIntegral;
        data.specularColor[i] = data.specularIntegral;
        if (data.sheenColor)
            data.sheenColor[i] = data.sheenIntegral;
    }
}

void blendNormalTowardsVertical(const BrdfInputSamples& samples, data::FittingData<float>& data,
                                const brdf::LambertBasedBrdfModel<float>& model, float threshold)
{
    const auto widths = samples.estimateLobeWidthRange(false, 0.5f);
    const float s = model.lobeParameterToGlossiness(model.lobeParameterFromWidth(widths.first));
    // t is the share of the vertical. It grows with s and stays at 0.5 from s = threshold / 4 on;
    // at s = threshold / 16 it is 0.125.
    const double t = 0.5 * std::min(1.0, 4.0 * static_cast<double>(s) / static_cast<double>(threshold));
    float blended[3];
    for (int i = 0; i < 3; ++i)
        blended[i] = static_cast<float>((1.0 - t) * data.normal[i] + (i == 2 ? t : 0.0));
    const float length = std::sqrt(blended[0] * blended[0] + blended[1] * blended[1] + blended[2] * blended[2]);
    // The normal (0, 0, -1) with t = 0.5 cancels to zero, which is stored as it is rather than
    // divided by 0.
    for (int i = 0; i < 3; ++i)
        data.normal[i] = length != 0.0f ? blended[i] / length : blended[i];
}

// The bodies above are visible only here, so another scalar type would not link without its own
// instantiations in this place.
template class FittingStep<float>;
template class MultiStep<float>;
template class IteratingStep<float>;
template class MultiTryStep<float>;
template class ConditionalSwitchStep<float>;
template class GuessSpecularityStep<float>;
template class AdjustColorByIntegralStep<float>;
template class IntegralCopyStep<float>;

} // namespace KELMIRO::fitting::brdffitting
