#pragma once

#include "minimizer/CostFunction.h"

#include <functional>

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::translucency {

// (iteration, error, parameters) of a running minimisation; may be empty.
using IterationCallback = std::function<void(int, double, const double*)>;

// The minimizer settings and the minimisation recipe shared by the
// translucency fitters: a scalar error of a few parameters, minimised by the
// trust-region quasi-Newton method or the downhill simplex.
class NonlinearOptimBase
{
public:
    // Lives on the stack of the refining operation, hence no virtual
    // destructor.
    class ErrorFn
    {
    public:
        virtual int numParameters() = 0;
        virtual void setParameters(const double* parameters) = 0;
        // The start parameters.
        virtual void getParameters(double* parameters) = 0;
        // The error of the current parameters, non-negative.
        virtual double evaluate() = 0;

    protected:
        ~ErrorFn() = default;
    };

    struct MinimizeResult
    {
        double initialError = 0.0;
        double finalError = 0.0;
        int iterations = 0;
    };

    NonlinearOptimBase() = default;

    // Starts from the error function's parameters and writes the result
    // into `parameters` (numParameters values; not read). The progress
    // listener is not used: progress leaves through the callback.
    MinimizeResult minimize(ErrorFn& errorFn,
                            double* parameters,
                            int maxIterations,
                            utils::ProgressListener* progress,
                            const IterationCallback& callback) const;
    // With maxIterations as the limit.
    MinimizeResult minimize(ErrorFn& errorFn,
                            double* parameters,
                            utils::ProgressListener* progress,
                            const IterationCallback& callback) const;

    int maxIterations = 1000;
    double functionTolerance = 1e-6;
    double gradientStep = 1e-6; // of the numerical gradient
    double trustRegionStart = 0.01;
    double trustRegionMax = 1.0; // also the initial step of the downhill simplex
    bool useSimplex = false;
    double targetCost = 0.0;
};

// An error function as the single residual of a minimizer cost function.
class WrappingErrorFn : public minimizer::SimpleNonlinearCostFunction<double>,
                        public minimizer::NonlinearCallback<double>
{
public:
    WrappingErrorFn(NonlinearOptimBase::ErrorFn& errorFn, IterationCallback callback);

    void setParameters(const double* parameters) override;
    // A NaN error becomes +infinity, so the minimizers treat it as a bad step.
    void evaluate(double* residuals) const override;
    void onIteration(int iteration, double cost, const double* parameters) override;

private:
    NonlinearOptimBase::ErrorFn& errorFn;
    IterationCallback callback;
};

} // namespace KELMIRO::translucency
