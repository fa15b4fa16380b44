/*
 * Checks the Fresnel ratios, the platelet density and the Simpson integration against closed forms
 * or against sums written out by hand. Standard output is captured wherever clamping matters,
 * because the printed line is part of the tested behaviour. The integral tests rebuild the
 * expected value from the public functions, so they test the integration and the parameter layout
 * rather than the formulas themselves.
 */
#include "multiflux/FluxIntegration.h"

#include "multiflux/EngineException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace KELMIRO::multiflux {
namespace {

constexpr double FresnelTestPi = std::numbers::pi;

TEST(FluxIntegrationTest, FresnelRatiosAtNormalIncidence)
{
    // (1.5 - 1) / (1.5 + 1) = 0.2; the p ratio has the opposite sign, and the mean of the squares
    // is 0.04.
    EXPECT_NEAR(Fresnel_Rs(1.5, 1.0, 0.0), 0.2, 1e-15);
    EXPECT_NEAR(Fresnel_Rp(1.5, 1.0, 0.0), -0.2, 1e-15);
    EXPECT_NEAR(FresnelUnpolarized(1.5, 1.0, 0.0), 0.04, 1e-15);
    // Brewster's angle from outside: no p-polarised reflection.
    EXPECT_NEAR(Fresnel_Rp(1.0, 1.5, std::atan(1.5)), 0.0, 1e-15);
}

TEST(FluxIntegrationTest, TotalReflectionBeyondCriticalAngleIsReported)
{
    // The capture has to be open before the first call and is read before the expectations, so it
    // holds just the lines of these three calls.
    testing::internal::CaptureStdout();
    const double rs = Fresnel_Rs(1.5, 1.0, 1.2);
    // The negative angle gives a sine of about -1.4 and so reaches the lower clamp, which the
    // other calls do not.
    const double rp = Fresnel_Rp(1.5, 1.0, -1.2);
    const double unpolarized = FresnelUnpolarized(1.5, 1.0, 1.3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(rs, 1.0, 1e-12);
    EXPECT_NEAR(std::fabs(rp), 1.0, 1e-12);
    EXPECT_NEAR(unpolarized, 1.0, 1e-12);
    // The unpolarised call adds two lines, s before p, because it evaluates the ratios in that
    // order.
    EXPECT_EQ(out,
              "Arg in Fresnel_Rs larger than 1. \n"
              "Arg in Fresnel_Rp smaller than -1. \n"
              "Arg in Fresnel_Rs larger than 1. \n"
              "Arg in Fresnel_Rp larger than 1. \n");
}

TEST(FluxIntegrationTest, RoundingAboveOneIsClampedSilently)
{
    // sin(theta) * n1 / n2 = 1 + 1e-12: clamped, but within the tolerance.
    const double n1 = 1.0 + 1e-12;
    testing::internal::CaptureStdout();
    const double rs = Fresnel_Rs(n1, 1.0, FresnelTestPi / 2);
    // sin(1.5) / 1.5 is about 0.67, so no clamping takes place here.
    const double fromInside = Fresnel_Rs(1.0, 1.5, 1.5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Both cosines are close to 0 at grazing incidence, so the quotient is dominated by rounding
    // and is tested for finiteness instead of a value.
    EXPECT_TRUE(std::isfinite(rs));
    EXPECT_TRUE(std::isfinite(fromInside));
}

TEST(FluxIntegrationTest, FresnelIntegralOverTotalReflectionRange)
{
    // The five entries not listed become zero; the Fresnel integrand reads the first two.
    const IntegrandParameters glassToAir{1.5, 1.0};
    // Every point beyond the critical angle reports its clamped sine.
    testing::internal::CaptureStdout();
    const double value
        = NumericalIntegration(std::asin(1.0 / 1.5), FresnelTestPi / 2, 50, glassToAir, FresnelIntegrand);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Arg in Fresnel_Rs larger than 1. \n"), std::string::npos);
    // With a reflectance of 1 over the whole range, the integral of cos sin is (1 - sin^2) / 2 at
    // the lower limit, where sin^2 = 1 / 2.25.
    EXPECT_NEAR(value, (1.0 - 1.0 / 2.25) / 2.0, 1e-6);
    EXPECT_NEAR(value, 0.2778, 5e-5);

    // Equal indices make both amplitude ratios vanish, so every sample is practically zero.
    const IntegrandParameters noInterface{1.0, 1.0};
    EXPECT_NEAR(NumericalIntegration(0.1, 1.4, 50, noInterface, FresnelIntegrand), 0.0, 1e-15);
}

TEST(FluxIntegrationTest, OneSubintervalIsSimpsonsRule)
{
    const IntegrandParameters p{1.5, 1.0};
    // Both limits lie below the critical angle of about 0.73, so nothing is clamped or printed.
    const double a = 0.1, b = 0.6;
    auto f = [&](double t) { return FresnelUnpolarized(1.5, 1.0, t) * std::cos(t) * std::sin(t); };
    EXPECT_NEAR(NumericalIntegration(a, b, 1, p, FresnelIntegrand), (f(a) + 4 * f((a + b) / 2) + f(b)) * (b - a) / 6,
                1e-15);
}

TEST(FluxIntegrationTest, UnknownIntegrandIsRefused)
{
    try {
        // 2 is the first value after the known selectors; the zero parameters are never evaluated.
        NumericalIntegration(0, 1, 50, IntegrandParameters{}, 2);
        FAIL() << "selector 2 accepted";
    } catch (const EngineException& e) {
        EXPECT_EQ(e.Code(), 3);
        EXPECT_STREQ(e.what(), "Numerical integration: Unknown integrand");
    }
}

TEST(FluxIntegrationTest, PlateletDistribution)
{
    // The tolerance grows with the expected value, which is 100 for s = 0.1 and 1 for s = 1.
    for (double s : {0.1, 0.3, 1.0})
        EXPECT_NEAR(PlateletDistribution(1.0, s), 1.0 / (s * s), 1e-12 / (s * s));
    const double x = 0.8, s = 0.3;
    EXPECT_NEAR(PlateletDistribution(x, s), std::exp((1 - 1 / (x * x)) / (2 * s * s)) / (s * s * x * x * x), 1e-12);
}

TEST(FluxIntegrationTest, PlateletIntegrandFollowsTheMirroringNormal)
{
    // Two directions at polar cosines mu_i and mu_j; over the azimuth the
    // integrand is c(phi) times the slope density of the mirroring normal.
    const double mui = 0.9, muj = 0.5;
    const double si = std::sqrt(1 - mui * mui), sj = std::sqrt(1 - muj * muj);
    const double sigma = 0.3;
    const IntegrandParameters p{mui, muj, si, sj, mui * muj, si * sj, sigma};
    // Repeats the integrand independently of the parameter array, so a swapped entry in p would
    // show. For these directions c runs from about 0.29 to 0.68 and never reaches 0.
    auto f = [&](double phi) {
        const double c = std::sqrt(((1 - mui * muj) - si * sj * std::cos(phi)) * 0.5);
        return c * PlateletDistribution(std::fabs(mui - muj) / (2 * c), sigma);
    };
    const int n = 360;
    const double h = 2 * FresnelTestPi / n;
    double expected = f(0) + f(2 * FresnelTestPi);
    for (int k = 0; k < n; ++k)
        expected += 4 * f(k * h + h / 2);
    for (int k = 1; k < n; ++k)
        expected += 2 * f(k * h);
    expected *= h / 6;
    // Relative tolerance, since the same sum may be added up in a different order.
    EXPECT_NEAR(NumericalIntegration(0, 2 * FresnelTestPi, n, p, PlateletIntegrand), expected,
                1e-12 * std::fabs(expected));
    EXPECT_GT(expected, 0.0);
}

} // namespace
} // namespace KELMIRO::multiflux
