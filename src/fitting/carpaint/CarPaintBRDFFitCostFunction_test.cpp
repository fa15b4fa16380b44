/*
 * Checks the cost function of the BRDF fit against values computed independently in the tests.
 * Hand-made samples in the x-z plane serve as input; moving one of them slightly off the plane
 * shows when the tilt is given up. The expected residuals come from CarPaintBRDF::evaluateLobes
 * with the parameters that the function has unpacked, so formula, weighting and rotation are
 * tested and not the lobe model itself. The bounds are tested through boundsPenalty directly,
 * without a fit.
 */
#include "fitting/carpaint/CarPaintBRDFFitCostFunction.h"

#include "carpaint/cpa2/CarPaintBRDF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

const ymf::FresnelVariant normalized(ymf::FresnelVariant::Schlick1994Normalized);

CarPaintBRDFFitSample inPlane(float thetaView, float thetaLight, float value, float weight = 1.0f)
{
    // x-z plane, light on the other side of the normal.
    return {{std::sin(thetaView), 0.0f, std::cos(thetaView)},
            {-std::sin(thetaLight), 0.0f, std::cos(thetaLight)},
            value,
            weight};
}

// The weights 1, 2, 0.5 and 1 add up to 4.5, so forgetting either the weight or the division by
// the sum shows up in the residuals.
std::vector<CarPaintBRDFFitSample> planeSamples()
{
    return {inPlane(0.2f, 0.3f, 2.0f), inPlane(0.4f, 0.1f, 1.5f, 2.0f), inPlane(0.7f, 0.6f, 0.3f, 0.5f),
            inPlane(1.0f, 0.2f, 0.1f)};
}

// Index 1.5 and half angle 5 give a minimum roughness of 0.0675 in all tests that use this helper.
// The function keeps the address of samples, so callers must pass a named vector that outlives the
// result, not a temporary.
CarPaintBRDFFitCostFunction costFunction(const std::vector<CarPaintBRDFFitSample>& samples, int residualType = 1,
                                         int lobes = 1, bool fitTilt = true, bool fixF0 = false)
{
    return CarPaintBRDFFitCostFunction(&samples, 0, normalized, residualType, lobes, fixF0, 0.5f, fitTilt, 1.5f, false,
                                       5.0f);
}

TEST(CarPaintBRDFFitCostFunction, SamplesInTheXZPlaneTiltAboutTheSnappedYAxis)
{
    auto samples = planeSamples();
    {
        const auto f = costFunction(samples);
        ASSERT_TRUE(f.tiltAxis());
        // View cross light points to (0, -1, 0) for these samples, so exact equality with (0, 1,
        // 0) shows that the axis was snapped and its sign fixed.
        EXPECT_EQ(*f.tiltAxis(), Vector3f(0.0f, 1.0f, 0.0f));
        EXPECT_TRUE(f.fitsTilt());
        // Diffuse, tilt and three values for one lobe.
        EXPECT_EQ(f.parameterCount(), 5);
    }
    // 2e-6 off the plane, on either side, ends the plane; 5e-7 does not.
    for (const float offset : {2e-6f, -2e-6f}) {
        auto moved = samples;
        // The plane normal is the y axis, so the y component is directly the distance that is
        // compared with the tolerance of 1e-6.
        moved[2].light[1] = offset;
        const auto f = costFunction(moved);
        EXPECT_FALSE(f.tiltAxis()) << offset;
        EXPECT_FALSE(f.fitsTilt()) << offset;
        // Without a plane the tilt leaves the parameter vector, even though it was asked for.
        EXPECT_EQ(f.parameterCount(), 4);
    }
    auto close = samples;
    close[3].view[1] = 5e-7f;
    EXPECT_TRUE(costFunction(close).fitsTilt());
}

TEST(CarPaintBRDFFitCostFunction, ASingleSampleTiltsAboutTheNormalOfItsDirections)
{
    // The product of these directions is (0.48, 0.48, -0.36), normalized about (0.625, 0.625,
    // -0.469). No component is near 0, so the axis is not snapped and must match to rounding. One
    // sample suffices, because two directions span a plane.
    const std::vector<CarPaintBRDFFitSample> one = {{{0.0f, 0.6f, 0.8f}, {0.6f, 0.0f, 0.8f}, 1.0f, 1.0f}};
    const auto f = costFunction(one);
    ASSERT_TRUE(f.tiltAxis());
    const Vector3f expected = Vector3f(0.0f, 0.6f, 0.8f).cross(Vector3f(0.6f, 0.0f, 0.8f)).normalized();
    EXPECT_LT((*f.tiltAxis() - expected).norm(), 1e-6f);
    EXPECT_TRUE(f.fitsTilt());
}

TEST(CarPaintBRDFFitCostFunction, RetroreflectionSpansNoPlane)
{
    // The first sample's view and light are equal, so their product is 0. Both samples together
    // would lie in the y-z plane, but only the first one is used to find the normal.
    std::vector<CarPaintBRDFFitSample> samples
        = {{{0.0f, 0.6f, 0.8f}, {0.0f, 0.6f, 0.8f}, 1.0f, 1.0f}, {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, 1.0f, 1.0f}};
    EXPECT_FALSE(commonPlaneNormal(samples, 1e-6f));
    EXPECT_FALSE(costFunction(samples).fitsTilt());
}

TEST(CarPaintBRDFFitCostFunction, PenaltyAddsTenPerViolatedBound)
{
    const auto samples = planeSamples();
    // Built for three lobes, but boundsPenalty takes the lobe count from its argument. The
    // function itself contributes the minimum roughness and the fact that the tilt is fitted.
    const auto f = costFunction(samples, 1, 3);
    struct Case
    {
        const char* why;
        float diffuse, tilt, roughness, weight, f0;
        int lobes;
        bool normalizedVariant;
        double expected;
    };
    const Case cases[] = {
        {"all inside", 0.5f, 0.0f, 0.3f, 0.5f, 0.5f, 3, true, 0.0},
        {"roughness at the upper bound", 0.5f, 0.0f, 0.6f, 0.5f, 0.5f, 1, true, 0.0},
        {"roughness 0.61", 0.5f, 0.0f, 0.61f, 0.5f, 0.5f, 1, true, 10.0},
        {"roughness below the minimum", 0.5f, 0.0f, 0.05f, 0.5f, 0.5f, 1, true, 10.0},
        {"F0 0.005 as a float", 0.5f, 0.0f, 0.3f, 0.5f, 0.005f, 1, true, 10.0},
        {"F0 above 1", 0.5f, 0.0f, 0.3f, 0.5f, 1.01f, 1, true, 10.0},
        {"tilt 0.1 with 3 lobes", 0.5f, 0.1f, 0.3f, 0.5f, 0.5f, 3, true, 30.0},
        {"tilt of 5 degrees", 0.5f, 0.08726646f, 0.3f, 0.5f, 0.5f, 3, true, 0.0},
        {"tilt without lobes", 0.5f, 0.1f, 0.3f, 0.5f, 0.5f, 0, true, 0.0},
        {"negative diffuse", -0.1f, 0.0f, 0.3f, 0.5f, 0.5f, 0, true, 10.0},
        {"weight 1.5 normalized", 0.5f, 0.0f, 0.3f, 1.5f, 0.5f, 1, true, 10.0},
        {"weight 1.5 times F0 0.5 in Schlick1994", 0.5f, 0.0f, 0.3f, 1.5f, 0.5f, 1, false, 0.0},
        {"negative weight", 0.5f, 0.0f, 0.3f, -0.01f, 0.5f, 1, true, 10.0},
    };
    // Every lobe gets the same values, so the expected sum is the number of violations per lobe
    // times the lobe count, plus one for the diffuse. Without lobes only the diffuse can count,
    // which is why a tilt of 0.1 then costs nothing.
    for (const Case& c : cases) {
        cpa2::CarPaintBRDFParameters r;
        r.fresnelVariant = c.normalizedVariant ? normalized : ymf::FresnelVariant(ymf::FresnelVariant::Schlick1994);
        r.diffuse = c.diffuse;
        r.normalTilt = c.tilt;
        r.numLobes = c.lobes;
        for (auto& lobe : r.lobes)
            lobe = {c.weight, c.roughness, c.f0};
        EXPECT_EQ(f.boundsPenalty(r), c.expected) << c.why;
    }
}

TEST(CarPaintBRDFFitCostFunction, ResidualsFollowTheResidualTypeAndEndWithThePenalty)
{
    const auto samples = planeSamples();
    const double p[] = {0.3, 0.0, 0.2, 0.4, 0.6}; // diffuse, tilt, roughness, weight, F0
    // Type 7 stands for the values without a formula, which give zero residuals.
    for (const int type : {0, 1, 2, 7}) {
        auto f = costFunction(samples, type);
        f.setParameters(p);
        std::vector<double> residuals(samples.size() + 1);
        f.evaluate(residuals.data());
        double weightSum = 0.0;
        for (const auto& s : samples)
            weightSum += s.weight;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto& s = samples[i];
            // With a tilt of 0 the rotation is the identity, so the sample directions can be used
            // as they are.
            const double h = cpa2::CarPaintBRDF::evaluateLobes(f.parameters(), Vector3f(s.view), Vector3f(s.light));
            const double a = s.value;
            const double t = type == 0 ? (a - h) / (a + 0.001)
                : type == 1            ? a - h
                : type == 2            ? std::cbrt(a) - std::cbrt(h)
                                       : 0.0;
            // The function multiplies by the inverse of the sum while the test divides by it;
            // EXPECT_DOUBLE_EQ tolerates that difference in the last digits.
            EXPECT_DOUBLE_EQ(residuals[i], t * s.weight / weightSum) << "type " << type << " sample " << i;
        }
        // All parameters lie inside their bounds: the roughness of 0.2 is between 0.0675 and 0.6,
        // and the weight and F0 are between their limits.
        EXPECT_EQ(residuals.back(), 0.0);
    }
}

TEST(CarPaintBRDFFitCostFunction, ZeroWeightsAndZeroValues)
{
    auto samples = planeSamples();
    const double p[] = {0.3, 0.0, 0.2, 0.4, 0.6};
    std::vector<double> residuals(samples.size() + 1);

    // The weight sum becomes 0. Without the special case in evaluate the factor would be infinite,
    // and 0 times infinity is not a number.
    for (auto& s : samples)
        s.weight = 0.0f;
    auto f = costFunction(samples);
    f.setParameters(p);
    f.evaluate(residuals.data());
    for (const double r : residuals)
        EXPECT_EQ(r, 0.0);

    // A measured 0 with the relative residual: -h / 0.001, before weighting.
    samples = {inPlane(0.2f, 0.3f, 0.0f)};
    auto g = costFunction(samples, 0);
    g.setParameters(p);
    // One sample and the penalty need two elements; the vector still has the size for four
    // samples.
    residuals.assign(2, 0.0);
    g.evaluate(residuals.data());
    const double h
        = cpa2::CarPaintBRDF::evaluateLobes(g.parameters(), Vector3f(samples[0].view), Vector3f(samples[0].light));
    // The single sample has weight 1, so the weighting leaves the residual unchanged.
    EXPECT_DOUBLE_EQ(residuals[0], -h / 0.001);
}

TEST(CarPaintBRDFFitCostFunction, TiltRotatesBothDirectionsAboutTheAxis)
{
    const auto samples = planeSamples();
    auto f = costFunction(samples);
    // 0.05 radians stay below the limit of 5 degrees, about 0.087.
    const double tilt = 0.05;
    const double p[] = {0.1, tilt, 0.2, 0.4, 0.6};
    f.setParameters(p);
    std::vector<double> residuals(samples.size() + 1);
    f.evaluate(residuals.data());
    // About (0, 1, 0) a rotation by the tilt moves x-z directions by that angle.
    const float c = std::cos(0.05f), s = std::sin(0.05f);
    double weightSum = 0.0;
    for (const auto& sample : samples)
        weightSum += sample.weight;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& sample = samples[i];
        // The rotation about y written out by hand, with the same sign as the matrix in evaluate:
        // a positive tilt moves z towards x.
        const auto rotate = [&](const float* d) { return Vector3f(c * d[0] + s * d[2], d[1], -s * d[0] + c * d[2]); };
        const double h = cpa2::CarPaintBRDF::evaluateLobes(f.parameters(), rotate(sample.view), rotate(sample.light));
        // The two rotations round differently in float, so the tolerance grows with the model
        // value; the small constant covers values near 0.
        EXPECT_NEAR(residuals[i], (sample.value - h) * sample.weight / weightSum, 1e-5 * std::abs(h) + 1e-9);
    }
}

TEST(CarPaintBRDFFitCostFunction, UnpacksFixedF0AndKeepsLobesBeyondTheCount)
{
    const auto samples = planeSamples();
    // Tilt off and F0 fixed, so the vector is the diffuse followed by pairs of roughness and
    // weight.
    const auto f = costFunction(samples, 1, 2, false, true);
    EXPECT_EQ(f.parameterCount(), 1 + 2 * 2);
    const double p[] = {0.25, 0.1, 0.3, 0.2, 0.4};
    cpa2::CarPaintBRDFParameters r;
    f.unpackParameters(p, r);
    EXPECT_EQ(r.fresnelVariant, normalized);
    EXPECT_EQ(r.numLobes, 2);
    EXPECT_EQ(r.diffuse, 0.25f);
    // Set to 0 explicitly, and no value of the vector is used up for it.
    EXPECT_EQ(r.normalTilt, 0.0f);
    EXPECT_EQ(r.lobes[0].roughness, 0.1f);
    EXPECT_EQ(r.lobes[0].coefficient, 0.3f);
    EXPECT_EQ(r.lobes[0].f0, 0.5f);
    EXPECT_EQ(r.lobes[1].roughness, 0.2f);
    EXPECT_EQ(r.lobes[1].coefficient, 0.4f);
    EXPECT_EQ(r.lobes[1].f0, 0.5f);
    // The third lobe is beyond the count of 2 and keeps the values that the default constructor
    // gave it.
    EXPECT_EQ(r.lobes[2].roughness, 0.1f);
    EXPECT_EQ(r.lobes[2].f0, 1.0f);
}

TEST(CarPaintBRDFFitCostFunction, RefusesOtherFresnelVariantsAndDerivatives)
{
    const auto samples = planeSamples();
    // A default-constructed variant is empty and must be refused as well, not only the wrong ones.
    for (const ymf::FresnelVariant& variant :
         {ymf::FresnelVariant(), ymf::FresnelVariant(ymf::FresnelVariant::SimpleFresnel)}) {
        try {
            CarPaintBRDFFitCostFunction f(&samples, 0, variant, 1, 1, false, 0.5f, false, 1.5f, false, 5.0f);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported Fresnel Variant.");
        }
    }
    auto f = costFunction(samples);
    EXPECT_FALSE(f.hasDerivatives());
    // Room for five residuals, four samples and the penalty, times five parameters.
    double jacobian[25] = {};
    const double p[] = {0.1, 0.0, 0.2, 0.4, 0.6};
    try {
        f.getBlockDerivatives(0, jacobian, p, 1e-5);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Derivatives not implemented for this cost function");
    }
}

TEST(CarPaintBRDFFitCostFunction, MinimumRoughnessDependsOnCoatAndHalfAngle)
{
    EXPECT_FLOAT_EQ(minimumLobeRoughness(1.5f, false, 5.0f), 0.0675f); // 4.5 * 0.015
    EXPECT_FLOAT_EQ(minimumLobeRoughness(1.5f, false, 2.0f), 0.0225f);
    EXPECT_FLOAT_EQ(minimumLobeRoughness(1.5f, true, 5.0f), 0.015f);
    // 2 * 9 * 0.015 = 0.27 is cut to 0.1.
    EXPECT_FLOAT_EQ(minimumLobeRoughness(3.0f, false, 5.0f), 0.1f);
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
