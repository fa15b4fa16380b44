#include "fitting/brdffitting/BaseBrdfFitter.h"

#include <algorithm>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/DumpSteps.h"
#include "fitting/brdffitting/NormalFittingSteps.h"
#include "fitting/brdffitting/SheenLobeFitting.h"
#include "fitting/brdffitting/SpecularLobeFitting.h"
#include "minimizer/NonlinearMinimizerFactory.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

// The first lobe fit gets a tenth of the budget, at least 10 iterations, when
// a refinement loop follows.
int initialLobeIterations(int maxIterations, bool iterative, int numIterations)
{
    return iterative && numIterations > 0 ? std::max(10, maxIterations / 10) : maxIterations;
}

} // namespace

template <class T, class Norm>
BaseBrdfFitter<T, Norm>::BaseBrdfFitter(metrics::FitMetric<T>* metric, const brdf::LambertBasedBrdfModel<T>* model,
                                        int numIterations, int maxIterations, T tolerance, bool writeStepsFile,
                                        bool iterative, bool fitFresnel, bool fitSheen, bool sheenFitDiffuse,
                                        bool sheenFitSpecular, bool sheenFitLobe, bool sheenFitFresnel,
                                        bool sheenFitRotation, bool sheenOnly)
    : BrdfFitter<T>(metric, model, writeStepsFile ? 1 : 0)
{
    const auto minimizerFor = [](auto& costFunction, int kind) {
        return std::shared_ptr<minimizer::NonlinearMinimizer<T>>(minimizer::createNonlinearMinimizer<T>(
            2, costFunction.get(), costFunction->numParameters(), 1, nullptr, kind));
    };
    const bool sheen = fitSheen && model->hasSheenLobe();
    const int nL = model->getNumberOfLobeParameters();
    const int nF = model->getNumberOfFresnelParameters();
    const int nS = model->getNumberOfSheenLobeParameters();

    std::shared_ptr<SpecularLobeFitCostFunction<T>> specular;
    if (model->isAnisotropic())
        specular = std::make_shared<SpecularLobeAndAnisotropyFitCostFunction<T>>(model, metric, fitFresnel, false);
    else
        specular = std::make_shared<SpecularLobeFitCostFunction<T>>(model, metric, fitFresnel, false);
    auto specularMinimizer = minimizerFor(specular, 0);
    const int k0 = initialLobeIterations(maxIterations, iterative, numIterations);

    // The first lobe fit runs on the initial normal, often degrees off. With
    // F0 free it bends F0 onto a bound to make up for the normal, and the
    // lobe fits of the refinement loop do not leave that bound again; so
    // when the loop refits the specular lobe, F0 stays at its start here and
    // the loop frees it.
    auto firstCost = specular;
    auto firstMinimizer = specularMinimizer;
    const bool lobeLoopFollows = iterative && numIterations >= 2 && !sheen;
    if (fitFresnel && lobeLoopFollows && nF > 0) {
        if (model->isAnisotropic())
            firstCost = std::make_shared<SpecularLobeAndAnisotropyFitCostFunction<T>>(model, metric, false, false);
        else
            firstCost = std::make_shared<SpecularLobeFitCostFunction<T>>(model, metric, false, false);
        firstMinimizer = minimizerFor(firstCost, 0);
    }
    auto lobe = std::make_shared<NonlinearSpecularLobeFitStep<T>>(firstCost, firstMinimizer, nL, nF, nS, tolerance,
                                                                  k0, false, false);
    this->addStep(lobe, "specular lobe fitting");
    if (writeStepsFile) {
        this->addStep(std::make_shared<StreamDumpIntegralStep<T>>("specular_init", model), "");
        this->addStep(std::make_shared<MatlabDataDumpStep<T>>(lobe.get()), "");
    }

    std::shared_ptr<SheenLobeFitCostFunction<T>> sheenCost;
    std::shared_ptr<minimizer::NonlinearMinimizer<T>> sheenMinimizer;
    if (sheen) {
        sheenCost = std::make_shared<SheenLobeFitCostFunction<T>>(model, metric, sheenFitDiffuse, sheenFitSpecular,
                                                                  sheenFitLobe, sheenFitFresnel, sheenFitRotation,
                                                                  sheenOnly);
        sheenMinimizer = minimizerFor(sheenCost, 0);
        auto sheenStep = std::make_shared<NonlinearSheenLobeFitStep<T>>(sheenCost, sheenMinimizer, nL, nF, nS,
                                                                        tolerance, k0, false, false, false);
        this->addStep(sheenStep, "sheen lobe fitting");
        if (writeStepsFile) {
            this->addStep(std::make_shared<StreamDumpIntegralStep<T>>("sheen_init", model), "");
            this->addStep(std::make_shared<MatlabDataDumpStep<T>>(sheenStep.get()), "");
        }
    }

    if (!iterative || numIterations <= 0)
        return;
    // The loop's normal fit frees the specular amplitude, the lobe and (when
    // fitted) F0 as well: on a glossy point the lobe fitted at the initial
    // normal is too narrow or too wide, and a normal fit holding it closed
    // only about a third of the normal's error per pass (the default two
    // rounds give one pass). An anisotropic lobe's rotation is freed too:
    // the first lobe fit turns the lobe to make up for a tilted normal (a
    // brushed metal whose photometric-stereo normal was 14 degrees off came
    // out turned by 46 degrees), and neither step of the loop could turn it
    // back with the normal. The lobe step after it still refines lobe and
    // Fresnel at that normal. Sheen models keep the normal fit alone.
    auto normalCost = std::make_shared<NormalFitCostFunction<T>>(model, metric, model->isAnisotropic() && !sheen,
                                                                  true, !sheen, !sheen, fitFresnel);
    auto normalMinimizer = minimizerFor(normalCost, 0);
    auto loop = std::make_shared<IteratingStep<T>>(numIterations >= 2 ? numIterations - 1 : 0);
    auto normalStep = std::make_shared<NonlinearNormalFitStep<T>>(normalCost, normalMinimizer, tolerance,
                                                                  maxIterations, true);
    this->registerStepName("nonlinear normal fitting", normalStep);
    this->addStep(std::make_shared<NormalFittingInitStep<T>>(normalCost), "");
    this->addStep(loop, "iterative fitting");
    loop->addStep(normalStep);
    if (writeStepsFile)
        loop->addStep(std::make_shared<StreamDumpIntegralStep<T>>("normal_iter", model));
    // The loop refines either the specular or the sheen lobe, never both.
    if (!sheen) {
        auto lobeInLoop = std::make_shared<NonlinearSpecularLobeFitStep<T>>(specular, specularMinimizer, nL, nF, nS,
                                                                            tolerance, maxIterations, true, false);
        loop->addStep(lobeInLoop);
        if (writeStepsFile)
            loop->addStep(std::make_shared<StreamDumpIntegralStep<T>>("specular_iter", model));
        this->registerStepName("specular lobe fitting (loop)", lobeInLoop);
    } else {
        auto sheenInLoop = std::make_shared<NonlinearSheenLobeFitStep<T>>(sheenCost, sheenMinimizer, nL, nF, nS,
                                                                          tolerance, maxIterations, true, false,
                                                                          false);
        loop->addStep(sheenInLoop);
        if (writeStepsFile)
            loop->addStep(std::make_shared<StreamDumpIntegralStep<T>>("sheen_iter", model));
        this->registerStepName("sheen lobe fitting (loop)", sheenInLoop);
    }
}

template class BaseBrdfFitter<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::brdffitting
