#pragma once

#include "minimizer/CostFunction.h"

#include <Eigen/Core>

#include <cmath>
#include <type_traits>
#include <vector>

namespace KELMIRO::minimizer {

// The scalar, vector and Jacobian types that the Levenberg-Marquardt
// minimizer and its functors share with Eigen's solver.
template <typename T>
struct LevenbergMarquardtNS {
    using Scalar = T;
    using Index = Eigen::Index;
    using VectorType = Eigen::Matrix<T, Eigen::Dynamic, 1>;
    using JacobianType = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
};

// The solver parameters a run of the Levenberg-Marquardt minimizer uses.
template <typename T>
struct LevenbergMarquardtSettings {
    T factor;
    Eigen::Index maxfev;
    T ftol;
    T xtol;
    T gtol;
    T epsfcn;
};

// Adapter from a cost function to the functor that Eigen's
// Levenberg-Marquardt solver (unsupported NonLinearOptimization module)
// calls. Under NormL<1> every residual r reaches the solver as sqrt(|r|), so
// that the solver's sum of squares is the L1 cost. A Jacobian returns
// numParameters + 1, which the solver counts as that many evaluations.
//
// The minimizer runs the solver on the concrete (final) functor types, so
// that the solver's residual and Jacobian calls are direct; the virtual
// Jacobians serve callers that hold the base, such as the solver's
// memory-saving variant.
template <typename T, typename Norm>
class LevenbergMarquardtCostFunctorBase : public LevenbergMarquardtNS<T> {
public:
    using typename LevenbergMarquardtNS<T>::Index;
    using typename LevenbergMarquardtNS<T>::VectorType;
    using typename LevenbergMarquardtNS<T>::JacobianType;

    LevenbergMarquardtCostFunctorBase(NonlinearCostFunction<T>* costFunction,
                                      int numParameters,
                                      int residualsPerBlock,
                                      NonlinearCallback<T>* callback);
    virtual ~LevenbergMarquardtCostFunctorBase() = default;

    virtual void setStepSize(T step) = 0;
    // One row of the Jacobian, for the solver's memory-saving variant; row
    // numbers start at 2.
    virtual int df(const VectorType& x, VectorType& jacobianRow, Index rowNumber) = 0;
    // The full Jacobian: values() rows, numParameters columns.
    virtual int df(const VectorType& x, JacobianType& jacobian) = 0;

    // Residuals at x as the solver sees them. Returns 0.
    int operator()(const VectorType& x, VectorType& residuals) const
    {
        costFunction->setParameters(x.data());
        costFunction->getAllResiduals(residuals.data(), residualsPerBlock);
        transformResiduals(residuals.data(), residuals.size());
        return 0;
    }
    // The residual count, asked of the cost function anew each time.
    Index values() const { return static_cast<Index>(residualsPerBlock) * costFunction->getNumBlocks(); }

    unsigned iterationCount() const { return iterationCounter; }

protected:
    // Calls the callback, if there is one, with the cost of x on the raw
    // residuals. Without a callback a Jacobian pays no call for it.
    void reportIteration(const VectorType& x)
    {
        if (callback)
            reportCost(x);
    }
    void transformResiduals(T* residuals, Index count) const
    {
        if constexpr (std::is_same_v<Norm, NormL<1>>) {
            for (Index i = 0; i < count; ++i)
                residuals[i] = std::sqrt(std::abs(residuals[i]));
        }
    }

    NonlinearCostFunction<T>* costFunction;
    int numParameters;
    int residualsPerBlock;
    // Sized on first use, by the row-by-row Jacobian only.
    std::vector<T> blockResiduals;
    NonlinearCallback<T>* callback;
    unsigned iterationCounter = 0;

private:
    void reportCost(const VectorType& x);

    std::vector<T> reportResiduals;
};

// Jacobians by forward differences with the relative step
// sqrt(max(step^2, machine epsilon)).
template <typename T, typename Norm>
class LevenbergMarquardtCostFunctorWithNumericalDiff final : public LevenbergMarquardtCostFunctorBase<T, Norm> {
public:
    using Base = LevenbergMarquardtCostFunctorBase<T, Norm>;
    using typename Base::Index;
    using typename Base::JacobianType;
    using typename Base::VectorType;

    using Base::Base;

    void setStepSize(T step) override { epsfcn = step * step; }
    int df(const VectorType& x, VectorType& jacobianRow, Index rowNumber) override;
    int df(const VectorType& x, JacobianType& jacobian) override;

    // The relative difference step.
    T relativeStep() const;

private:
    T epsfcn = 0;
    // Reused by every Jacobian, so that differencing allocates only once.
    VectorType shifted;
    VectorType baseResiduals;
};

// Jacobians assembled from the cost function's block derivatives (L2 only:
// the L1 transformation has no derivatives of its own).
template <typename T, typename Norm>
class LevenbergMarquardtCostFunctorWithDerivatives final : public LevenbergMarquardtCostFunctorBase<T, Norm> {
    static_assert(std::is_same_v<Norm, NormL<2>>, "block derivatives serve the L2 norm only");

public:
    using Base = LevenbergMarquardtCostFunctorBase<T, Norm>;
    using typename Base::Index;
    using typename Base::JacobianType;
    using typename Base::VectorType;

    LevenbergMarquardtCostFunctorWithDerivatives(NonlinearCostFunction<T>* costFunction,
                                                 int numParameters,
                                                 int residualsPerBlock,
                                                 NonlinearCallback<T>* callback);

    void setStepSize(T value) override { step = value; }
    int df(const VectorType& x, VectorType& jacobianRow, Index rowNumber) override;
    int df(const VectorType& x, JacobianType& jacobian) override;

private:
    // Copies the block Jacobians of a multi-block cost function into the
    // rows of the full one.
    [[gnu::noinline]] void gatherBlocks(const VectorType& x, JacobianType& jacobian);

    // Sized on first use: a single block is written straight into the
    // solver's Jacobian and needs no buffer.
    std::vector<T> blockJacobian;
    T step = 0;
};

// Runs Eigen's Levenberg-Marquardt solver with `settings` from x, leaving
// the result in x: initializes, then takes single steps while the solver
// reports that it is still running. Returns the solver's count of residual
// evaluations, or -1 when the solver refuses its input, in which case
// nothing was evaluated and x is unchanged. Instantiated for the concrete
// functors, which the solver then calls without virtual dispatch.
template <typename Functor>
Eigen::Index runLevenbergMarquardt(Functor& functor,
                                   typename Functor::VectorType& x,
                                   const LevenbergMarquardtSettings<typename Functor::Scalar>& settings);

extern template class LevenbergMarquardtCostFunctorBase<float, NormL<1>>;
extern template class LevenbergMarquardtCostFunctorBase<float, NormL<2>>;
extern template class LevenbergMarquardtCostFunctorBase<double, NormL<1>>;
extern template class LevenbergMarquardtCostFunctorBase<double, NormL<2>>;
extern template class LevenbergMarquardtCostFunctorWithNumericalDiff<float, NormL<1>>;
extern template class LevenbergMarquardtCostFunctorWithNumericalDiff<float, NormL<2>>;
extern template class LevenbergMarquardtCostFunctorWithNumericalDiff<double, NormL<1>>;
extern template class LevenbergMarquardtCostFunctorWithNumericalDiff<double, NormL<2>>;
extern template class LevenbergMarquardtCostFunctorWithDerivatives<float, NormL<2>>;
extern template class LevenbergMarquardtCostFunctorWithDerivatives<double, NormL<2>>;

} // namespace KELMIRO::minimizer
