/*
 * Checks the minimizer and its functors at three levels: the residuals, steps and Jacobians a
 * functor gives the solver, the settings derived from the arguments, and whole runs. Small
 * analytic problems with known minima stand behind the run tests, in float and double and under
 * both norms. The strictest test runs Eigen's solver on a plain functor for the same problem and
 * demands identical parameters and evaluation counts. The remaining tests cover callback
 * numbering, the optional outputs, refused input and exceptions thrown by the cost function.
 */
#include "minimizer/LevenbergMarquardtMinimizer.h"
#include "minimizer/testing/NonlinearTesting.h"

#include <gtest/gtest.h>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO::minimizer;
using KELMIRO::minimizer::testing::BlockFunctionCost;
using KELMIRO::minimizer::testing::FunctionCost;
using KELMIRO::minimizer::testing::RecordingCallback;
using KELMIRO::minimizer::testing::rosenbrockSquaredResiduals;
using KELMIRO::minimizer::testing::rosenbrockResiduals;

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;
template <typename T>
using Jacobian = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

// Squaring what the solver sees, 2 and 3, gives 4 + 9 = 13, which is the L1 cost |-4| + |9| of the
// raw residuals. Both roots are exact, so the comparisons need no tolerance.
TEST(LevenbergMarquardtMinimizer, FeedsTheSquareRootsOfAbsoluteResidualsUnderL1)
{
    FunctionCost<double> cost(1, [](const double*, double* r) {
        r[0] = -4;
        r[1] = 9;
    });
    LevenbergMarquardtCostFunctorWithNumericalDiff<double, NormL<1>> functor(&cost, 1, 2, nullptr);
    Vector<double> x(1), residuals(2);
    x << 0;
    EXPECT_EQ(functor.values(), 2);
    EXPECT_EQ(functor(x, residuals), 0);
    EXPECT_EQ(residuals, (Vector<double>(2) << 2, 3).finished());

    NonlinearMinimizerLevenbergMarquardt<double, NormL<1>> minimizer(&cost, 1, 2, nullptr);
    EXPECT_EQ(minimizer.computeCost(x.data(), nullptr), 13) << "the raw residuals, not the transformed ones";
}

TEST(LevenbergMarquardtMinimizer, MapsItsArgumentsOntoTheSolverSettings)
{
    // No residual is computed in this test; the cost function only has to offer as many residuals
    // as parameters so that the constructor accepts it.
    FunctionCost<float> cost(4, [](const float* p, float* r) { std::copy(p, p + 4, r); });
    const float epsilon = std::numeric_limits<float>::epsilon();
    NonlinearMinimizerLevenbergMarquardt<float, NormL<2>> minimizer(&cost, 4, 4, nullptr);

    auto settings = minimizer.solverSettings(0, 10);
    EXPECT_EQ(settings.factor, 100);
    EXPECT_EQ(settings.maxfev, 50) << "10 iterations of 4 parameters";
    EXPECT_EQ(settings.ftol, epsilon) << "tolerance 0 is raised to epsilon";
    // This is the square root of float epsilon, about 1.19e-7, the default when no parameter
    // tolerance is set.
    EXPECT_FLOAT_EQ(settings.xtol, 3.4526698e-4f);
    EXPECT_EQ(settings.gtol, 0);
    EXPECT_EQ(settings.epsfcn, 0);
    EXPECT_EQ(minimizer.solverSettings(1e-3f, 10).ftol, 1e-3f);

    minimizer.setParameterTolerance(1e-3f);
    settings = minimizer.solverSettings(0, 10);
    EXPECT_EQ(settings.xtol, 1e-3f);
    EXPECT_EQ(settings.gtol, 1e-3f) << "a parameter tolerance sets the gradient tolerance too";
    // An explicit zero has to override the 1e-3 inherited from the parameter tolerance, which a
    // test for a nonzero value would miss.
    minimizer.setGradientTolerance(0.0f);
    EXPECT_EQ(minimizer.solverSettings(0, 10).gtol, 0);

    // 1e-9 lies below float epsilon, about 1.19e-7, so the clamp takes effect.
    minimizer.setParameterTolerance(1e-9f);
    EXPECT_EQ(minimizer.solverSettings(0, 10).xtol, epsilon) << "raised to epsilon";
    minimizer.setParameterTolerance(std::nullopt);
    minimizer.setGradientTolerance(std::nullopt);
    settings = minimizer.solverSettings(0, 10);
    EXPECT_FLOAT_EQ(settings.xtol, std::sqrt(epsilon)) << "overrides cleared";
    EXPECT_EQ(settings.gtol, 0);
}

TEST(LevenbergMarquardtMinimizer, DifferencesWithTheSquareOfTheStepAsRelativeVariance)
{
    // Returns how far the parameter moved in the last evaluation of a Jacobian. With a single
    // parameter that evaluation is the shifted one, so the distance is the absolute difference
    // step. The type of step selects the precision.
    auto perturbation = [](auto step, auto start, bool setStep) {
        using T = decltype(step);
        FunctionCost<T> cost(1, [](const T* p, T* r) { r[0] = p[0]; });
        LevenbergMarquardtCostFunctorWithNumericalDiff<T, NormL<2>> functor(&cost, 1, 1, nullptr);
        // Skipping the call leaves the functor's initial epsfcn of 0 in place, which the last case
        // below relies on.
        if (setStep)
            functor.setStepSize(step);
        Vector<T> x(1);
        x << start;
        Jacobian<T> jacobian(1, 1);
        EXPECT_EQ(functor.df(x, jacobian), 2) << "numParameters + 1";
        EXPECT_NEAR(jacobian(0, 0), 1, 1e-3);
        return cost.history.back()[0] - start;
    };
    // The squared step 1e-10 loses against float epsilon, so the relative step is sqrt(1.19e-7),
    // about 3.45e-4. The tolerance allows for the rounding of 1 + step in float.
    EXPECT_NEAR(perturbation(1e-5f, 1.0f, true), 3.4527e-4f, 1e-7f) << "float: 1e-10 is below epsilon";
    // In double the squared step 1e-10 is far above epsilon, so the relative step stays 1e-5 and a
    // parameter of 2 moves by 2e-5.
    EXPECT_NEAR(perturbation(1e-5, 2.0, true), 2e-5, 1e-12) << "double: relative step 1e-5";
    // A step proportional to the parameter would be zero here and the difference quotient would
    // divide by zero, so the relative step is used as an absolute one.
    EXPECT_EQ(perturbation(1e-5, 0.0, true), 1e-5) << "a zero parameter moves by the step itself";
    EXPECT_NEAR(perturbation(0.0, 1.0, false), std::sqrt(std::numeric_limits<double>::epsilon()), 1e-15)
        << "default: sqrt(epsilon)";
}

// Block Jacobians are column-major per block; the functor copies them into
// the rows of the full Jacobian, and the row-by-row variant reads the same.
TEST(LevenbergMarquardtMinimizer, AssemblesBlockDerivativesAndAgreesWithDifferences)
{
    // The block number enters both residuals, and the derivative by p[0] of the first one equals
    // it, so a block copied to the wrong rows shows up in the values.
    auto residuals = [](const double* p, std::int64_t b, double* r) {
        const double t = static_cast<double>(b);
        r[0] = p[0] * t + p[1] * p[1] - p[2];
        r[1] = std::sin(p[0]) * p[2] + t;
    };
    // The six values come in pairs, one pair per parameter: both residuals by p[0], then by p[1],
    // then by p[2]. The -1 at index 4 is therefore the first residual by p[2].
    auto jacobian = [](const double* p, std::int64_t b, double* j) {
        const double t = static_cast<double>(b);
        const double values[6] = {t, std::cos(p[0]) * p[2], 2 * p[1], 0, -1, std::sin(p[0])};
        std::copy(values, values + 6, j);
    };
    BlockFunctionCost<double> analytic(3, 4, residuals, jacobian);
    BlockFunctionCost<double> numeric(3, 4, residuals);
    LevenbergMarquardtCostFunctorWithDerivatives<double, NormL<2>> withDerivatives(&analytic, 3, 2, nullptr);
    LevenbergMarquardtCostFunctorWithNumericalDiff<double, NormL<2>> withDifferences(&numeric, 3, 2, nullptr);
    // The derivative function above takes no step, so even one as coarse as 0.25 must leave the
    // exact entries unchanged.
    withDerivatives.setStepSize(0.25);

    Vector<double> x(3);
    x << 0.3, -0.7, 1.1;
    // Four blocks of two residuals make 8 rows. Residual i of block b belongs in row 2 * b + i.
    Jacobian<double> exact(8, 3), approximate(8, 3);
    EXPECT_EQ(withDerivatives.df(x, exact), 4);
    EXPECT_EQ(withDifferences.df(x, approximate), 4);
    EXPECT_EQ(exact(4, 0), 2) << "d r0 / d p0 of block 2 lies in row 4";
    EXPECT_EQ(exact(7, 2), std::sin(0.3)) << "d r1 / d p2 of block 3 lies in row 7";
    // The analytic entries are compared with forward differences, which carry a truncation error,
    // hence the loose tolerance.
    EXPECT_TRUE(exact.isApprox(approximate, 1e-6)) << exact << "\n\n" << approximate;

    Vector<double> row(3);
    // The solver's row numbers start at 2, so matrix row i is requested as i + 2.
    for (Eigen::Index i = 0; i < 8; ++i) {
        withDerivatives.df(x, row, i + 2);
        EXPECT_TRUE(row.transpose().isApprox(exact.row(i))) << "row " << i;
        withDifferences.df(x, row, i + 2);
        EXPECT_TRUE(row.transpose().isApprox(approximate.row(i), 1e-9)) << "row " << i;
    }
}

// One residual per block is the shape of the per-sample fits; each block
// becomes one row of the Jacobian, for any parameter count.
TEST(LevenbergMarquardtMinimizer, PlacesOneResidualBlocksInRows)
{
    // The counts run from a single column to 11, nearly as many as the 13 rows, so that copying
    // does not depend on one particular width.
    for (int parameters : {1, 6, 11}) {
        auto residuals = [parameters](const float* p, std::int64_t b, float* r) {
            r[0] = 0;
            for (int j = 0; j < parameters; ++j)
                r[0] += static_cast<float>((b + 1) * (j + 1)) * p[j];
        };
        // The model is linear, so these derivatives hold at any x. The largest is 13 * 11 = 143,
        // and such small integers are exact in float, which permits the exact comparison below.
        auto jacobian = [parameters](const float*, std::int64_t b, float* j) {
            for (int k = 0; k < parameters; ++k)
                j[k] = static_cast<float>((b + 1) * (k + 1));
        };
        BlockFunctionCost<float> cost(parameters, 13, residuals, jacobian);
        LevenbergMarquardtCostFunctorWithDerivatives<float, NormL<2>> functor(&cost, parameters, 1, nullptr);
        Vector<float> x = Vector<float>::Ones(parameters);
        Jacobian<float> result(13, parameters);
        functor.df(x, result);
        for (Eigen::Index b = 0; b < 13; ++b)
            for (Eigen::Index j = 0; j < parameters; ++j)
                ASSERT_EQ(result(b, j), static_cast<float>((b + 1) * (j + 1))) << parameters << " parameters";
        // One full Jacobian has to ask for the derivatives of each of the 13 blocks exactly once.
        EXPECT_EQ(cost.derivativeCalls, 13);
    }
}

// The fixture is empty and exists only to run the same test bodies for float and double.
template <typename T>
class LevenbergMarquardtRosenbrock : public ::testing::Test {
};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(LevenbergMarquardtRosenbrock, FloatTypes);

TYPED_TEST(LevenbergMarquardtRosenbrock, ReachesTheMinimumWithDifferencesAndWithDerivatives)
{
    using T = TypeParam;
    // The bound follows the precision: the requested tolerance of 1e-12 is raised to epsilon for
    // float but is used as given for double.
    const T close = std::is_same_v<T, float> ? T(1e-3) : T(1e-8);
    for (bool derivatives : {false, true}) {
        auto cost = rosenbrockResiduals<T>(derivatives);
        NonlinearMinimizerLevenbergMarquardt<T, NormL<2>> minimizer(&cost, 2, 2, nullptr);
        T parameters[2] = {T(-1.2), T(1)};
        T finalCost = -1;
        T finalResiduals[2];
        const int evaluations = minimizer.minimize(parameters, &finalCost, finalResiduals, T(1e-12), 100);
        EXPECT_NEAR(parameters[0], 1, close) << derivatives;
        EXPECT_NEAR(parameters[1], 1, close) << derivatives;
        EXPECT_LT(finalCost, close);
        // Exact equality holds only if the residuals were evaluated at the very parameters handed
        // back, not at an earlier trial point.
        EXPECT_EQ(finalResiduals[1], 1 - parameters[0]);
        EXPECT_GT(evaluations, 3);
        // The budget is 100 * 3 = 300 evaluations, but the solver checks it only after a trial
        // step. From 299 it can still take a Jacobian for 3 and a trial for 1, ending at 303.
        EXPECT_LE(evaluations, 100 * 3 + 3);
        // Derivatives must be used when the cost function has them and never be asked for when it
        // does not.
        EXPECT_EQ(cost.derivativeCalls > 0, derivatives);
    }
}

TYPED_TEST(LevenbergMarquardtRosenbrock, ReachesTheMinimumUnderL1)
{
    using T = TypeParam;
    // The cost function offers derivatives here so that the last check can show they are left
    // alone.
    auto cost = rosenbrockSquaredResiduals<T>(true);
    NonlinearMinimizerLevenbergMarquardt<T, NormL<1>> minimizer(&cost, 2, 2, nullptr);
    T parameters[2] = {T(-1.2), T(1)};
    T finalCost = -1;
    minimizer.minimize(parameters, &finalCost, nullptr, T(1e-12), 200);
    const T close = std::is_same_v<T, float> ? T(1e-2) : T(1e-5);
    EXPECT_NEAR(parameters[0], 1, close);
    // Along the valley p1 = p0^2, an error e in p0 near 1 becomes about 2e in p1, hence the
    // doubled bound.
    EXPECT_NEAR(parameters[1], 1, 2 * close);
    EXPECT_LT(finalCost, close);
    EXPECT_EQ(cost.derivativeCalls, 0) << "the L1 form always differentiates numerically";
}

// Single precision with forward differences, the form the lobe fits use, in
// valleys far narrower than the Rosenbrock case above: the curved valley
// r0 = 1000 (p1 - p0^2), and an exponential lobe whose width w is moved as
// 0.1 / w, started at the narrow end with an amplitude 15 times too strong
// (the minimum is the exact curve the data come from).
TEST(LevenbergMarquardtMinimizer, FollowsNarrowValleysInSinglePrecision)
{
    // At the start (-1.2, 1) the residuals are 1000 * (1 - 1.44) = -440 and 2.2, so the first one
    // dominates and forces the path to follow the curve.
    FunctionCost<float> valley(2, [](const float* p, float* r) {
        r[0] = 1000 * (p[1] - p[0] * p[0]);
        r[1] = 1 - p[0];
    });
    NonlinearMinimizerLevenbergMarquardt<float, NormL<2>> valleyMinimizer(&valley, 2, 2, nullptr);
    float start[2] = {-1.2f, 1.0f};
    float finalCost = -1;
    valleyMinimizer.minimize(start, &finalCost, nullptr, 1e-12f, 5000);
    EXPECT_NEAR(start[0], 1.0f, 1e-3f);
    EXPECT_NEAR(start[1], 1.0f, 2e-3f);
    EXPECT_LT(finalCost, 1e-3f);

    constexpr int samples = 20;
    // With p[1] = 0.1 / w the exponent -t * p[1] / 0.1 is simply -t / w. The subtracted curve has
    // amplitude 2 and width 0.12, so the residuals vanish at p = (2, 0.1 / 0.12).
    FunctionCost<float> lobe(2, [](const float* p, float* r) {
        for (int i = 0; i < samples; ++i) {
            const float t = 0.02f * static_cast<float>(i);
            r[i] = p[0] * std::exp(-t * p[1] / 0.1f) - 2.0f * std::exp(-t / 0.12f);
        }
    });
    NonlinearMinimizerLevenbergMarquardt<float, NormL<2>> lobeMinimizer(&lobe, 2, samples, nullptr);
    // Amplitude 30 is 15 times the true 2, and a width of 0.009 makes the second parameter about
    // 11.1, against about 0.83 at the minimum.
    float narrow[2] = {30.0f, 0.1f / 0.009f};
    lobeMinimizer.minimize(narrow, &finalCost, nullptr, 1e-12f, 5000);
    EXPECT_NEAR(narrow[0], 2.0f, 1e-4f);
    // The parameter is turned back into a width before it is compared.
    EXPECT_NEAR(0.1f / narrow[1], 0.12f, 1e-5f);
    EXPECT_LT(finalCost, 1e-5f);
}

// A plain Eigen functor over the whole residual vector, for running Eigen's
// solver directly on the problem a cost function describes.
struct PlainFunctor {
    using Scalar = double;
    // Eigen's NumericalDiff wrapper reads these sizes and the type names below from the functor it
    // wraps, so they have to keep these names.
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;

    int inputs() const { return parameters; }
    int values() const { return residualCount; }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const
    {
        residuals(x.data(), r.data());
        // This repeats the adapter's L1 transformation, the square root of the absolute value, so
        // that both solvers see the same numbers.
        if (l1)
            r = r.cwiseAbs().cwiseSqrt();
        return 0;
    }
    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& j) const
    {
        // The matrix is column-major, so the function has to write all residuals for the first
        // parameter, then all for the second.
        jacobian(x.data(), j.data());
        // Zero makes the solver count this call in njev. A positive value would be added to nfev
        // instead, as happens with the adapter's Jacobians.
        return 0;
    }

    // The tests fill these members by position in braces, so their order matters. The Jacobian
    // function may stay empty when NumericalDiff wraps the functor, because the wrapper's own df
    // takes over.
    int parameters;
    int residualCount;
    std::function<void(const double*, double*)> residuals;
    std::function<void(const double*, double*)> jacobian;
    bool l1 = false;
};

// Returns the evaluations as the minimizer counts them: an analytic
// Jacobian, which the solver counts apart, as numParameters + 1.
template <typename Functor>
Eigen::Index runEigenDirectly(Functor& functor, const LevenbergMarquardtSettings<double>& settings, Eigen::VectorXd& x)
{
    Eigen::LevenbergMarquardt<Functor, double> solver(functor);
    solver.parameters.factor = settings.factor;
    solver.parameters.maxfev = settings.maxfev;
    solver.parameters.ftol = settings.ftol;
    solver.parameters.xtol = settings.xtol;
    solver.parameters.gtol = settings.gtol;
    solver.parameters.epsfcn = settings.epsfcn;
    solver.minimize(x);
    // Under NumericalDiff njev stays 0, because its Jacobians already return their evaluations
    // into nfev. For an analytic Jacobian the direct run's budget is not charged, so the two runs
    // agree only while convergence, not maxfev, ends them.
    return solver.nfev + solver.njev * (x.size() + 1);
}

// The adapter adds no arithmetic of its own: each of its Jacobian paths
// takes bit for bit the steps that Eigen's solver takes on a plain functor
// for the same problem, with the same count of evaluations.
TEST(LevenbergMarquardtMinimizer, TakesTheStepsOfEigensSolverOnAPlainFunctor)
{
    const double tolerance = 1e-12;
    const int maxIterations = 100;
    // The start is taken by value because the direct run overwrites it; afterwards it holds the
    // direct result that the adapter's is compared with.
    auto expectSameRun = [&](auto& minimizer, Eigen::VectorXd start, auto& direct, const char* path) {
        Eigen::VectorXd adapted = start;
        const int evaluations = minimizer.minimize(adapted.data(), nullptr, nullptr, tolerance, maxIterations);
        const Eigen::Index directEvaluations =
            runEigenDirectly(direct, minimizer.solverSettings(tolerance, maxIterations), start);
        EXPECT_EQ(evaluations, directEvaluations) << path;
        EXPECT_EQ(adapted, start) << path;
    };
    const Eigen::Vector2d rosenbrockStart(-1.2, 1);

    auto rosenbrock = rosenbrockResiduals<double>(false);
    NonlinearMinimizerLevenbergMarquardt<double, NormL<2>> differences(&rosenbrock, 2, 2, nullptr);
    // The wrapper is left at its default epsfcn of 0 and the minimizer at its default step, so
    // both difference with sqrt(epsilon).
    Eigen::NumericalDiff<PlainFunctor> plainDifferences(PlainFunctor{2, 2, rosenbrock.residualFunction, {}});
    expectSameRun(differences, rosenbrockStart, plainDifferences, "forward differences");

    auto analytic = rosenbrockResiduals<double>(true);
    NonlinearMinimizerLevenbergMarquardt<double, NormL<2>> inPlace(&analytic, 2, 2, nullptr);
    PlainFunctor plainAnalytic{2, 2, analytic.residualFunction, analytic.jacobianFunction};
    expectSameRun(inPlace, rosenbrockStart, plainAnalytic, "one block's Jacobian written in place");

    auto squared = rosenbrockSquaredResiduals<double>(false);
    NonlinearMinimizerLevenbergMarquardt<double, NormL<1>> l1(&squared, 2, 2, nullptr);
    Eigen::NumericalDiff<PlainFunctor> plainL1(PlainFunctor{2, 2, squared.residualFunction, {}, true});
    expectSameRun(l1, rosenbrockStart, plainL1, "L1 through square roots");

    // y = p0 exp(-p1 t) + p2 over 30 one-residual blocks.
    const int blocks = 30;
    // The data are the curve itself at p = (2, 1, 0.5), so all residuals are zero at the minimum.
    auto curve = [](const double* p, double t) { return p[0] * std::exp(-p[1] * t) + p[2] - (2 * std::exp(-t) + 0.5); };
    BlockFunctionCost<double> rows(
        3, blocks, [&](const double* p, std::int64_t b, double* r) { r[0] = curve(p, 0.1 * static_cast<double>(b)); },
        [](const double* p, std::int64_t b, double* j) {
            const double t = 0.1 * static_cast<double>(b);
            j[0] = std::exp(-p[1] * t);
            // The derivative by the decay rate brings down a factor -t, which makes this entry
            // zero in block 0.
            j[1] = -p[0] * t * std::exp(-p[1] * t);
            j[2] = 1;
        });
    NonlinearMinimizerLevenbergMarquardt<double, NormL<2>> gathered(&rows, 3, 1, nullptr);
    PlainFunctor plainRows{3, blocks,
                           [&](const double* p, double* r) {
                               // Calling the same block functions as the minimizer keeps the
                               // arithmetic identical, which a comparison bit for bit needs.
                               for (int b = 0; b < blocks; ++b)
                                   rows.residualFunction(p, b, r + b);
                           },
                           [&](const double* p, double* j) {
                               double row[3];
                               for (int b = 0; b < blocks; ++b) {
                                   rows.jacobianFunction(p, b, row);
                                   // Entry (b, k) of a column-major matrix with 30 rows lies at b
                                   // + 30 * k, so block 4 and parameter 2 go to index 64.
                                   for (int k = 0; k < 3; ++k)
                                       j[b + k * blocks] = row[k];
                               }
                           }};
    expectSameRun(gathered, Eigen::Vector3d(1, 0.5, 0), plainRows, "one-residual blocks gathered into rows");
}

// The solver's row-by-row variant drives the same functor.
TEST(LevenbergMarquardtMinimizer, ServesTheSolversMemorySavingVariant)
{
    auto cost = rosenbrockResiduals<double>(false);
    RecordingCallback<double> callback(2);
    LevenbergMarquardtCostFunctorWithNumericalDiff<double, NormL<2>> functor(&cost, 2, 2, &callback);
    // The solver is instantiated on the base class, so its row requests reach the functor through
    // the virtual df.
    Eigen::LevenbergMarquardt<LevenbergMarquardtCostFunctorBase<double, NormL<2>>, double> solver(functor);
    Vector<double> x(2);
    x << -1.2, 1;
    solver.minimizeOptimumStorage(x);
    EXPECT_NEAR(x[0], 1, 1e-6);
    EXPECT_NEAR(x[1], 1, 1e-6);
    EXPECT_EQ(static_cast<Eigen::Index>(callback.calls.size()), solver.njev) << "one report per Jacobian, at row 2";
}

TEST(LevenbergMarquardtMinimizer, ReportsEveryJacobianWithNumbersThatContinueAcrossRuns)
{
    auto cost = rosenbrockResiduals<double>(true);
    RecordingCallback<double> callback(2);
    NonlinearMinimizerLevenbergMarquardt<double, NormL<2>> minimizer(&cost, 2, 2, &callback);
    double parameters[2] = {-1.2, 1};
    minimizer.minimize(parameters, nullptr, nullptr, 1e-12, 100);
    const auto firstRun = callback.calls.size();
    ASSERT_GT(firstRun, 2u);
    EXPECT_EQ(callback.calls[0].iteration, 0);
    // The residuals at the start are 10 * (1 - 1.44) = -4.4 and 2.2. The reported cost is the root
    // of their sum of squares, about 4.92, not the sum itself.
    EXPECT_NEAR(callback.calls[0].cost, std::sqrt(4.4 * 4.4 + 2.2 * 2.2), 1e-12) << "Euclidean norm at the start";
    EXPECT_EQ(callback.calls[0].parameters, (std::vector<double>{-1.2, 1}));

    // Moving p[0] away from the minimum gives the second run work to do; p[1] keeps the value the
    // first run found.
    parameters[0] = 3;
    minimizer.minimize(parameters, nullptr, nullptr, 1e-12, 100);
    ASSERT_GT(callback.calls.size(), firstRun);
    // The counter lives in the functor, which the minimizer keeps between runs, so the first
    // report of the second run continues where the first run stopped.
    EXPECT_EQ(callback.calls[firstRun].iteration, static_cast<int>(firstRun));
    EXPECT_EQ(minimizer.costFunctor().iterationCount(), callback.calls.size());
}

TEST(LevenbergMarquardtMinimizer, DeliversFinalResidualsWithoutFinalCost)
{
    auto cost = rosenbrockResiduals<double>(false);
    NonlinearMinimizerLevenbergMarquardt<double, NormL<2>> minimizer(&cost, 2, 2, nullptr);
    double parameters[2] = {-1.2, 1};
    // The filler -7 reveals an output that was never written.
    double residuals[2] = {-7, -7};
    minimizer.minimize(parameters, nullptr, residuals, 1e-12, 100);
    EXPECT_EQ(residuals[0], 10 * (parameters[1] - parameters[0] * parameters[0]));
    EXPECT_EQ(residuals[1], 1 - parameters[0]);
}

// The solver refuses these before evaluating anything; the minimizer says
// why instead of returning the start point as if it were a result.
TEST(LevenbergMarquardtMinimizer, FailsClearlyWhenTheSolverCannotStart)
{
    struct Case {
        int parameters;
        std::int64_t blocks;
        int maxIterations;
        std::optional<double> gradientTolerance;
        const char* message;
    };
    // Each case breaks one requirement and meets the others, so its message can only come from the
    // matching check. The first has 2 one-residual blocks for 3 parameters; having several blocks,
    // it passes the constructor and is refused by minimize().
    const Case cases[] = {
        {3, 2, 10, {}, "Levenberg Marquardt minimizer requires at least as many residuals as parameters"},
        {0, 2, 10, {}, "Levenberg Marquardt minimizer needs at least one parameter"},
        {2, 2, 0, {}, "Levenberg Marquardt minimizer needs at least one iteration, got 0"},
        {2, 2, 10, -1.0, "Levenberg Marquardt minimizer needs a non-negative gradient tolerance"},
    };
    for (const auto& c : cases) {
        BlockFunctionCost<double> cost(c.parameters, c.blocks, [](const double*, std::int64_t, double* r) { r[0] = 1; });
        NonlinearMinimizerLevenbergMarquardt<double, NormL<2>> minimizer(&cost, c.parameters, 1, nullptr);
        minimizer.setGradientTolerance(c.gradientTolerance);
        // The extra element gives the case with no parameters a real array to point at.
        std::vector<double> parameters(static_cast<std::size_t>(c.parameters) + 1, 0.5);
        double finalCost = -1;
        try {
            minimizer.minimize(parameters.data(), &finalCost, nullptr, 1e-10, c.maxIterations);
            // A non-fatal failure lets the remaining cases run.
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(cost.blockEvaluations, 0) << c.message;
        // The refusal comes before any output is written, so the marker value survives.
        EXPECT_EQ(finalCost, -1);
    }
}

TEST(LevenbergMarquardtMinimizer, PassesCostFunctionErrorsThroughAndKeepsTheParameters)
{
    // The residuals pull p[0] from 0 towards 2. The Jacobian at the start succeeds, and the first
    // trial step then crosses 0.5 and throws in the middle of the run.
    FunctionCost<double> cost(2, [](const double* p, double* r) {
        if (p[0] > 0.5)
            throw std::runtime_error("model failed");
        r[0] = p[0] - 2;
        r[1] = p[1];
    });
    NonlinearMinimizerLevenbergMarquardt<double, NormL<2>> minimizer(&cost, 2, 2, nullptr);
    double parameters[2] = {0, 1};
    EXPECT_THROW(minimizer.minimize(parameters, nullptr, nullptr, 1e-10, 50), std::runtime_error);
    // The solver had already moved its own copy when the exception came, so unchanged values here
    // show that nothing was written back.
    EXPECT_EQ(parameters[0], 0);
    EXPECT_EQ(parameters[1], 1);
}

} // namespace
