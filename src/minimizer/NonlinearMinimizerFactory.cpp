#include "minimizer/NonlinearMinimizerFactory.h"

#include "minimizer/DownhillSimplexMinimizer.h"
#include "minimizer/LevenbergMarquardtMinimizer.h"
#include "minimizer/TrustRegionMinimizer.h"

namespace KELMIRO::minimizer {

namespace {

template <typename T, typename Norm>
std::unique_ptr<NonlinearMinimizer<T>> createForNorm(NonlinearCostFunction<T>* costFunction,
                                                     int numParameters,
                                                     int residualsPerBlock,
                                                     NonlinearCallback<T>* callback,
                                                     int kind)
{
    switch (kind) {
    case 1:
        return std::make_unique<NonlinearMinimizerLevenbergMarquardt<T, Norm>>(
            costFunction, numParameters, residualsPerBlock, callback);
    case 2:
        return std::make_unique<TrustRegionQuasiNewtonMinimizer<T, Norm>>(
            costFunction, numParameters, residualsPerBlock, callback);
    case 3:
        return std::make_unique<DownhillSimplex<T>>(costFunction, numParameters, residualsPerBlock, callback);
    default:
        return nullptr;
    }
}

} // namespace

template <typename T>
std::unique_ptr<NonlinearMinimizer<T>> createNonlinearMinimizer(int normType,
                                                                NonlinearCostFunction<T>* costFunction,
                                                                int numParameters,
                                                                int residualsPerBlock,
                                                                std::type_identity_t<NonlinearCallback<T>>* callback,
                                                                int kind)
{
    if (normType != 1 && normType != 2)
        return nullptr;
    if (kind == 0) {
        // Levenberg-Marquardt needs at least as many residuals as parameters
        // and minimizes a sum of squares; everything else goes to the
        // trust-region method.
        if (normType == 1 || (costFunction->isSingleBlock() && residualsPerBlock < numParameters))
            kind = 2;
        else
            kind = 1;
    }
    if (normType == 1)
        return createForNorm<T, NormL<1>>(costFunction, numParameters, residualsPerBlock, callback, kind);
    return createForNorm<T, NormL<2>>(costFunction, numParameters, residualsPerBlock, callback, kind);
}

template std::unique_ptr<NonlinearMinimizer<float>>
createNonlinearMinimizer<float>(int, NonlinearCostFunction<float>*, int, int, NonlinearCallback<float>*, int);
template std::unique_ptr<NonlinearMinimizer<double>>
createNonlinearMinimizer<double>(int, NonlinearCostFunction<double>*, int, int, NonlinearCallback<double>*, int);

} // namespace KELMIRO::minimizer
