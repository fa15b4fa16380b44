#pragma once

// Cost functions and callbacks for the tests of the nonlinear minimizers.

#include "minimizer/CostFunction.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace KELMIRO::minimizer::testing {

// A single-block cost function given by a residual function, optionally with
// a block Jacobian function; it keeps every parameter vector it was given.
template <typename T>
class FunctionCost : public SimpleNonlinearCostFunction<T> {
public:
    using Residuals = std::function<void(const T* parameters, T* residuals)>;
    using Jacobian = std::function<void(const T* parameters, T* jacobian)>;

    FunctionCost(int numParameters, Residuals residuals, Jacobian jacobian = {})
        : numParameters(numParameters)
        , residualFunction(std::move(residuals))
        , jacobianFunction(std::move(jacobian))
    {
    }

    void setParameters(const T* parameters) override
    {
        current.assign(parameters, parameters + numParameters);
        history.push_back(current);
    }
    void evaluate(T* residuals) const override
    {
        ++evaluations;
        residualFunction(current.data(), residuals);
    }
    bool hasDerivatives() const override { return static_cast<bool>(jacobianFunction); }
    void getBlockDerivatives(std::int64_t, T* jacobian, const T*, T step) override
    {
        ++derivativeCalls;
        lastStep = step;
        jacobianFunction(current.data(), jacobian);
    }

    int numParameters;
    Residuals residualFunction;
    Jacobian jacobianFunction;
    std::vector<T> current;
    std::vector<std::vector<T>> history;
    mutable int evaluations = 0;
    int derivativeCalls = 0;
    T lastStep = -1;
};

// A multi-block cost function: block b of `perBlock` residuals from a
// function of (parameters, b), with an optional block Jacobian function.
template <typename T>
class BlockFunctionCost : public MultiBlockNonlinearCostFunction<T> {
public:
    using Residuals = std::function<void(const T* parameters, std::int64_t block, T* residuals)>;
    using Jacobian = std::function<void(const T* parameters, std::int64_t block, T* jacobian)>;

    BlockFunctionCost(int numParameters, std::int64_t blocks, Residuals residuals, Jacobian jacobian = {})
        : numParameters(numParameters)
        , blocks(blocks)
        , residualFunction(std::move(residuals))
        , jacobianFunction(std::move(jacobian))
    {
    }

    void setParameters(const T* parameters) override { current.assign(parameters, parameters + numParameters); }
    std::int64_t getNumBlocks() const override { return blocks; }
    void getBlockResiduals(std::int64_t block, T* residuals) const override
    {
        ++blockEvaluations;
        residualFunction(current.data(), block, residuals);
    }
    bool hasDerivatives() const override { return static_cast<bool>(jacobianFunction); }
    void getBlockDerivatives(std::int64_t block, T* jacobian, const T*, T) override
    {
        ++derivativeCalls;
        jacobianFunction(current.data(), block, jacobian);
    }

    int numParameters;
    std::int64_t blocks;
    Residuals residualFunction;
    Jacobian jacobianFunction;
    std::vector<T> current;
    mutable int blockEvaluations = 0;
    int derivativeCalls = 0;
};

// Rosenbrock's function as two residuals, 10 (x1 - x0^2) and 1 - x0, with
// its minimum 0 at (1, 1).
template <typename T>
FunctionCost<T> rosenbrockResiduals(bool withDerivatives)
{
    auto residuals = [](const T* p, T* r) {
        r[0] = 10 * (p[1] - p[0] * p[0]);
        r[1] = 1 - p[0];
    };
    typename FunctionCost<T>::Jacobian jacobian;
    if (withDerivatives)
        jacobian = [](const T* p, T* j) {
            j[0] = -20 * p[0];
            j[1] = -1;
            j[2] = 10;
            j[3] = 0;
        };
    return FunctionCost<T>(2, residuals, jacobian);
}

// Rosenbrock's function as two squared residuals, 100 (x1 - x0^2)^2 and
// (1 - x0)^2: their L1 cost is the function itself, smooth at the minimum
// (1, 1), where the L1 norm of the plain residuals has a kink.
template <typename T>
FunctionCost<T> rosenbrockSquaredResiduals(bool withDerivatives)
{
    auto residuals = [](const T* p, T* r) {
        const T a = p[1] - p[0] * p[0];
        const T b = 1 - p[0];
        r[0] = 100 * a * a;
        r[1] = b * b;
    };
    typename FunctionCost<T>::Jacobian jacobian;
    if (withDerivatives)
        jacobian = [](const T* p, T* j) {
            const T a = p[1] - p[0] * p[0];
            j[0] = -400 * p[0] * a;
            j[1] = -2 * (1 - p[0]);
            j[2] = 200 * a;
            j[3] = 0;
        };
    return FunctionCost<T>(2, residuals, jacobian);
}

// Rosenbrock's function as one residual, 100 (x1 - x0^2)^2 + (1 - x0)^2.
template <typename T>
FunctionCost<T> rosenbrockValue()
{
    return FunctionCost<T>(2, [](const T* p, T* r) {
        const T a = p[1] - p[0] * p[0];
        const T b = 1 - p[0];
        r[0] = 100 * a * a + b * b;
    });
}

template <typename T>
struct RecordingCallback : NonlinearCallback<T> {
    struct Call {
        int iteration;
        T cost;
        std::vector<T> parameters;
    };

    explicit RecordingCallback(int numParameters)
        : numParameters(numParameters)
    {
    }

    void onIteration(int iteration, T cost, const T* parameters) override
    {
        calls.push_back({iteration, cost, std::vector<T>(parameters, parameters + numParameters)});
    }

    int numParameters;
    std::vector<Call> calls;
};

} // namespace KELMIRO::minimizer::testing
