#include "fitting/brdffitting/SimpleSingleBrdfFitter.h"

#include <algorithm>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/ColorFittingStep.h"
#include "fitting/brdffitting/ComputeFittingErrorStep.h"
#include "fitting/brdffitting/DumpSteps.h"
#include "fitting/brdffitting/FittingData.h"
#include "fitting/brdffitting/FresnelFitting.h"
#include "fitting/brdffitting/LinearCoefficientsFittingStep.h"
#include "fitting/brdffitting/LinearModelColorFitting.h"
#include "fitting/brdffitting/SpecularLobeFitting.h"
#include "minimizer/NonlinearMinimizerFactory.h"

namespace KELMIRO::fitting::brdffitting {

using Fitter = SimpleSingleBrdfFitter<float, minimizer::NormL<2>>;

namespace {

constexpr int automaticMethod = 0;
constexpr int normL2 = 2;

// The parameters a lobe start changes, to compare starts.
data::FittingDataSnapshot<float> snapshotOf(const brdf::LambertBasedBrdfModel<float>& model,
                                            const BrdfInputSamples& samples, const data::FittingData<float>& data)
{
    return {data, model.getNumberOfLobeParameters(), model.getNumberOfFresnelParameters(), samples.numChannels(), 0, 0,
            model.getNumberOfSheenLobeParameters()};
}

// The lobe fit with F0 free, started from two roughness samplings: one with
// F0 held at its start value, one with F0 sampled together with the lobe.
// Under a start F0 far from the material's, the grid lobe that fits best
// absorbs the F0 error (a glossy plastic of width 0.12 sampled at the grid's
// narrowest width with a specular amplitude 35 times too strong), and the
// lobe fit stays in that basin. The F0 grid ends at 0.19, so the second
// sampling goes on upwards through metal-like F0 values with the lobe
// sampled under each, as long as the sampling error falls: from F0 0.19 a
// gold of F0 0.70 was fitted into a local minimum at 0.18 with twice the
// truth's cost. When both samplings pick the grid's narrowest lobe, a noisy
// reading near the peak may have drawn them there (a glossy plastic of width
// 0.12 came back at 0.017 with a specular amplitude 14 times the truth's, a
// true local minimum of the lobe fit): the lobe fit then also runs from the
// caller's start values. The lobe fit's own cost decides between the
// starts; on a tie the earlier start is kept.
class LobeFitFromTwoSamplings : public FittingStep<float>
{
public:
    using Sampling = LinearCoefficientsFittingStep<float>;

    LobeFitFromTwoSamplings(const brdf::LambertBasedBrdfModel<float>* model,
                            std::shared_ptr<Sampling> samplingAtStartF0, std::shared_ptr<Sampling> samplingWithF0,
                            std::shared_ptr<FittingStep<float>> lobeFit)
        : model(model), samplingAtStartF0(std::move(samplingAtStartF0)), samplingWithF0(std::move(samplingWithF0)),
          lobeFit(std::move(lobeFit))
    {
    }

    void fit(const BrdfInputSamples& samples, data::FittingData<float>& data) override
    {
        const auto start = snapshotOf(*model, samples, data);
        const int flag = samples.hasMajorityFlag() ? 1 : 0;
        samplingAtStartF0->exec(samples, data);
        bool bothAtNarrowest = samplingAtStartF0->isGlossiestCandidate(data.lobeParameters[0], flag);
        const float errorAtStartF0 = lobeFit->exec(samples, data);
        const auto fromStartF0 = snapshotOf(*model, samples, data);
        start.restoreTo(data);
        float samplingError = samplingWithF0->exec(samples, data);
        auto sampled = snapshotOf(*model, samples, data);
        for (const float f0 : metalF0) {
            start.restoreTo(data);
            data.fresnelParameters[0] = f0;
            const float e = samplingAtStartF0->exec(samples, data);
            if (!(e < samplingError))
                break;
            samplingError = e;
            sampled.assignFrom(snapshotOf(*model, samples, data));
        }
        sampled.restoreTo(data);
        bothAtNarrowest = bothAtNarrowest && samplingWithF0->isGlossiestCandidate(data.lobeParameters[0], flag);
        float best = lobeFit->exec(samples, data);
        if (!(best < errorAtStartF0)) {
            fromStartF0.restoreTo(data);
            best = errorAtStartF0;
        }
        if (bothAtNarrowest) {
            const auto sofar = snapshotOf(*model, samples, data);
            start.restoreTo(data);
            const float fromStart = lobeFit->exec(samples, data);
            if (fromStart < best)
                best = fromStart;
            else
                sofar.restoreTo(data);
        }
        this->error = best;
    }

private:
    // Above the sampling grid's 0.19, rising over the range of metals.
    static constexpr float metalF0[] = {0.33f, 0.55f, 0.8f};

    const brdf::LambertBasedBrdfModel<float>* model;
    std::shared_ptr<Sampling> samplingAtStartF0, samplingWithF0;
    std::shared_ptr<FittingStep<float>> lobeFit;
};

// The lobe fit of an anisotropic model with F0 given, from the roughness
// sampling, which samples isotropic lobes at the start rotation. At an
// isotropic lobe the rotation's Jacobian column is almost zero, and scaled
// by it every Levenberg-Marquardt step turns the rotation by radians while
// moving the widths by thousandths; on some readings each such step raises
// the cost until the step bound stops the run where it started (a brushed
// steel turned by -60 degrees, 3 of 80 noise draws, at 70 times the cost
// reached from an oriented start). When the lobe fit cannot leave its start,
// the lobe is sampled once more with its anisotropy and rotation and fitted
// from there; the lower cost is kept. When it does leave it, the run may
// still stall on its way (a brushed metal measured over the hemisphere, 12
// of 80 noise draws, at up to 6 times the cost of the minimum): a second run
// from where it ended, the lobe now oriented, goes on to the minimum.
class AnisotropicLobeFitFromSampling : public FittingStep<float>
{
public:
    AnisotropicLobeFitFromSampling(const brdf::LambertBasedBrdfModel<float>* model,
                                   std::shared_ptr<LinearCoefficientsFittingStep<float>> sampling,
                                   std::shared_ptr<NonlinearSpecularLobeFitStep<float>> lobeFit)
        : model(model), sampling(std::move(sampling)), lobeFit(std::move(lobeFit))
    {
        LinearCoefficientsFittingStep<float>::Configuration oriented = this->sampling->configuration;
        oriented.sampleAnisotropy = true;
        oriented.sampleRotation = true;
        orientedSampling = std::make_shared<LinearCoefficientsFittingStep<float>>(model, oriented);
    }

    void fit(const BrdfInputSamples& samples, data::FittingData<float>& data) override
    {
        const auto start = snapshotOf(*model, samples, data);
        sampling->exec(samples, data);
        this->error = lobeFit->exec(samples, data);
        if (lobeFit->hasImproved()) {
            this->error = std::min(this->error, lobeFit->exec(samples, data));
            return;
        }
        const auto stuck = snapshotOf(*model, samples, data);
        start.restoreTo(data);
        orientedSampling->exec(samples, data);
        const float oriented = lobeFit->exec(samples, data);
        if (oriented < this->error)
            this->error = oriented;
        else
            stuck.restoreTo(data);
    }

private:
    const brdf::LambertBasedBrdfModel<float>* model;
    std::shared_ptr<LinearCoefficientsFittingStep<float>> sampling, orientedSampling;
    std::shared_ptr<NonlinearSpecularLobeFitStep<float>> lobeFit;
};

// The F0 sampling after the joint lobe and F0 fit. It holds the lobe and
// its F0 grid ends at 0.19, so on its own it replaces a metal's fitted F0
// by the grid's highest value and lets diffuse and specular absorb the
// difference: a brushed metal of F0 0.6 measured over the hemisphere, fitted
// exactly by the lobe stage, came out of it with F0 0.19 and 19 times the
// diffuse, and the joint lobe fit after the F0 stage then ended in another
// basin with F0 at its upper bound. The F0 the step is entered with is one
// more candidate, its amplitudes solved the same way; the lower sampling
// error wins, a tie goes to the grid.
class FresnelSamplingWithTheFittedF0 : public FittingStep<float>
{
public:
    using Sampling = LinearCoefficientsFittingStep<float>;

    FresnelSamplingWithTheFittedF0(const brdf::LambertBasedBrdfModel<float>* model, Sampling::Configuration grid)
        : model(model), sampling(std::make_shared<Sampling>(model, grid))
    {
        grid.sampleFresnel = false;
        atFittedF0 = std::make_shared<Sampling>(model, grid);
    }

    void fit(const BrdfInputSamples& samples, data::FittingData<float>& data) override
    {
        const auto start = snapshotOf(*model, samples, data);
        const float fittedError = atFittedF0->exec(samples, data);
        const auto fitted = snapshotOf(*model, samples, data);
        start.restoreTo(data);
        this->error = sampling->exec(samples, data);
        if (fittedError < this->error) {
            fitted.restoreTo(data);
            this->error = fittedError;
        }
    }

private:
    const brdf::LambertBasedBrdfModel<float>* model;
    std::shared_ptr<Sampling> sampling, atFittedF0;
};

} // namespace

Fitter::SimpleSingleBrdfFitter(metrics::FitMetric<float>* metric, const brdf::LambertBasedBrdfModel<float>* model,
                               const Eigen::MatrixXd& channelWeights, int maxIterations, float tolerance,
                               unsigned options)
    : BrdfFitter<float>(metric, model, (options & Debug) != 0 ? 1 : 0)
    , debug((options & Debug) != 0)
{
    namedSteps = {{"color fitting", nullptr},
                  {"fresnel fitting", nullptr},
                  {"roughness sampling", nullptr},
                  {"specular lobe fitting", nullptr}};
    const bool energyConservation = (options & NoEnergyConservation) == 0;
    const int nL = model->getNumberOfLobeParameters();
    const int nF = model->getNumberOfFresnelParameters();
    const int nS = model->getNumberOfSheenLobeParameters();

    // The colour step and the error step after it share their work on the
    // colour records where it is the same.
    const auto sharedWork = std::make_shared<SharedColourRecordWork<float>>();
    auto error = std::make_shared<ComputeFittingErrorStep<float, minimizer::NormL<2>>>(metric, model, channelWeights);
    error->setIntegralWeight(0.0);
    error->shareColourRecordWork(sharedWork);
    const auto dump = [&](const char* name) {
        if (debug) {
            addStep(error, "");
            addStep(std::make_shared<StreamDumpStep<float>>(name, model), "");
        }
    };
    dump("init");

    const bool lobeStage = (options & SkipLobeFit) == 0;
    const bool fitF0 = (options & SkipFresnelFit) == 0 && model->hasFresnel() && nF >= 1;
    std::shared_ptr<FittingStep<float>> jointLobeFit;
    if (lobeStage) {
        const bool sampleRoughness = (options & RoughnessSampling) != 0;
        std::shared_ptr<LinearCoefficientsFittingStep<float>> roughnessSampling;
        if (sampleRoughness) {
            LinearCoefficientsFittingStep<float>::Configuration sampling;
            sampling.sampleLobe = true;
            sampling.solveDiffuse = true;
            sampling.solveSpecular = true;
            sampling.nonNegative = true;
            roughnessSampling = std::make_shared<LinearCoefficientsFittingStep<float>>(model, sampling);
            namedSteps["roughness sampling"] = roughnessSampling;
            if (!fitF0 && !model->isAnisotropic())
                addStep(roughnessSampling, "");
        }
        // With F0 free, lobe and F0 are fitted together: the lobe fitted under
        // the start F0 would absorb a wrong F0 into its width and amplitude,
        // and the later F0 stage holds the lobe. An anisotropic lobe is
        // fitted with its orientation, which the widths alone cannot express.
        std::shared_ptr<SpecularLobeFitCostFunction<float>> cost;
        if (model->isAnisotropic())
            cost = std::make_shared<SpecularLobeAndAnisotropyFitCostFunction<float>>(model, metric, fitF0, false);
        else
            cost = std::make_shared<SpecularLobeFitCostFunction<float>>(model, metric, fitF0, false);
        cost->setLimitSpecular(energyConservation);
        std::shared_ptr<minimizer::NonlinearMinimizer<float>> minimizer = minimizer::createNonlinearMinimizer<float>(
            normL2, cost.get(), cost->numParameters(), 1, nullptr, automaticMethod);
        auto lobe = std::make_shared<NonlinearSpecularLobeFitStep<float>>(cost, minimizer, nL, nF, nS, tolerance,
                                                                          maxIterations, false, false);
        if (sampleRoughness && fitF0) {
            LinearCoefficientsFittingStep<float>::Configuration sampling;
            sampling.sampleLobe = true;
            sampling.sampleFresnel = true;
            sampling.solveDiffuse = true;
            sampling.solveSpecular = true;
            sampling.nonNegative = true;
            addStep(std::make_shared<LobeFitFromTwoSamplings>(
                        model, roughnessSampling, std::make_shared<LinearCoefficientsFittingStep<float>>(model, sampling),
                        lobe),
                    "");
        } else if (sampleRoughness && model->isAnisotropic()) {
            addStep(std::make_shared<AnisotropicLobeFitFromSampling>(model, roughnessSampling, lobe), "");
        } else {
            addStep(lobe, "");
        }
        namedSteps["specular lobe fitting"] = lobe;
        jointLobeFit = lobe;
        addStep(std::make_shared<AdjustColorByIntegralStep<float>>(weightsCopy(channelWeights)), "");
        dump("lobe");
    }

    if (lobeStage && fitF0) {
        LinearCoefficientsFittingStep<float>::Configuration sampling;
        sampling.sampleFresnel = true;
        sampling.solveDiffuse = true;
        sampling.solveSpecular = true;
        sampling.nonNegative = true;
        addStep(std::make_shared<FresnelSamplingWithTheFittedF0>(model, sampling), "");
        addStep(std::make_shared<AdjustColorByIntegralStep<float>>(weightsCopy(channelWeights)), "");
        dump("f0sampling");
        auto cost = std::make_shared<FresnelFitCostFunction<float>>(model, metric, 0);
        cost->setLimitSpecular(energyConservation);
        std::shared_ptr<minimizer::NonlinearMinimizer<float>> minimizer = minimizer::createNonlinearMinimizer<float>(
            normL2, cost.get(), cost->numParameters(), 1, nullptr, automaticMethod);
        auto fresnel = std::make_shared<FresnelFittingStep<float>>(cost, minimizer, tolerance, maxIterations,
                                                                   FresnelFittingStep<float>::KeepF0, 0);
        addStep(fresnel, "");
        namedSteps["fresnel fitting"] = fresnel;
        dump("f0fit");
        // The F0 stage holds the lobe, which was fitted before F0 was
        // sampled: lobe and F0 once more together from where it left them.
        addStep(jointLobeFit, "");
        addStep(std::make_shared<AdjustColorByIntegralStep<float>>(weightsCopy(channelWeights)), "");
    }

    if ((options & SkipColorFit) == 0) {
        std::shared_ptr<FittingStep<float>> color;
        if ((options & LinearModelColorFit) != 0) {
            color = std::make_shared<LinearModelColorFittingStep<float>>(model, channelWeights);
        } else {
            ColorFittingConfig config;
            config.minRelativeTerm = 0.005;
            config.viewAngleThreshold = 0.0;
            config.useIntegralSamples = false;
            config.integralErrorWeighting = false;
            config.useRansac = false;
            const bool nonlinear = (options & NonlinearColorFit) != 0;
            config.minEquationsPerUnknown = nonlinear ? 3 : 2;
            config.method = nonlinear ? 2 : 1;
            auto colorStep = std::make_shared<ColorFittingStep<float, minimizer::NormL<2>>>(metric, tolerance, model,
                                                                                            channelWeights, config);
            colorStep->shareColourRecordWork(sharedWork);
            color = colorStep;
        }
        addStep(color, "");
        namedSteps["color fitting"] = color;
        dump("color");
        if ((options & AdjustColorAfterFit) != 0) {
            addStep(std::make_shared<AdjustColorByIntegralStep<float>>(weightsCopy(channelWeights)), "");
            dump("adjust");
        }
    }

    if (energyConservation) {
        addStep(std::make_shared<LambdaBasedFittingStep<float>>(
                    [model](const BrdfInputSamples&, data::FittingData<float>& data) {
                        enforceEnergyConservation(data, *model);
                    }),
                "");
        dump("enercon");
    }
    addStep(error, "");
}

Fitter::~SimpleSingleBrdfFitter() = default;

const double* Fitter::weightsCopy(const Eigen::MatrixXd& channelWeights)
{
    // A row-major single row: the weights one after the other.
    weightCopies.push_back(channelWeights);
    return weightCopies.back().data();
}

float Fitter::fit(const BrdfInputSamples& samples, float& diffuseIntegral, float& specularIntegral, float initialError,
                  float diffuseScale, float normal[3], float& rotation, float* diffuseColor, float* specularColor,
                  float* lobeParameters, float* fresnelParameters, float* extraParametersA, float* extraParametersB,
                  float secondaryNormal[3], float& secondaryValue, const std::wstring& debugPath, float& sheenIntegral,
                  float* sheenColor, float* sheenParameters)
{
    const float error = BrdfFitter<float>::fit(samples, diffuseIntegral, specularIntegral, initialError, diffuseScale,
                                               normal, rotation, diffuseColor, specularColor, lobeParameters,
                                               fresnelParameters, extraParametersA, extraParametersB, secondaryNormal,
                                               secondaryValue, debugPath, sheenIntegral, sheenColor, sheenParameters);
    for (const auto& [name, step] : namedSteps) {
        if (!step)
            continue;
        utils::FittingStatistics& child = stats.child(name);
        child.addRun(step->getElapsed(), 0.0, step->getError(), step->getIterations(), 1);
        child.addTimers(step->getTimers());
    }
    return error;
}

bool enforceEnergyConservation(float* d, float* s, float x, bool fresnelLimitsSpecular, float alpha,
                               bool capSpecular)
{
    bool changed = false;
    if (capSpecular) {
        const float bound = fresnelLimitsSpecular ? x : 1.0f;
        const int largest = static_cast<int>(std::max_element(s, s + 3) - s);
        if (s[largest] > bound) {
            const float scale = bound / s[largest];
            for (int i = 0; i < 3; ++i)
                s[i] *= scale;
            s[largest] = bound;
            changed = true;
        }
    }
    if (fresnelLimitsSpecular)
        x = 1.0f;

    float h = 1.0f;
    bool violated = false;
    for (int i = 0; i < 3; ++i)
        if (x * s[i] + alpha * d[i] > 1.0f) {
            violated = true;
            h = std::max(h, alpha * d[i]);
        }
    if (!violated)
        return changed;
    for (int i = 0; i < 3; ++i)
        d[i] /= h;
    float k = 1.0f;
    for (int i = 0; i < 3; ++i) {
        const float t = x * s[i];
        if (alpha * d[i] + t > 1.0f && t > 1e-5f)
            k = std::min(k, (1.0f - alpha * d[i]) / t);
    }
    for (int i = 0; i < 3; ++i)
        s[i] *= k;
    return true;
}

bool enforceEnergyConservation(data::FittingData<float>& data, const brdf::LambertBasedBrdfModel<float>& model,
                               float alpha, bool capSpecular)
{
    if (data.diffuseColor == nullptr || data.specularColor == nullptr)
        return false;
    const float x = data.fresnelParameters != nullptr ? data.fresnelParameters[0] : 1.0f;
    return enforceEnergyConservation(data.diffuseColor, data.specularColor, x, model.isFresnelNormalized(), alpha,
                                     capSpecular);
}

} // namespace KELMIRO::fitting::brdffitting
