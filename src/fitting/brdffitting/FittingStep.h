#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/brdffitting/BrdfSampleWeight.h"
#include "fitting/brdffitting/FittingData.h"
#include "fitting/utils/FittingStatistics.h"

namespace KELMIRO::brdf {
template <class T>
class LambertBasedBrdfModel;
}

namespace KELMIRO::fitting::brdffitting {

template <class T>
class BrdfInputParameters;

// One step of a single-BRDF fit: reads a sample set and refines the shared
// fitting data. Steps are held by shared pointers made for their concrete
// type (no virtual destructor) and may appear in several chains.
template <class T>
class FittingStep
{
public:
    using Timers = std::map<std::string, utils::FittingStatistics::Timer>;

    // Runs `fit` on the samples (re-weighted by `stepWeights` when there are
    // any), records time and counters, and hands a positive error on to the
    // data. Returns the step's error.
    virtual T exec(const BrdfInputSamples& samples, data::FittingData<T>& data);
    virtual void setInputParameters(BrdfInputParameters<T>* parameters) { inputParameters = parameters; }
    virtual bool needsInputParameters() const { return needsParameters; }
    virtual void setOption(int value) { option = value; }
    virtual void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) = 0;

    double getElapsed() const { return elapsed; }
    T getError() const { return error; }
    std::uint32_t getIterations() const { return iterations; }
    std::uint32_t getRuns() const { return runs; }
    const Timers& getTimers() const { return timers; }
    BrdfSampleWeightingScheme& getStepWeights() { return stepWeights; }
    int getOption() const { return option; }

protected:
    FittingStep();
    ~FittingStep() = default;
    FittingStep(const FittingStep&) = delete;
    FittingStep& operator=(const FittingStep&) = delete;

    void addTime(const std::string& name, double value);
    // Each value in turn, with one look-up.
    void addTime(const std::string& name, const double* values, std::size_t count);

    // For steps that report their timers per run, in place of clearing them
    // first: zeroes the timers and, when the run ends however it ends, drops
    // those it did not add to. The map keeps its nodes for the names that
    // come back, so per-pixel fits allocate no timers.
    class RunTimers
    {
    public:
        explicit RunTimers(Timers& timers);
        ~RunTimers();
        RunTimers(const RunTimers&) = delete;
        RunTimers& operator=(const RunTimers&) = delete;

    private:
        Timers& timers;
    };

    // exec with the clock read that starts the step given and the one that
    // ends it returned in `clock`: steps run one after another share one
    // read between them (a read costs tens of nanoseconds on virtual
    // machines, several per pixel in the per-pixel refits).
    T execAfter(const BrdfInputSamples& samples, data::FittingData<T>& data, std::int64_t& clock);

    double elapsed = 0.0;
    // The read that started the running exec, and one a step's fit may leave
    // as the read that ends it (-1: none).
    std::int64_t execStartTicks = -1;
    std::int64_t fitEndTicks = -1;
    T error = 0;
    std::uint32_t iterations = 0;
    std::uint32_t runs = 0;
    Timers timers;
    BrdfSampleWeightingScheme stepWeights;
    BrdfInputSamples samples;
    bool needsParameters = false;
    BrdfInputParameters<T>* inputParameters = nullptr;
    int option = 1;

    template <class U>
    friend class ConditionalSwitchStep;
    template <class U>
    friend class MultiStep;

};

// A sequence of steps; every positive child error becomes the error.
template <class T>
class MultiStep : public FittingStep<T>
{
public:
    MultiStep() = default;

    void addStep(std::shared_ptr<FittingStep<T>> step) { steps.push_back(std::move(step)); }
    const std::vector<std::shared_ptr<FittingStep<T>>>& getSteps() const { return steps; }

    void setInputParameters(BrdfInputParameters<T>* parameters) override;
    bool needsInputParameters() const override;
    void setOption(int value) override;
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

protected:
    void runChildren(const BrdfInputSamples& samples, data::FittingData<T>& data);

    std::vector<std::shared_ptr<FittingStep<T>>> steps;
};

// The sequence repeated up to maxIterations times; from the second pass on
// a child that is a ConditionalIterationBreak and asks for it ends the loop.
template <class T>
class IteratingStep : public MultiStep<T>
{
public:
    class ConditionalIterationBreak
    {
    public:
        virtual bool shouldBreak() = 0;

    protected:
        ~ConditionalIterationBreak() = default;
    };

    explicit IteratingStep(int maxIterations) : maxIterations(maxIterations) {}
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

    int maxIterations;
};

// The sequence run from several start values (normals, diffuse or specular
// amplitudes or rotations), the result of the lowest error kept.
template <class T>
class MultiTryStep : public MultiStep<T>
{
public:
    enum TryMode { Normals = 0, DiffuseIntegral = 1, SpecularIntegral = 2, Rotation = 3 };

    MultiTryStep(const brdf::LambertBasedBrdfModel<T>* model, int tryMode, const std::vector<T>& startValues)
        : model(model), tryMode(tryMode), startValues(startValues)
    {
    }
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

    const brdf::LambertBasedBrdfModel<T>* model;
    int tryMode;
    std::vector<T> startValues;
    std::vector<std::array<T, 3>> startNormals;
};

template <class T>
class ConditionalSwitchStep : public FittingStep<T>
{
public:
    using Condition = std::function<bool(const BrdfInputSamples&, const data::FittingData<T>&)>;

    ConditionalSwitchStep(std::shared_ptr<FittingStep<T>> whenTrue, std::shared_ptr<FittingStep<T>> whenFalse,
                          Condition condition, std::function<void(bool)> onDecision = {})
        : whenTrue(std::move(whenTrue)), whenFalse(std::move(whenFalse)), condition(std::move(condition)),
          onDecision(std::move(onDecision))
    {
    }
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

    std::shared_ptr<FittingStep<T>> whenTrue;
    std::shared_ptr<FittingStep<T>> whenFalse;
    Condition condition;
    std::function<void(bool)> onDecision;
};

template <class T>
class LambdaBasedFittingStep : public FittingStep<T>
{
public:
    using Body = std::function<void(const BrdfInputSamples&, data::FittingData<T>&)>;

    explicit LambdaBasedFittingStep(Body body) : body(std::move(body)) {}
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override { body(samples, data); }

    Body body;
};

// Initial lobe parameters from the angular spread of the area-light
// integrals; reports error -1 so that the data keeps its error.
template <class T>
class GuessSpecularityStep : public FittingStep<T>
{
public:
    explicit GuessSpecularityStep(const brdf::LambertBasedBrdfModel<T>* model) : model(model) {}
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

    const brdf::LambertBasedBrdfModel<T>* model;
};

// Scales each colour so that its weighted channel sum matches the integral
// amplitude of its term.
template <class T>
class AdjustColorByIntegralStep : public FittingStep<T>
{
public:
    explicit AdjustColorByIntegralStep(const double* integrationWeights) : integrationWeights(integrationWeights) {}
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

    const double* integrationWeights;  // one per channel, borrowed
};

// Grey colours at the level of the integral amplitudes.
template <class T>
class IntegralCopyStep : public FittingStep<T>
{
public:
    explicit IntegralCopyStep(int channelCount = 0) : channelCount(channelCount) {}
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

    int channelCount;  // 0 or less: the samples' channel count
};

// Tilts the normal towards the vertical by up to one half, the more the
// sharper the area-light integrals say the lobe is relative to threshold.
void blendNormalTowardsVertical(const BrdfInputSamples& samples, data::FittingData<float>& data,
                                const brdf::LambertBasedBrdfModel<float>& model, float threshold);

extern template class FittingStep<float>;
extern template class MultiStep<float>;
extern template class IteratingStep<float>;
extern template class MultiTryStep<float>;
extern template class ConditionalSwitchStep<float>;
extern template class GuessSpecularityStep<float>;
extern template class AdjustColorByIntegralStep<float>;
extern template class IntegralCopyStep<float>;

} // namespace KELMIRO::fitting::brdffitting
