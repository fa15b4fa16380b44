#pragma once

#include <cstddef>

namespace KELMIRO::minimizer {

// A solver of a small dense linear system A·x ≈ b that its user fills one
// equation (a row of A with its right-hand side) at a time. Instances come
// from createLinearMinimizer.
template <class T>
class LinearMinimizer
{
public:
    virtual ~LinearMinimizer();

    // Forgets all equations; sizes and flags stay.
    virtual void reset() = 0;

    // Appends one equation of parameterCount coefficients.
    virtual void addEquation(const T* coefficients, T rhs) = 0;

    // Appends `count` equations, their coefficients one row after the
    // other: addEquation on each in turn, in one call.
    virtual void addEquations(const T* coefficients, const T* rhs, std::size_t count) = 0;

    // Writes the parameterCount solution values to x and returns the
    // conditioning estimate: the ratio of the largest to the smallest
    // singular value of A where computed, +infinity when there is no
    // solution (x is then zero), -1 where the kind does not estimate it.
    // The equations stay, so minimize may be called again.
    virtual T minimize(T* x) = 0;

    // The relative accuracy to expect of the solution.
    virtual T relativePrecision() const = 0;

protected:
    LinearMinimizer() = default;
    LinearMinimizer(const LinearMinimizer&) = default;
    LinearMinimizer& operator=(const LinearMinimizer&) = default;
};

extern template class LinearMinimizer<float>;

} // namespace KELMIRO::minimizer
