/*
 * Connects cost functions to Eigen's Levenberg-Marquardt solver and runs it to completion. The
 * solver asks a functor for residuals and, through df, for the Jacobian, either whole or one row
 * at a time; one functor estimates it by forward differences, the other collects the cost
 * function's own derivatives block by block. The cost function holds the current parameters as
 * state, so they are set again before residuals or derivatives are read. Scratch buffers are
 * functor members that later calls reuse.
 */
#include "minimizer/LevenbergMarquardtCostFunctor.h"

#include "minimizer/detail/ResidualNorm.h"

#include <unsupported/Eigen/NonLinearOptimization>

#include <algorithm>
#include <cmath>
#include <limits>

namespace KELMIRO::minimizer {

namespace {

// The derivative calls of a cost function with one residual per block, each
// block's row scattered into the column-major Jacobian. For the usual few
// parameters the column count is a template argument, so that the copy is
// unrolled instead of costing as much as the call itself.
template <int Columns, typename T>
void gatherRowBlocks(NonlinearCostFunction<T>& costFunction,
                     const T* x,
                     T step,
                     Eigen::Index columns,
                     T* block,
                     Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>& jacobian)
{
    // A Columns of 0 selects the run-time count; otherwise the loop bound is a compile-time
    // constant.
    const Eigen::Index count = Columns > 0 ? Columns : columns;
    const Eigen::Index rows = jacobian.rows();
    T* row = jacobian.data();
    // row points at element b of the first column, and stepping by the number of rows reaches the
    // same row in the next column. With 4 rows and 3 columns, block 1 lands at offsets 1, 5 and 9.
    for (Eigen::Index b = 0; b < rows; ++b, ++row) {
        costFunction.getBlockDerivatives(b, block, x, step);
        T* target = row;
        for (Eigen::Index j = 0; j < count; ++j, target += rows)
            *target = block[j];
    }
}

// Picks the fixed-size version for 1 to 8 columns. A call with an explicit number can only mean
// the template above, because a number cannot stand for the type T; a call without one can only
// mean this overload, because Columns cannot be deduced.
template <typename T>
void gatherRowBlocks(NonlinearCostFunction<T>& costFunction,
                     const T* x,
                     T step,
                     Eigen::Index columns,
                     T* block,
                     Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>& jacobian)
{
    switch (columns) {
    case 1: return gatherRowBlocks<1>(costFunction, x, step, columns, block, jacobian);
    case 2: return gatherRowBlocks<2>(costFunction, x, step, columns, block, jacobian);
    case 3: return gatherRowBlocks<3>(costFunction, x, step, columns, block, jacobian);
    case 4: return gatherRowBlocks<4>(costFunction, x, step, columns, block, jacobian);
    case 5: return gatherRowBlocks<5>(costFunction, x, step, columns, block, jacobian);
    case 6: return gatherRowBlocks<6>(costFunction, x, step, columns, block, jacobian);
    case 7: return gatherRowBlocks<7>(costFunction, x, step, columns, block, jacobian);
    case 8: return gatherRowBlocks<8>(costFunction, x, step, columns, block, jacobian);
    default: return gatherRowBlocks<0>(costFunction, x, step, columns, block, jacobian);
    }
}

} // namespace

template <typename T, typename Norm>
LevenbergMarquardtCostFunctorBase<T, Norm>::LevenbergMarquardtCostFunctorBase(NonlinearCostFunction<T>* costFunction,
                                                                              int numParameters,
                                                                              int residualsPerBlock,
                                                                              NonlinearCallback<T>* callback)
    : costFunction(costFunction)
    , numParameters(numParameters)
    , residualsPerBlock(residualsPerBlock)
    , callback(callback)
{
}

// Needs a callback. The cost is computed from the residuals as the cost function returns them,
// without transformResiduals. The cost function is left set to x, and the counter advances only
// after the callback has returned.
template <typename T, typename Norm>
void LevenbergMarquardtCostFunctorBase<T, Norm>::reportCost(const VectorType& x)
{
    const Index count = values();
    reportResiduals.resize(static_cast<std::size_t>(count));
    costFunction->setParameters(x.data());
    costFunction->getAllResiduals(reportResiduals.data(), residualsPerBlock);
    const T cost = detail::residualNorm<Norm>(reportResiduals.data(), count);
    callback->onIteration(static_cast<int>(iterationCounter), cost, x.data());
    ++iterationCounter;
}

// The square root balances truncation against rounding error in a forward difference. With epsfcn
// at 0 the machine epsilon takes over, giving a relative step of about 3.5e-4 for float and 1.5e-8
// for double.
template <typename T, typename Norm>
T LevenbergMarquardtCostFunctorWithNumericalDiff<T, Norm>::relativeStep() const
{
    return std::sqrt(std::max(epsfcn, std::numeric_limits<T>::epsilon()));
}

// Forward differences in the form of Eigen's NumericalDiff, so that a run
// through this functor and one through NumericalDiff take the same steps.
template <typename T, typename Norm>
int LevenbergMarquardtCostFunctorWithNumericalDiff<T, Norm>::df(const VectorType& x, JacobianType& jacobian)
{
    this->reportIteration(x);
    const Index rows = jacobian.rows();
    baseResiduals.resize(rows);
    shifted = x;
    (*this)(shifted, baseResiduals);

    // Steps are relative to each parameter: with eta = 3.5e-4, a parameter of 2 moves by 7e-4. A
    // parameter of exactly 0 would give a zero step and a division by zero, so it moves by eta
    // itself.
    const T eta = relativeStep();
    for (Index j = 0; j < this->numParameters; ++j) {
        const T original = shifted[j];
        T h = eta * std::abs(original);
        if (h == 0)
            h = eta;
        shifted[j] = original + h;
        this->costFunction->setParameters(shifted.data());
        // The shifted residuals are written straight into the Jacobian column, which is contiguous
        // in column-major storage, and are then turned into difference quotients in place.
        T* column = jacobian.col(j).data();
        this->costFunction->getAllResiduals(column, this->residualsPerBlock);
        this->transformResiduals(column, rows);
        jacobian.col(j) = (jacobian.col(j) - baseResiduals) / h;
        // Restored from the saved value; subtracting h again could leave a rounding error behind
        // in the later columns.
        shifted[j] = original;
    }
    // One base evaluation plus one per parameter. Eigen's solver adds a positive return value from
    // this overload to nfev, so these evaluations count towards maxfev.
    return this->numParameters + 1;
}

template <typename T, typename Norm>
int LevenbergMarquardtCostFunctorWithNumericalDiff<T, Norm>::df(const VectorType& x,
                                                                VectorType& jacobianRow,
                                                                Index rowNumber)
{
    // Eigen's storage-saving variant numbers the Jacobian rows from 2, so this reports once per
    // Jacobian instead of once per row.
    if (rowNumber == 2)
        this->reportIteration(x);
    const Index row = rowNumber - 2;
    // With 3 residuals per block, rowNumber 9 is row 7, which is residual 1 of block 2.
    const Index block = row / this->residualsPerBlock;
    const Index within = row % this->residualsPerBlock;
    this->blockResiduals.resize(static_cast<std::size_t>(this->residualsPerBlock));
    T* residuals = this->blockResiduals.data();

    shifted = x;
    this->costFunction->setParameters(shifted.data());
    this->costFunction->getBlockResiduals(block, residuals);
    this->transformResiduals(residuals, this->residualsPerBlock);
    // Saved by value, because the loop below overwrites the same buffer. The whole block is
    // evaluated each time, though only this one residual is used.
    const T base = residuals[within];

    const T eta = relativeStep();
    jacobianRow.resize(this->numParameters);
    for (Index j = 0; j < this->numParameters; ++j) {
        const T original = shifted[j];
        T h = eta * std::abs(original);
        if (h == 0)
            h = eta;
        shifted[j] = original + h;
        this->costFunction->setParameters(shifted.data());
        this->costFunction->getBlockResiduals(block, residuals);
        // The same transform as for the base value, so that the quotient is the derivative of the
        // residual the solver sees.
        this->transformResiduals(residuals, this->residualsPerBlock);
        jacobianRow[j] = (residuals[within] - base) / h;
        shifted[j] = original;
    }
    return this->numParameters + 1;
}

template <typename T, typename Norm>
LevenbergMarquardtCostFunctorWithDerivatives<T, Norm>::LevenbergMarquardtCostFunctorWithDerivatives(
    NonlinearCostFunction<T>* costFunction, int numParameters, int residualsPerBlock, NonlinearCallback<T>* callback)
    : Base(costFunction, numParameters, residualsPerBlock, callback)
{
}

template <typename T, typename Norm>
int LevenbergMarquardtCostFunctorWithDerivatives<T, Norm>::df(const VectorType& x, JacobianType& jacobian)
{
    this->reportIteration(x);
    // Needed although x is also passed along below: a cost function may work from its stored
    // parameters and ignore the argument.
    this->costFunction->setParameters(x.data());
    // A single block has the layout of the whole column-major Jacobian and
    // is written in place.
    if (jacobian.rows() == this->residualsPerBlock)
        this->costFunction->getBlockDerivatives(0, jacobian.data(), x.data(), step);
    else
        gatherBlocks(x, jacobian);
    // The same count as for forward differences, so a Jacobian uses up as much of maxfev here as
    // it does there.
    return this->numParameters + 1;
}

// Out of line, so that the single-block path above stays a few
// instructions long.
template <typename T, typename Norm>
void LevenbergMarquardtCostFunctorWithDerivatives<T, Norm>::gatherBlocks(const VectorType& x, JacobianType& jacobian)
{
    const Index perBlock = this->residualsPerBlock;
    const Index columns = this->numParameters;
    const Index rows = jacobian.rows();
    NonlinearCostFunction<T>& costFunction = *this->costFunction;
    // Holds one block's derivatives in column-major order, with perBlock rows and one column per
    // parameter.
    blockJacobian.resize(static_cast<std::size_t>(perBlock) * static_cast<std::size_t>(columns));
    T* const source = blockJacobian.data();
    if (perBlock == 1) {
        gatherRowBlocks(costFunction, x.data(), step, columns, source, jacobian);
        return;
    }
    // The number of rows has to be a multiple of perBlock; a remainder would be left unwritten.
    const Index blocks = rows / perBlock;
    T* const target = jacobian.data();
    for (Index b = 0; b < blocks; ++b) {
        costFunction.getBlockDerivatives(b, source, x.data(), step);
        T* const firstRow = target + b * perBlock;
        // Each column of the block is a contiguous run, copied to the matching column of the full
        // Jacobian. With 2 residuals per block and 6 rows, column 1 of block 1 goes from source
        // offsets 2 and 3 to target offsets 8 and 9.
        for (Index j = 0; j < columns; ++j)
            std::copy(source + j * perBlock, source + (j + 1) * perBlock, firstRow + j * rows);
    }
}

template <typename T, typename Norm>
int LevenbergMarquardtCostFunctorWithDerivatives<T, Norm>::df(const VectorType& x,
                                                              VectorType& jacobianRow,
                                                              Index rowNumber)
{
    if (rowNumber == 2)
        this->reportIteration(x);
    const Index row = rowNumber - 2;
    const int perBlock = this->residualsPerBlock;
    this->costFunction->setParameters(x.data());
    blockJacobian.resize(static_cast<std::size_t>(perBlock) * static_cast<std::size_t>(this->numParameters));
    // The whole block is computed for each row asked for, so a block of 3 residuals is evaluated
    // three times per Jacobian.
    this->costFunction->getBlockDerivatives(row / perBlock, blockJacobian.data(), x.data(), step);
    const Index within = row % perBlock;
    jacobianRow.resize(this->numParameters);
    // Walks along one row of the column-major block: with 3 residuals per block and within = 1, it
    // reads offsets 1, 4 and 7.
    for (Index j = 0; j < this->numParameters; ++j)
        jacobianRow[j] = blockJacobian[static_cast<std::size_t>(j * perBlock + within)];
    return this->numParameters + 1;
}

// x is the starting point on entry and the solution on return. The result is the solver's
// evaluation count, or -1 when it rejects its input, for example when there are fewer residuals
// than parameters or a tolerance is negative.
template <typename Functor>
Eigen::Index runLevenbergMarquardt(Functor& functor,
                                   typename Functor::VectorType& x,
                                   const LevenbergMarquardtSettings<typename Functor::Scalar>& settings)
{
    Eigen::LevenbergMarquardt<Functor, typename Functor::Scalar> solver(functor);
    solver.parameters.factor = settings.factor;
    solver.parameters.maxfev = settings.maxfev;
    solver.parameters.ftol = settings.ftol;
    solver.parameters.xtol = settings.xtol;
    solver.parameters.gtol = settings.gtol;
    solver.parameters.epsfcn = settings.epsfcn;
    // The solver then derives the variable scaling itself from the column norms of the Jacobian,
    // so no scaling vector has to be supplied.
    solver.useExternalScaling = false;

    // The solver checks its input before it evaluates anything.
    if (solver.minimizeInit(x) == Eigen::LevenbergMarquardtSpace::ImproperInputParameters)
        return -1;
    // Any status other than Running ends the loop, convergence and an exhausted maxfev alike, and
    // the return value does not tell them apart.
    while (solver.minimizeOneStep(x) == Eigen::LevenbergMarquardtSpace::Running) {
    }
    return solver.nfev;
}

// The member definitions live in this source file, so only the combinations listed here are
// available to other translation units. The functor with derivatives exists for the L2 norm only,
// the numerical one for L1 as well.
template class LevenbergMarquardtCostFunctorBase<float, NormL<1>>;
template class LevenbergMarquardtCostFunctorBase<float, NormL<2>>;
template class LevenbergMarquardtCostFunctorBase<double, NormL<1>>;
template class LevenbergMarquardtCostFunctorBase<double, NormL<2>>;
template class LevenbergMarquardtCostFunctorWithNumericalDiff<float, NormL<1>>;
template class LevenbergMarquardtCostFunctorWithNumericalDiff<float, NormL<2>>;
template class LevenbergMarquardtCostFunctorWithNumericalDiff<double, NormL<1>>;
template class LevenbergMarquardtCostFunctorWithNumericalDiff<double, NormL<2>>;
template class LevenbergMarquardtCostFunctorWithDerivatives<float, NormL<2>>;
template class LevenbergMarquardtCostFunctorWithDerivatives<double, NormL<2>>;

template Eigen::Index runLevenbergMarquardt(LevenbergMarquardtCostFunctorWithNumericalDiff<float, NormL<1>>&,
                                            Eigen::VectorXf&,
                                            const LevenbergMarquardtSettings<float>&);
template Eigen::Index runLevenbergMarquardt(LevenbergMarquardtCostFunctorWithNumericalDiff<float, NormL<2>>&,
                                            Eigen::VectorXf&,
                                            const LevenbergMarquardtSettings<float>&);
template Eigen::Index runLevenbergMarquardt(LevenbergMarquardtCostFunctorWithNumericalDiff<double, NormL<1>>&,
                                            Eigen::VectorXd&,
                                            const LevenbergMarquardtSettings<double>&);
template Eigen::Index runLevenbergMarquardt(LevenbergMarquardtCostFunctorWithNumericalDiff<double, NormL<2>>&,
                                            Eigen::VectorXd&,
                                            const LevenbergMarquardtSettings<double>&);
template Eigen::Index runLevenbergMarquardt(LevenbergMarquardtCostFunctorWithDerivatives<float, NormL<2>>&,
                                            Eigen::VectorXf&,
                                            const LevenbergMarquardtSettings<float>&);
template Eigen::Index runLevenbergMarquardt(LevenbergMarquardtCostFunctorWithDerivatives<double, NormL<2>>&,
                                            Eigen::VectorXd&,
                                            const LevenbergMarquardtSettings<double>&);

} // namespace KELMIRO::minimizer
