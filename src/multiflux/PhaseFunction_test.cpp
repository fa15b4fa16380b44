/*
 * Compares couplings and Legendre coefficients with values worked out independently: the coupling
 * formula written out, exact Henyey-Greenstein moments, explicit Legendre polynomials and the
 * known error of the midpoint rule. That rule samples 100 points, so even a constant functor does
 * not come back as exactly isotropic, and the tolerances allow for it. Further tests cover the
 * extremes: |g| = 1, an empty functor and a request for zero coefficients.
 */
#include "multiflux/PhaseFunction.h"

#include "multiflux/Channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace KELMIRO::multiflux;

constexpr double phaseTestFourPi = 12.566370614359172;

TEST(MultifluxPhaseFunction, IsotropicCouplingCarriesSolidAngleAndObliquity)
{
    const Channels channels(1.5);
    const IsotropicPhaseFunction isotropic;
    for (std::size_t i : {0u, 5u, 13u, 25u}) {
        // Of these combinations only the pair (0, 0) reaches the diagonal branch.
        for (std::size_t j : {0u, 7u, 12u, 20u}) {
            const double mui = std::abs(channels.insideChannels[i].meanCosine);
            const double muj = std::abs(channels.insideChannels[j].meanCosine);
            const double expected = i == j ? -1.0 / mui
                                           : channels.insideChannels[i].solidAngle / (phaseTestFourPi * muj);
            EXPECT_DOUBLE_EQ(isotropic.coupling(channels, i, j), expected) << i << " " << j;
        }
    }
    EXPECT_EQ(isotropic.value(0.3, -0.9), 1.0);
}

TEST(MultifluxPhaseFunction, LegendreFitOfConstantShowsMidpointRuleError)
{
    const LegendrePhaseFunction fit(PhaseFunctorHenyeyGreenstein(0.0));
    // The midpoint sum of x^2 over [-1, 1] falls short by 0.02^2 / 24 * 4 = 6.67e-5, which makes
    // c_2 = 2.5 * 1.5 * -6.67e-5 = -0.00025. Odd orders cancel by symmetry.
    const double expected[] = {1, 0, -0.00025, 0, -0.0015, 0};
    ASSERT_EQ(fit.coefficients().size(), 6);
    for (int l = 0; l < 6; ++l)
        EXPECT_NEAR(fit.coefficients()[l], expected[l], 1e-6) << l;

    // Its couplings thus differ slightly from the isotropic ones; the
    // diagonal does not depend on the phase function.
    const Channels channels(1.5);
    const IsotropicPhaseFunction isotropic;
    EXPECT_EQ(fit.coupling(channels, 4, 4), isotropic.coupling(channels, 4, 4));
    EXPECT_NE(fit.coupling(channels, 4, 20), isotropic.coupling(channels, 4, 20));
    EXPECT_NEAR(fit.coupling(channels, 4, 20), isotropic.coupling(channels, 4, 20), 1e-3);
}

TEST(MultifluxPhaseFunction, HenyeyGreensteinMomentsAreThePowersOfTheAsymmetry)
{
    for (double g : {0.3, 0.5, -0.4}) {
        // The exact values are (2l + 1) g^l: 1.5, 1.25 and 0.875 for g = 0.5 and l = 1 to 3, with
        // alternating signs for negative g.
        const LegendrePhaseFunction fit(PhaseFunctorHenyeyGreenstein(g));
        // The midpoint rule's error grows with the order.
        for (int l = 1; l < 6; ++l)
            EXPECT_NEAR(fit.coefficients()[l], (2 * l + 1) * std::pow(g, l), 0.003 * l) << g << " " << l;
    }
    // The overall scale of the functor is normalised away.
    const PhaseFunctor hg = PhaseFunctorHenyeyGreenstein(0.5);
    // Capturing hg by reference is enough, since the constructor samples the functor and stores
    // only coefficients.
    const LegendrePhaseFunction scaled([&hg](double mu) { return 7.0 * hg(mu); });
    const LegendrePhaseFunction plain(hg);
    for (int l = 0; l < 6; ++l)
        EXPECT_NEAR(scaled.coefficients()[l], plain.coefficients()[l], 1e-12);
}

TEST(MultifluxPhaseFunction, FullyForwardOrBackwardHenyeyGreensteinStaysFinite)
{
    // Both ends are clamped to 1 - 1e-6. That lobe is far narrower than the sample spacing, so the
    // raw coefficients are tiny; dividing by c_0 brings them back to order 1. An exact delta would
    // give c_1 * g = 3.
    for (double g : {1.0, -1.0}) {
        const LegendrePhaseFunction fit(PhaseFunctorHenyeyGreenstein(g));
        for (Eigen::Index l = 0; l < fit.coefficients().size(); ++l) {
            ASSERT_TRUE(std::isfinite(fit.coefficients()[l])) << g << " " << l;
            // Moments of a lobe at one end: at most those of the delta, (2l + 1) g^l.
            EXPECT_LE(std::abs(fit.coefficients()[l]), 2 * l + 1 + 1e-9) << g << " " << l;
        }
        EXPECT_GT(fit.coefficients()[1] * g, 2.0);
        EXPECT_TRUE(std::isfinite(fit.coupling(Channels(1.5), 0, 25)));
    }
}

TEST(MultifluxPhaseFunction, LegendreValueIsTheSeriesOfBothCosines)
{
    const LegendrePhaseFunction fit(PhaseFunctorHenyeyGreenstein(0.6));
    const Eigen::VectorXd& c = fit.coefficients();
    // Closed forms, so the check does not lean on the recurrence it tests.
    const std::function<double(double)> p[] = {
        [](double) { return 1.0; },
        [](double x) { return x; },
        [](double x) { return (3 * x * x - 1) / 2; },
        [](double x) { return (5 * x * x * x - 3 * x) / 2; },
        [](double x) { return (35 * std::pow(x, 4) - 30 * x * x + 3) / 8; },
        [](double x) { return (63 * std::pow(x, 5) - 70 * x * x * x + 15 * x) / 8; },
    };
    for (double a : {-1.0, -0.3, 0.0, 0.8}) {
        for (double b : {-0.7, 0.25, 1.0}) {
            double expected = 0;
            for (int l = 0; l < 6; ++l)
                expected += c[l] * p[l](a) * p[l](b);
            EXPECT_NEAR(fit.value(a, b), expected, 1e-12) << a << " " << b;
        }
    }
}

TEST(MultifluxPhaseFunction, EmptyFunctorIsRefused)
{
    EXPECT_THROW(LegendrePhaseFunction {PhaseFunctor {}}, std::bad_function_call);
    EXPECT_EQ(legendreCoefficients(PhaseFunctorHenyeyGreenstein(0.2), 0).size(), 0);
}

} // namespace
