/*
 * Checks the reference slab solver against results known without it: polynomial integrals for its
 * quadrature, the closed form of a purely absorbing slab, and energy conservation of a slab that
 * absorbs nothing.
 */
#include "multiflux/testing/AddingDoubling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KELMIRO::multiflux::slabreference::addingDoublingSlab;
using KELMIRO::multiflux::slabreference::slabQuadrature;

TEST(AddingDoublingReference, RadauQuadratureIntegratesPolynomialsAndEndsAtOne)
{
    const auto [nodes, weights] = slabQuadrature(8, 0.3, 1.0, true);
    EXPECT_NEAR(nodes.maxCoeff(), 1.0, 1e-14);
    // Exact up to degree 2n - 2 = 14.
    for (int degree : {0, 1, 5, 14}) {
        double sum = 0.0;
        for (int k = 0; k < 8; ++k)
            sum += weights[k] * std::pow(nodes[k], degree);
        // The exact integral of x^degree from 0.3 to 1; degree 0 gives 0.7, so the weights must
        // add up to the interval length.
        EXPECT_NEAR(sum, (1.0 - std::pow(0.3, degree + 1)) / (degree + 1), 1e-13) << degree;
    }
}

TEST(AddingDoublingReference, MatchesClosedFormsWithoutScatteringAndConservesWithoutAbsorption)
{
    const double n = 1.5;
    // Fresnel reflectance at normal incidence for n = 1.5: (0.5 / 2.5)^2 = 0.04.
    const double r = 0.04;
    for (double tau : {0.1, 1.0, 3.0}) {
        const auto slab = addingDoublingSlab(0.0, tau, n);
        const double e = std::exp(-tau);
        // Without scattering the beam only bounces between the two surfaces, and successive round
        // trips shrink by r * r * e * e, which sums to the denominator.
        EXPECT_NEAR(slab.reflectance, r + (1 - r) * (1 - r) * r * e * e / (1 - r * r * e * e), 1e-7) << tau;
        EXPECT_NEAR(slab.transmittance, (1 - r) * (1 - r) * e / (1 - r * r * e * e), 1e-7) << tau;
        const auto white = addingDoublingSlab(1.0, tau, n);
        EXPECT_NEAR(white.reflectance + white.transmittance, 1.0, 1e-7) << tau;
    }
    // More scattering depth sends more back.
    EXPECT_LT(addingDoublingSlab(1.0, 2.0, n).reflectance, addingDoublingSlab(1.0, 20.0, n).reflectance);
}

} // namespace
