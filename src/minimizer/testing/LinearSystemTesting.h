/*
 * Draws reproducible systems A·x ≈ b from a seed, feeds them row by row to a float minimizer and
 * solves the same data again in double. makeLinearSystem gives the data, addEquations passes it to
 * the minimizer under test, and referenceSolution and conditionNumber supply the values for
 * judging the result.
 */
#pragma once

// Random linear systems and reference solutions for the tests of the linear
// minimizers.

#include "minimizer/LinearMinimizer.h"

#include <Eigen/Core>
#include <Eigen/SVD>

#include <random>

namespace KELMIRO::minimizer::testing {

using RowMatrixF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

struct LinearSystem
{
    // Row-major, so that a row's data() points at contiguous coefficients; addEquations relies on
    // this.
    RowMatrixF a;
    Eigen::VectorXf b;
};

// b = A·xTrue plus a little noise, entries of A uniform in [-1, 1].
inline LinearSystem makeLinearSystem(int rows, int columns, const Eigen::VectorXf& xTrue, unsigned seed,
                                     float noise = 0.01f)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    LinearSystem system{RowMatrixF(rows, columns), Eigen::VectorXf(rows)};
    // A is drawn in full before the noise, so for one seed and size the matrix is the same
    // whatever the noise level.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            system.a(i, j) = uniform(generator);
    system.b = system.a * xTrue;
    for (int i = 0; i < rows; ++i)
        system.b(i) += noise * uniform(generator);
    return system;
}

inline Eigen::VectorXf randomVector(int size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    Eigen::VectorXf v(size);
    for (int i = 0; i < size; ++i)
        v(i) = uniform(generator);
    return v;
}

inline void addEquations(LinearMinimizer<float>& minimizer, const LinearSystem& system)
{
    for (Eigen::Index i = 0; i < system.a.rows(); ++i)
        minimizer.addEquation(system.a.row(i).data(), system.b(i));
}

// Eigen's least-squares solution in double precision.
inline Eigen::VectorXd referenceSolution(const LinearSystem& system)
{
    const Eigen::MatrixXd a = system.a.cast<double>();
    return a.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(system.b.cast<double>());
}

// σmax / σmin of A.
inline double conditionNumber(const LinearSystem& system)
{
    // Without U and V only the singular values are computed. Eigen sorts them in decreasing order,
    // so the first is σmax and the last σmin.
    const Eigen::MatrixXd a = system.a.cast<double>();
    const Eigen::VectorXd sigma = a.jacobiSvd().singularValues();
    return sigma(0) / sigma(sigma.size() - 1);
}

} // namespace KELMIRO::minimizer::testing
