/*
 * Assembles the step list that a fit runs to get a first normal. One cost function is created here
 * and handed to the init, photometric stereo and specular steps alike, so they work on the same
 * object. The dump steps are slotted in between only when step files are asked for, which leaves
 * the order of the fitting steps unchanged.
 */
#include "fitting/brdffitting/InitialNormalFitter.h"

#include "fitting/brdffitting/DumpSteps.h"
#include "fitting/brdffitting/NormalFittingSteps.h"
#include "minimizer/NonlinearMinimizerFactory.h"

namespace KELMIRO::fitting::brdffitting {

template <class T, class Norm>
InitialNormalFitter<T, Norm>::InitialNormalFitter(metrics::FitMetric<T>* metric,
                                                  const brdf::LambertBasedBrdfModel<T>* model, unsigned mode,
                                                  T specularityThreshold, int maxIterations, T tolerance,
                                                  bool writeStepsFile)
    : BrdfFitter<T>(metric, model, writeStepsFile ? 1 : 0)
{
    // Normal x, normal y and the diffuse amplitude.
    auto costFunction = std::make_shared<NormalFitCostFunction<T>>(model, metric, false, true, false);
    if (writeStepsFile)
        this->addStep(std::make_shared<MatlabDataDumpStep<T>>(), "");
    this->addStep(std::make_shared<NormalFittingInitStep<T>>(costFunction), "");
    this->addStep(std::make_shared<PhotometricStereoNormalFittingStep<T, Norm>>(metric, costFunction, model),
                  "photometric stereo");
    if (writeStepsFile)
        this->addStep(std::make_shared<StreamDumpIntegralStep<T>>("photometric_stereo", model), "");
    // Any other mode, 0 included, ends with photometric stereo.
    if (mode == 1 || mode == 2) {
        // The minimizer receives a bare pointer, so the cost function has to outlive it; the step
        // added next is handed shared pointers to both. The last argument, 2, selects the
        // trust-region method.
        std::shared_ptr<minimizer::NonlinearMinimizer<T>> trustRegion = minimizer::createNonlinearMinimizer<T>(
            2, costFunction.get(), costFunction->numParameters(), 1, nullptr, 2);
        this->addStep(std::make_shared<SpecularNormalFitStep<T>>(metric, costFunction, trustRegion, model, mode == 2,
                                                                 specularityThreshold, tolerance, maxIterations,
                                                                 false, false, 2, false),
                      "specular normal init");
        if (writeStepsFile)
            this->addStep(std::make_shared<StreamDumpIntegralStep<T>>("normal_specular", model), "");
    }
}

template class InitialNormalFitter<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::brdffitting
