/*
 * Checks the two Gaussian lobe models against closed-form values. For the tabulated model, two
 * helpers rebuild the expected Gaussian from an angle, a width and an amplitude, and the tests
 * place light and view so that this angle is known. They then cover interpolation over the view's
 * polar angle, rotation, degenerate table entries, table sizes and the operations that throw. The
 * last test compares the wrapper with the Phong model it wraps, so there the inner model supplies
 * the expected values.
 */
#include "brdf/GaussianBrdfModel.h"
#include "brdf/PhongBrdfModel.h"

#include "brdf/testing/BrdfTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace gaussian_model_test {

using namespace KELMIRO::brdf;
using KELMIRO::brdf::brdftest::directionAt;

constexpr float pi = std::numbers::pi_v<float>;
const float up[3] = {0.0f, 0.0f, 1.0f};

// Divisor that normalizes a lobe of width sigma. As sigma goes to 0, 1 / p approaches 2 pi and the
// result approaches 0, so narrow lobes get high peaks: sigma 0.1 gives about 0.0627, a peak near
// 16 for amplitude 1.
float integral(float sigma)
{
    const float p = 0.15915492f + 9.700369e-6f * sigma + 0.15842627f * sigma * sigma +
                    0.007946787f * sigma * sigma * sigma + 0.099737905f * sigma * sigma * sigma * sigma;
    return 2 * pi - 1 / p;
}

// Expected value of one lobe at `angle` radians from its centre. Sigma must not be 0, because it
// divides the angle.
float lobeValue(float angle, float sigma, float amplitude)
{
    return amplitude * std::exp(-0.5f * (angle / sigma) * (angle / sigma)) / integral(sigma);
}

TEST(GaussianModel, LobeAtTheMirrorDirection)
{
    const GaussianBrdfModel<float, 1> model(1, 4, {0.0f});
    const float table[4] = {0.0f, 0.0f, 0.1f, 1.0f};
    const auto view = directionAt(35, 20);
    // Same polar angle with the azimuth turned by 180 degrees is the mirror direction, so the
    // angle to a lobe centred at (0, 0) is 0 and the exponential is 1. The expected value holds no
    // cosine factor, although cosLight is passed in.
    const auto mirror = directionAt(35, 200);
    EXPECT_NEAR(model.evaluateSpecularLobe(up, 0, table, mirror.v, view.v, mirror.v[2]), 1 / integral(0.1f), 1e-3f);
    EXPECT_EQ(model.getLobeNormalization(table), 1.0f);
    EXPECT_TRUE(model.getSpecularModel() == ymf::SpecularModel::Gaussian);
    EXPECT_FALSE(model.isAnisotropic());
    EXPECT_TRUE((GaussianBrdfModel<float, 0>(1, 4, {0.0f}).isAnisotropic()));
}

TEST(GaussianModel, FarLobesAreClampedNotCut)
{
    const GaussianBrdfModel<float, 1> model(1, 4, {0.0f});
    const float table[4] = {0.0f, 0.0f, 0.7f, 2.0f};
    // Light and view together at 70 degrees: 140 degrees from the mirror
    // direction of the view.
    const auto light = directionAt(70, 0);
    const float* view = light.v;
    const float mirrorOfView[3] = {-view[0], -view[1], view[2]};
    // The dot product is cos² 70 - sin² 70 = cos 140 degrees. The assertion below keeps the
    // geometry beyond the clamp; otherwise the test would pass without exercising it.
    const float angle = std::acos(light.v[0] * mirrorOfView[0] + light.v[1] * mirrorOfView[1] +
                                  light.v[2] * mirrorOfView[2]);
    ASSERT_GT(angle, pi / 2);
    // The lobe is evaluated as if the angle were 90 degrees: about 0.065 here, against about 0.002
    // at the real 140 degrees, so the tolerance tells the two apart.
    EXPECT_NEAR(model.evaluateSpecularLobe(up, 0, table, light.v, view, light.v[2]), lobeValue(pi / 2, 0.7f, 2.0f),
                1e-5f);
}

TEST(GaussianModel, InterpolatesBetweenThetaBlocks)
{
    // Two angles, one lobe; the amplitude doubles from the first block to
    // the second.
    const GaussianBrdfModel<float, 1> twoAngles(1, 4, {0.0f, pi / 2});
    const float table[8] = {0.0f, 0.0f, 0.3f, 1.0f, 0.0f, 0.0f, 0.3f, 3.0f};
    const auto view = directionAt(45, 0);
    const auto mirror = directionAt(45, 180);
    // A view at 45 degrees lies halfway between the angles 0 and pi / 2, so amplitudes 1 and 3
    // blend to 2; the widths are equal and stay 0.3.
    EXPECT_NEAR(twoAngles.evaluateSpecularLobe(up, 0, table, mirror.v, view.v, mirror.v[2]),
                lobeValue(0, 0.3f, 2.0f), 1e-4f);
    // Beyond the last angle: the last block.
    const GaussianBrdfModel<float, 1> toOneRadian(1, 4, {0.0f, 1.0f});
    // 80 degrees is about 1.4 radians, past the last angle of 1.0, so amplitude 3 is used without
    // extrapolation.
    const auto steep = directionAt(80, 0);
    const auto steepMirror = directionAt(80, 180);
    EXPECT_NEAR(toOneRadian.evaluateSpecularLobe(up, 0, table, steepMirror.v, steep.v, steepMirror.v[2]),
                lobeValue(0, 0.3f, 3.0f), 1e-4f);
}

TEST(GaussianModel, RotationTurnsOffCentreLobesOnly)
{
    const GaussianBrdfModel<float, 0> model(2, 4, {0.0f});
    const float centred[4] = {0.0f, 0.0f, 0.2f, 1.0f};
    const float offCentre[8] = {0.3f, 0.1f, 0.2f, 1.0f, -0.2f, 0.4f, 0.3f, 0.5f};
    const GaussianBrdfModel<float, 0> single(1, 4, {0.0f});
    const auto view = directionAt(30, 10);
    const auto light = directionAt(40, 170);
    const float c = light.v[2];
    // A lobe centred on the mirror direction is round, so turning the frame cannot change its
    // value.
    EXPECT_FLOAT_EQ(single.evaluateSpecularLobe(up, 0.0f, centred, light.v, view.v, c),
                    single.evaluateSpecularLobe(up, 1.2f, centred, light.v, view.v, c));
    EXPECT_NE(model.evaluateSpecularLobe(up, 0.0f, offCentre, light.v, view.v, c),
              model.evaluateSpecularLobe(up, 1.2f, offCentre, light.v, view.v, c));
}

TEST(GaussianModel, DegenerateLobesAddNothingAndStayFinite)
{
    const GaussianBrdfModel<float, 1> model(3, 4, {0.0f});
    const auto view = directionAt(30, 10);
    const auto light = directionAt(40, 170);
    const float good[4] = {0.1f, 0.0f, 0.3f, 1.0f};
    // Each row is centre x, centre y, sigma, amplitude. The third centre has 0.81 + 0.81 = 1.62 as
    // its squared length, so it has no point on the unit hemisphere above it.
    float table[12] = {0.1f, 0.0f, 0.3f, 1.0f, // a regular lobe
                       0.0f, 0.0f, 0.0f, 5.0f,  // no width
                       0.9f, 0.9f, 0.3f, 1.0f}; // centre off the unit disc
    const GaussianBrdfModel<float, 1> one(1, 4, {0.0f});
    const float expectedFirst = one.evaluateSpecularLobe(up, 0, good, light.v, view.v, light.v[2]);
    const float value = model.evaluateSpecularLobe(up, 0, table, light.v, view.v, light.v[2]);
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_GE(value, expectedFirst) << "the off-disc lobe still counts, on the rim plane";
    // Index 10 is the sigma of the third lobe (8 + 2). Its centre is moved back onto the disc so
    // that only the negative width can make it drop out; the sum must then equal the first lobe
    // alone.
    table[10] = -0.1f; // negative width
    table[8] = 0.0f;
    table[9] = 0.0f;
    EXPECT_FLOAT_EQ(model.evaluateSpecularLobe(up, 0, table, light.v, view.v, light.v[2]), expectedFirst);
    // Theta angles out of order (from a file) find no interval.
    const GaussianBrdfModel<float, 1> descending(1, 4, {1.0f, 0.0f});
    const float twoBlocks[8] = {0.1f, 0.0f, 0.3f, 1.0f, 0.1f, 0.0f, 0.3f, 1.0f};
    EXPECT_EQ(descending.evaluateSpecularLobe(up, 0, twoBlocks, light.v, view.v, light.v[2]), 0.0f);
    // Folding a centre beyond x = 1 stays finite too.
    const float folded[4] = {2.5f, 0.1f, 0.3f, 1.0f};
    EXPECT_TRUE(std::isfinite(one.evaluateSpecularLobe(up, 0, folded, light.v, view.v, light.v[2])));
}

TEST(GaussianModel, TableSizesDefaultsAndUnsupportedOperations)
{
    const GaussianBrdfModel<float, 1> model(3, 4, {0.0f, 0.5f});
    // 2 angles * 3 lobes * 4 parameters = 24. The table is reported under its own semantic, while
    // the ordinary lobe count stays 0.
    EXPECT_EQ(model.getNumberOfGaussianLobeParameters(), 24);
    EXPECT_EQ(model.getNumberOfParameters(32), 24);
    EXPECT_EQ(model.getNumberOfLobeParameters(), 0);
    // The 25th value is a guard: it must keep its 7 after the defaults are written, which shows
    // that exactly 24 values are zeroed.
    std::vector<float> table(25, 7.0f);
    model.initDefaultLobeParameters(table.data());
    EXPECT_EQ(std::count(table.begin(), table.end(), 0.0f), 24);
    EXPECT_EQ(table[24], 7.0f);
    // Sigmas sit at indices 2, 6 and 10 of the first block. The 0.9 at index 14 belongs to the
    // second block and must not win the maximum.
    const float widths[24] = {0, 0, 0.2f, 1, 0, 0, 0.6f, 1, 0, 0, 0.4f, 1, 0, 0, 0.9f, 1};
    EXPECT_FLOAT_EQ(model.getLobeWidth(widths), 0.6f) << "first theta block only";
    EXPECT_EQ(model.lobeParameterFromWidth(0.3f), 0.3f);

    std::vector<float> unbounded(24);
    for (int i = 0; i < 24; ++i)
        unbounded[i] = float(i) - 3.0f;
    std::vector<float> restored(24, 0.0f);
    // Values from -3 to 20 come back unchanged, so this model applies no bounds. The Fresnel
    // output may be null.
    model.restoreSpecularParametersFromBoundedOptimization(unbounded.data(), restored.data(), nullptr, 0);
    EXPECT_EQ(restored, unbounded);

    for (auto call : std::vector<std::function<void()>>{
             [&] { model.scaleLobeParameters(table.data(), 2.0f, 0); },
             [&] { model.glossinessToLobeParameter(0.5f); }, [&] { model.lobeParameterToGlossiness(0.5f); },
             [&] { model.getMaximumGlossiness(0); }, [&] { model.getMinimumGlossiness(0); }}) {
        try {
            call();
            // Reached only if the call returned normally. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Not implemented");
        }
    }
}

TEST(Gaussian2Wrapper, CountsTheTableAndDelegatesTheLobe)
{
    auto inner = std::make_shared<PhongNormalizedBrdfModel<float>>();
    const Gaussian2BrdfModelWrapper<float> wrapper(inner, 2, inner->isAnisotropic(), 3, 5);
    // 22 is 2 * (2 * 3 + 5), from 2 lobes, 3 lobe angles and 5 integral angles with two values per
    // entry.
    EXPECT_EQ(wrapper.getNumberOfParameters(32), 22);
    EXPECT_EQ(wrapper.getNumberOfParameters(5), 1);
    EXPECT_EQ(wrapper.getNumberOfParameters(0), 3);
    EXPECT_TRUE(wrapper.getSpecularModel() == ymf::SpecularModel::Gaussian2);
    EXPECT_FALSE(wrapper.isAnisotropic());
    // The inner model is the same; the constructor's flag alone doubles the count to 44.
    const Gaussian2BrdfModelWrapper<float> anisotropic(inner, 2, true, 3, 5);
    EXPECT_EQ(anisotropic.getNumberOfParameters(32), 44);

    const auto geometries = brdftest::randomGeometries(10, 5);
    const float p = 3.0f, diffuse = 0.2f, specular = 0.7f;
    for (const auto& g : geometries) {
        float a = 0, b = 0;
        // Diffuse and specular are single values because `evaluate` handles one channel, and one
        // direction pair is requested.
        wrapper.evaluate(g.normal.v, 0, &diffuse, &specular, &p, nullptr, g.light.v, g.view.v, &a, 1);
        inner->evaluate(g.normal.v, 0, &diffuse, &specular, &p, nullptr, g.light.v, g.view.v, &b, 1);
        EXPECT_FLOAT_EQ(a, b);
    }
    float lobe = 0;
    wrapper.initDefaultLobeParameters(&lobe);
    EXPECT_EQ(lobe, 2.0f);
    EXPECT_FLOAT_EQ(wrapper.glossinessToLobeParameter(0.5f), 7.0f);
}

} // namespace gaussian_model_test
