/*
 * Compares the ring integrals with independent, much finer quadratures, then checks the table
 * built from them. The reference integrator writes the integrands out again instead of calling the
 * helpers under test, so an error in a shared formula cannot cancel out. The later tests pin down
 * the ring count, the conditions for a grazing part, the interpolation at the ends of a range and
 * the smooth-lobe limit.
 */
#include "fitting/brdffitting/LobeAlbedoTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace KELMIRO::fitting::brdffitting {
namespace {

constexpr double pi = std::numbers::pi;

// Views lie in the xz plane; the lobe is isotropic, so the azimuth does not matter to the
// hemisphere integrals.
Eigen::Vector3d viewAt(double degrees)
{
    const double t = degrees * pi / 180.0;
    return {std::sin(t), 0.0, std::cos(t)};
}

double degrees(double d)
{
    return d * pi / 180.0;
}

// The integrands written out again, integrated by a fine midpoint rule over
// cos θ and φ.
struct BruteForce
{
    // The last two flags select the integrand: `visibility` switches both the shadowing term and
    // the matching floor, `byF0` divides the Fresnel term by F0.
    Eigen::Vector3d view;
    double f0, alpha;
    bool visibility, byF0;

    double value() const
    {
        const int nMu = 1500, nPhi = 1500;
        const double a2 = alpha * alpha;
        double sumU = 0, sumV = 0;
        for (int i = 0; i < nMu; ++i) {
            // Equal steps in cos θ give all cells the same solid angle, so no sine factor is
            // needed. Midpoints also keep `mu` above 0, where the tangent below would be infinite.
            const double mu = (i + 0.5) / nMu;
            const double s = std::sqrt(1 - mu * mu);
            for (int k = 0; k < nPhi; ++k) {
                const double phi = 2 * pi * (k + 0.5) / nPhi;
                const Eigen::Vector3d l(s * std::cos(phi), s * std::sin(phi), mu);
                const Eigen::Vector3d h = (l + view).normalized();
                const double f = f0 + (1 - f0) * std::pow(1 - view.dot(h), 5);
                const double hz2 = h.z() * h.z();
                // There is no special case for a flat half vector here, so `alpha` has to be above
                // 0.
                const double d = std::pow(a2 / (hz2 * a2 + 1 - hz2), 2);
                double shadow;
                if (visibility) {
                    const double tl = 1 / (mu * mu) - 1, tv = std::max(1 / (view.z() * view.z()) - 1, 0.0);
                    shadow = 2 / (std::sqrt(a2 * tl + 1) + std::sqrt(a2 * tv + 1));
                } else {
                    shadow = mu / (std::sqrt(mu * mu * (1 - a2) + a2) + mu);
                }
                const double v = shadow * d;
                sumU += (byF0 ? f / f0 : f) * v;
                sumV += v;
            }
        }
        // The cell size would cancel in a plain ratio, but the floor is an absolute amount, so
        // both sums must be true integrals before they are compared with it.
        const double cell = (1.0 / nMu) * (2 * pi / nPhi);
        sumU *= cell;
        sumV *= cell;
        const double floor = visibility ? 4 * view.z() * a2 * pi
                                        : (std::sqrt(view.z() * view.z() * (1 - a2) + a2) + view.z()) * a2 * pi;
        return sumU / std::max(sumV, floor);
    }
};

TEST(LobeAlbedoTable, IntegralsMatchAFineQuadratureOfTheirIntegrands)
{
    struct Case
    {
        double viewDegrees, f0, alpha;
    };
    // Near-normal, middle and steep views are paired with narrow and wide lobes, and F0 = 0.5 adds
    // a case where Fresnel varies less strongly.
    const Case cases[] = {{8, 0.04, 0.15}, {8, 0.04, 0.3}, {45, 0.5, 0.6}, {70, 0.04, 0.4}};
    for (const auto& c : cases) {
        const Eigen::Vector3d v = viewAt(c.viewDegrees);
        // The same rule the table builder applies to the low end of its range: 0.15 gives 1°, 0.3
        // gives 2° and 0.6 gives 4°.
        const double step = degrees(std::max(c.alpha / 0.15, 1.0));
        const float f0 = float(c.f0), alpha = float(c.alpha);
        const struct
        {
            const char* name;
            float value;
            bool visibility, byF0;
        } integrals[] = {
            {"Smith", lobeAlbedoSmith(step, v, f0, alpha), false, true},
            {"Smith plain", lobeAlbedoSmithPlain(step, v, f0, alpha), false, false},
            {"visibility", lobeAlbedoVisibility(step, v, f0, alpha), true, true},
            {"visibility plain", lobeAlbedoVisibilityPlain(step, v, f0, alpha), true, false},
        };
        for (const auto& i : integrals) {
            const double expected = BruteForce{v, c.f0, c.alpha, i.visibility, i.byF0}.value();
            // The ring layout is fixed by the roughness; at a 70° view the
            // F0-normalised values (about 1.5 there) keep 2e-3 of relative
            // quadrature error, everything else is within 1e-3.
            const double tolerance = c.viewDegrees > 45 && i.byF0 ? 2e-3 * expected : 1e-3;
            EXPECT_NEAR(i.value, expected, tolerance)
                << i.name << " at view " << c.viewDegrees << ", F0 " << c.f0 << ", alpha " << c.alpha;
        }
    }
}

TEST(LobeAlbedoTable, GrazingPartMatchesItsPlaneIntegralAndBlendsFrom75To90Degrees)
{
    const double alpha = 0.3, a2 = alpha * alpha, f0 = 0.04;
    // The plane integral of the grazing term, fine midpoint rule over θ.
    double sum = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double theta = (i + 0.5) * (pi / 2) / n;
        const Eigen::Vector3d l(std::sin(theta), 0, std::cos(theta));
        const Eigen::Vector3d h = (l + Eigen::Vector3d(1, 0, 0)).normalized();
        const double f = f0 + (1 - f0) * std::pow(1 - h.x(), 5);
        const double hz2 = h.z() * h.z();
        const double d = std::pow(a2 / (hz2 * a2 + 1 - hz2), 2);
        const double g = l.z() / (std::sqrt(l.z() * l.z() * (1 - a2) + a2) + l.z());
        // The sine and the 2π turn each slice of the plane into the area of a full ring, matching
        // how the tested integral spreads its single sample per ring.
        sum += 2 * pi * f * d * g * std::sin(theta) * (pi / 2) / n;
    }
    // The step that belongs to a roughness of 0.3, namely 0.3 / 0.15 degrees.
    const double step = degrees(2.0);
    // At 90° the blend factor is 1, so the plane integral divided by πα² is seen unscaled.
    EXPECT_NEAR(lobeAlbedoGrazingPlain(step, viewAt(90), float(f0), float(alpha)), sum / (a2 * pi), 1e-3);
    // Dividing by F0 = 0.04 enlarges the value 25 times, so the tolerance grows by the same
    // factor.
    EXPECT_NEAR(lobeAlbedoGrazing(step, viewAt(90), float(f0), float(alpha)), sum / (a2 * pi) / f0, 1e-3 / f0);
    EXPECT_FLOAT_EQ(lobeAlbedoGrazing(step, viewAt(75), float(f0), float(alpha)), 0.0f);
    // At 60° the unclamped blend factor would be negative; the result must stop at zero instead of
    // changing sign.
    EXPECT_FLOAT_EQ(lobeAlbedoGrazing(step, viewAt(60), float(f0), float(alpha)), 0.0f);
    const float at82 = lobeAlbedoGrazingPlain(step, viewAt(82), float(f0), float(alpha));
    // At 82° the blend factor is about a third, so the value must lie strictly between zero and
    // that of the 90° view.
    EXPECT_GT(at82, 0.0f);
    EXPECT_LT(at82, lobeAlbedoGrazingPlain(step, viewAt(90), float(f0), float(alpha)));
}

TEST(LobeAlbedoTable, RingCountFollowsTheRoughness)
{
    // The step is roughness / 0.15 degrees, at least 1 degree.
    EXPECT_EQ(lobeAlbedoRingCount(degrees(1.0)), 90) << "alpha 0.15 and below";
    // 5° / 2° = 2.5 rounds up to 3 parts, and 18 × 3 = 54 rings span the 90°.
    EXPECT_EQ(lobeAlbedoRingCount(degrees(0.3 / 0.15)), 54) << "alpha 0.3: rings of 5/3 degrees";
}

TEST(LobeAlbedoTable, TableEdgeCases)
{
    LobeAlbedoTable single;
    // A range without width evaluates the same integral three times, so the ends equal the middle
    // and the curvature cancels exactly. Reading it back takes the branch that avoids dividing by
    // the zero span.
    const float mid = buildLobeAlbedoTable(single, viewAt(8), 0.04f, {0.2f, 0.2f}, true);
    EXPECT_FLOAT_EQ(single.atLow, mid);
    EXPECT_FLOAT_EQ(single.atHigh, mid);
    EXPECT_FLOAT_EQ(single.curvature, 0.0f);
    EXPECT_FLOAT_EQ(single.valueAt(LobeAlbedoTable::Part::Main, 0.2f, {0.2f, 0.2f}), mid);
    EXPECT_FALSE(single.hasGrazing) << "an 8 degree view is not grazing";

    LobeAlbedoTable grazing;
    buildLobeAlbedoTablePlain(grazing, viewAt(85), 0.04f, {0.2f, 0.4f}, true);
    EXPECT_TRUE(grazing.hasGrazing);
    // The upper end must lie strictly above 0.1, so a range ending exactly there has no grazing
    // part. Reusing the table also shows that the flag is reset on each build.
    buildLobeAlbedoTablePlain(grazing, viewAt(85), 0.04f, {0.05f, 0.1f}, true);
    EXPECT_FALSE(grazing.hasGrazing) << "a roughness of 0.1 has no grazing part";
    buildLobeAlbedoTablePlain(grazing, viewAt(85), 0.04f, {0.2f, 0.4f}, false);
    EXPECT_FALSE(grazing.hasGrazing) << "off without the option";

    // The quadratic passes through its three points, clamped to the ends.
    LobeAlbedoTable range;
    // Without the grazing option the main part comes from the visibility integral, not the Smith
    // one.
    buildLobeAlbedoTable(range, viewAt(30), 0.04f, {0.1f, 0.5f}, false);
    const std::array<float, 2> r{0.1f, 0.5f};
    // At either end the curvature term is (0.25 − 0.25) · k = 0, which leaves the stored end
    // value.
    EXPECT_FLOAT_EQ(range.valueAt(LobeAlbedoTable::Part::Main, 0.1f, r), range.atLow);
    EXPECT_FLOAT_EQ(range.valueAt(LobeAlbedoTable::Part::Main, 0.5f, r), range.atHigh);
    const float third = range.valueAt(LobeAlbedoTable::Part::Main, 0.3f, r);
    EXPECT_GE(third, std::min(range.atLow, range.atHigh));
    EXPECT_LE(third, std::max(range.atLow, range.atHigh));

    // A smooth lobe: G1 = 1/2 and visibility 1, no floor: Σu / Σv.
    EXPECT_DOUBLE_EQ(visibilityTerm(0.0f, viewAt(30), viewAt(60)), 1.0);
    // The 1° rings include a light at 30° opposite the view, whose half vector is the normal. That
    // one sample carries the whole sum, so the result is its Fresnel value over F0, about 1.001,
    // instead of 0 / 0.
    EXPECT_TRUE(std::isfinite(lobeAlbedoSmith(degrees(1.0), viewAt(30), 0.04f, 0.0f)));
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
