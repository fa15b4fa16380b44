#pragma once

#include <cstdint>
#include <stdexcept>

namespace KELMIRO::minimizer {

// Which norm of the residuals a minimizer minimizes: NormL<1> the plain sum
// of absolute values, NormL<2> the Euclidean norm (not its square).
template <int N>
struct NormL {
};

// Per-iteration progress report of the nonlinear minimizers. What an
// iteration is depends on the minimizer; `parameters` is valid during the
// call only. Not deletable through this interface: minimizers never own it.
template <typename T>
class NonlinearCallback {
public:
    virtual void onIteration(int iteration, T cost, const T* parameters) = 0;

protected:
    ~NonlinearCallback() = default;
};

// A parameter vector mapped to residuals delivered in blocks of equal length.
// The block length is not stored here: the caller hands it to the minimizer,
// which passes it back to getAllResiduals. Block b occupies entries
// b * residualsPerBlock .. (b + 1) * residualsPerBlock - 1 of the full vector.
//
// Calling order: setParameters(x), then any number of residual and
// derivative calls for that x. A cost function therefore serves one
// minimizer run at a time.
template <typename T>
class NonlinearCostFunction {
public:
    virtual ~NonlinearCostFunction() = default;

    virtual bool isSingleBlock() const = 0;
    virtual void setParameters(const T* parameters) = 0;
    virtual std::int64_t getNumBlocks() const = 0;
    // Writes residualsPerBlock values of one block.
    virtual void getBlockResiduals(std::int64_t block, T* residuals) const = 0;
    // Writes residualsPerBlock * getNumBlocks() values, block 0 first.
    virtual void getAllResiduals(T* residuals, int residualsPerBlock) const = 0;

    virtual bool hasDerivatives() const { return false; }

    // The block Jacobian, column-major: d residual l / d parameter j at
    // j * residualsPerBlock + l. `parameters` is the vector set last; `step`
    // is the minimizer's finite-difference step for cost functions that
    // differentiate numerically themselves.
    virtual void getBlockDerivatives(std::int64_t block, T* jacobian, const T* parameters, T step)
    {
        throw std::runtime_error("Derivatives not implemented for this cost function");
    }

    // Optional shortcut of the trust-region minimizer, called right after
    // setParameters(parameters): the gradient of the L1 (norm 1) or Euclidean
    // (norm 2) cost. Returning false lets the minimizer assemble it from the
    // block derivatives.
    virtual bool computeGradient(int norm, T* gradient, const T* parameters, T step) { return false; }
};

// A cost function with a single block: every residual comes from evaluate().
template <typename T>
class SimpleNonlinearCostFunction : public NonlinearCostFunction<T> {
public:
    // Writes all residuals for the parameters set last.
    virtual void evaluate(T* residuals) const = 0;

    bool isSingleBlock() const override { return true; }
    std::int64_t getNumBlocks() const override { return 1; }
    void getBlockResiduals(std::int64_t, T* residuals) const override { evaluate(residuals); }
    void getAllResiduals(T* residuals, int) const override { evaluate(residuals); }
};

// A cost function with many blocks, evaluated block by block unless a
// subclass supplies a faster whole-vector getAllResiduals.
template <typename T>
class MultiBlockNonlinearCostFunction : public NonlinearCostFunction<T> {
public:
    bool isSingleBlock() const override { return false; }

    void getAllResiduals(T* residuals, int residualsPerBlock) const override
    {
        const std::int64_t blocks = this->getNumBlocks();
        for (std::int64_t i = 0; i < blocks; ++i)
            this->getBlockResiduals(i, residuals + i * residualsPerBlock);
    }
};

} // namespace KELMIRO::minimizer
