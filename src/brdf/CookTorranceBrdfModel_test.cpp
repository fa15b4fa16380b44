/*
 * Tests the Cook-Torrance classes against closed-form values and a reference written out by hand.
 * Covered are the lobe itself, the properties reported through the base interface, the conversions
 * of the roughness, the round trip through the bounded optimizer variables and complete sample
 * evaluation. Float and double variants are compared with each other, since they share the
 * formulas but not all constants in the same form. Anisotropic classes take part where parameters
 * are handled, and their evaluation is expected to throw.
 */
#include "brdf/CookTorranceBrdfModel.h"

#include "brdf/testing/BrdfTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace cook_torrance_test {

using namespace KELMIRO::brdf;

// With normal, light and view all equal, the half vector coincides with them, the exponential is 1
// and shadowing is clamped from 2 to 1. What remains is 1 / (m^2 * pi) with m^2 = 0.1225.
// Different Fresnel policies give the same lobe because the Fresnel factor is not part of it.
TEST(CookTorrance, LobeAlongTheNormal)
{
    const float up[3] = {0, 0, 1}, m = 0.35f;
    const double upD[3] = {0, 0, 1}, mD = 0.35;
    const CookTorranceBrdfModelClassic<float, 1, 1> classic;
    const CookTorranceBrdfModelFSchlickNormalized<float, 1, 1> normalized;
    const CookTorranceBrdfModelFSchlick<double, 1, 1> precise;
    EXPECT_NEAR(classic.evaluateSpecularLobe(up, 0, &m, up, up, 1), 2.598448f, 1e-5f);
    EXPECT_NEAR(normalized.evaluateSpecularLobe(up, 0, &m, up, up, 1), 1.0f / (0.1225f * std::numbers::pi_v<float>),
                1e-5f);
    EXPECT_NEAR(precise.evaluateSpecularLobe(upD, 0, &mD, upD, upD, 1), 1.0 / (0.1225 * std::numbers::pi), 1e-6);
}

TEST(CookTorrance, BeckmannLobeWithVCavityShadowing)
{
    const CookTorranceBrdfModelFSchlick<float, 1, 1> model;
    const float n[3] = {0, 0, 1}, m = 0.3f;
    const auto light = brdftest::directionAt(50, 0), view = brdftest::directionAt(30, 180);
    const float cl = light.v[2], cv = view.v[2];
    // The y component is set to 0 because both directions lie in the xz plane, which also shortens
    // the length and dot products below.
    float h[3] = {light.v[0] + view.v[0], 0, light.v[2] + view.v[2]};
    const float length = std::sqrt(h[0] * h[0] + h[2] * h[2]);
    const float nh = h[2] / length, vh = (view.v[0] * h[0] + view.v[2] * h[2]) / length;
    // The reference mirrors the V-cavity term; without the upper limit of 1 the shadowing could
    // amplify the lobe.
    const float g = std::min(1.0f, 2 * nh * std::min(cl, cv) / vh);
    const float d = std::exp((nh * nh - 1) / (m * m * nh * nh)) / (m * m * nh * nh * nh * nh);
    EXPECT_NEAR(model.evaluateSpecularLobe(n, 0, &m, light.v, view.v, cl), d * g / (std::numbers::pi_v<float> * cv),
                1e-5f);
    // The cosine of 89.6 degrees is about 0.00698, below the cutoff of 0.0087265, so the result is
    // exactly 0 and not merely small.
    const auto grazing = brdftest::directionAt(89.6f, 180);
    EXPECT_EQ(model.evaluateSpecularLobe(n, 0, &m, light.v, grazing.v, cl), 0.0f);
    // Covers zero, which would divide by zero, and a negative value, which would otherwise pass
    // unnoticed because m enters only as a square.
    for (const float bad : {0.0f, -0.25f}) {
        const float value = model.evaluateSpecularLobe(n, 0, &bad, light.v, view.v, cl);
        EXPECT_EQ(value, 0.0f) << "a roughness that is not positive gives no lobe, no NaN";
    }
}

TEST(CookTorrance, ReportsFamilyAndFresnelPolicy)
{
    const CookTorranceBrdfModelClassic<float, 1, 1> classic;
    const CookTorranceBrdfModelFSchlick<float, 1, 0> schlick;
    const CookTorranceBrdfModelFSchlickNormalized<float, 1, 1> normalized;
    // Calling through base pointers checks the virtual interface, with isotropic and anisotropic
    // classes in one list.
    for (const LambertBasedBrdfModel<float>* model : std::vector<const LambertBasedBrdfModel<float>*>{
             &classic, &schlick, &normalized}) {
        EXPECT_TRUE(model->getSpecularModel() == ymf::SpecularModel::CookTorrance);
        EXPECT_TRUE(model->getSpecularModelVariant().empty());
        EXPECT_TRUE(model->hasFresnel());
        EXPECT_FALSE(model->hasColoredFresnel());
        EXPECT_FALSE(model->hasEnergyCompensation());
        EXPECT_FALSE(model->hasSheenLobe());
        EXPECT_EQ(model->getNumberOfLobes(), 1);
        // The null arguments show that these defaults do not depend on directions or parameters.
        EXPECT_EQ(model->getShadowingTerm(0, nullptr, nullptr, nullptr, nullptr), 1.0f);
        EXPECT_EQ(model->getGrazingTerm(0, nullptr, nullptr), 0.0f);
    }
    EXPECT_FALSE(classic.isFresnelNormalized());
    EXPECT_FALSE(schlick.isFresnelNormalized());
    EXPECT_TRUE(normalized.isFresnelNormalized());
    EXPECT_TRUE(schlick.isAnisotropic());
    EXPECT_EQ(schlick.getNumberOfLobeParameters(), 2);
    EXPECT_EQ(classic.getNumberOfLobeParameters(), 1);
    float f;
    classic.initFresnelParameters(&f, 0);
    // The classic model takes a refractive index as its Fresnel parameter, which is why its start
    // value and limits exceed 1, while the Schlick model starts from a reflectance.
    EXPECT_FLOAT_EQ(f, 1.4f);
    EXPECT_EQ(classic.getMinimumF0(), 1.0f);
    EXPECT_EQ(classic.getMaximumF0(), 5.0f);
    schlick.initFresnelParameters(&f, 0);
    EXPECT_FLOAT_EQ(f, 0.03f);
    EXPECT_EQ(classic.getInitialUserF0(), -1.0f);
    // The plain Schlick bound is the reciprocal of F0, 1 / 0.04 = 25. The normalized variant has
    // already divided by F0, so its bound is 1.
    EXPECT_FLOAT_EQ(schlick.getSpecularUpperBound(0.04f), 25.0f);
    EXPECT_EQ(normalized.getSpecularUpperBound(0.04f), 1.0f);
}

TEST(CookTorrance, LobeParameters)
{
    const CookTorranceBrdfModelFSchlick<float, 1, 1> model;
    float m;
    // 0.65 - 0.6 * 1.5 = -0.25, outside the fitted range on purpose.
    model.initLobeParameters(&m, 1.5f, 1.0f);
    EXPECT_FLOAT_EQ(m, -0.25f) << "no clamping at initialisation";
    model.initDefaultLobeParameters(&m);
    EXPECT_FLOAT_EQ(m, 0.35f);
    // Unlike the initialisation, this conversion clamps: 1.5 counts as 1 and -1 as 0, which gives
    // the two ends of the roughness range.
    EXPECT_FLOAT_EQ(model.glossinessToLobeParameter(1.5f), 0.001f);
    EXPECT_FLOAT_EQ(model.glossinessToLobeParameter(-1.0f), 0.7f);
    EXPECT_FLOAT_EQ(model.getMaximumGlossiness(2), 1.0f);
    EXPECT_FLOAT_EQ(model.getMinimumGlossiness(0), 0.0f);
    m = 0.35f;
    // 0.35 / 0.01 = 35 is far above the range and ends at the upper limit.
    model.scaleLobeParameters(&m, 0.01f, 0);
    EXPECT_FLOAT_EQ(m, 0.7f);

    const float half = 0.5f;
    const float quarterPi = std::numbers::pi_v<float> / 4;
    // For m = 0.5 the angle is acos(sqrt(0.5)) = pi / 4, and the width is its square. The next
    // check goes back from width to roughness.
    EXPECT_NEAR(model.getLobeWidth(&half), quarterPi * quarterPi, 1e-6f);
    EXPECT_NEAR(model.lobeParameterFromWidth(model.getLobeWidth(&half)), 0.5f, 1e-6f);

    const CookTorranceBrdfModelFSchlick<float, 1, 0> anisotropic;
    float axes[2];
    // The default uses a ratio of 1, so both axes receive the same 0.35 as the isotropic model.
    anisotropic.initDefaultLobeParameters(axes);
    EXPECT_FLOAT_EQ(axes[0], 0.35f);
    EXPECT_FLOAT_EQ(axes[1], 0.35f);
    const float up[3] = {0, 0, 1};
    // The inner handler checks the message and throws again, because EXPECT_THROW needs the
    // exception to leave the statement.
    EXPECT_THROW(
        {
            try {
                anisotropic.evaluateSpecularLobe(up, 0, axes, up, up, 1);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Anisotropic CookTorrance not implemented yet!");
                throw;
            }
        },
        std::runtime_error);

    // The larger value comes first, so the axes are swapped. The negative rotation gains a quarter
    // turn and becomes about 1.3708.
    float p[2] = {0.3f, 0.1f}, rotation = -0.2f;
    anisotropic.canonicalizeAnisotropy(p, rotation);
    EXPECT_EQ(p[0], 0.1f);
    EXPECT_EQ(p[1], 0.3f);
    EXPECT_FLOAT_EQ(rotation, -0.2f + 1.5707964f);
    // Equal axes do not satisfy the strict comparison, so the rotation keeps its value although it
    // has no visible meaning for such a lobe.
    float same[2] = {0.1f, 0.1f};
    rotation = 0.4f;
    anisotropic.canonicalizeAnisotropy(same, rotation);
    EXPECT_EQ(rotation, 0.4f) << "no isotropy test, no reset";
}

TEST(CookTorrance, BoundedParametersRoundTrip)
{
    const CookTorranceBrdfModelClassic<float, 1, 1> model;
    // The first pair lies inside the range. 0.0005 turns into 200, is held at 100 and returns as
    // 0.001; 0.9 turns into 0.111, is held at 0.142857 and returns as 0.7.
    for (const auto& [m, expected] : {std::pair{0.2f, 0.2f}, std::pair{0.0005f, 0.001f}, std::pair{0.9f, 0.7f}}) {
        const float eta = 1.6f;
        // The first slot holds the roughness and the second the Fresnel parameter, following the
        // order in which they are prepared.
        float unbounded[2], restoredM, restoredEta;
        model.prepareSpecularParametersForBoundedOptimization(&m, &eta, unbounded, 0);
        // The overload with four arguments restores both parts; the class's own overload with
        // three handles the roughness alone.
        model.restoreSpecularParametersFromBoundedOptimization(unbounded, &restoredM, &restoredEta, 0);
        EXPECT_NEAR(restoredM, expected, expected * 1e-5f);
        EXPECT_NEAR(restoredEta, 1.6f, 1e-4f);
    }
    const CookTorranceBrdfModelFSchlick<double, 1, 1> precise;
    const double m = 0.25, f0 = 0.2;
    double unbounded[2], restoredM, restoredF0;
    precise.prepareSpecularParametersForBoundedOptimization(&m, &f0, unbounded, 0);
    // 0.1 / 0.25 = 0.4: within the bounds the internal value is the quotient itself, without a
    // further transformation.
    EXPECT_DOUBLE_EQ(unbounded[0], 0.4);
    precise.restoreSpecularParametersFromBoundedOptimization(unbounded, &restoredM, &restoredF0, 0);
    EXPECT_NEAR(restoredM, 0.25, 1e-12);
    EXPECT_NEAR(restoredF0, 0.2, 1e-9);
}

TEST(CookTorrance, SampleEvaluationInBothPrecisions)
{
    const CookTorranceBrdfModelFSchlick<float, 1, 1> single;
    const CookTorranceBrdfModelFSchlick<double, 1, 1> precise;
    const float m = 0.3f, f0 = 0.05f, diffuse = 0.4f, specular = 0.8f;
    const double mD = 0.3, f0D = 0.05, diffuseD = 0.4, specularD = 0.8;
    // The caller owns the record buffer and asks the model for its size in bytes. The sizes
    // checked next pin the layout for double precision.
    std::vector<unsigned char> record(precise.getSampleRecordSize());
    EXPECT_EQ(precise.getSampleRecordSize(), 88);
    EXPECT_EQ(precise.getLinearSampleRecordSize(), 112);
    for (const auto& g : brdftest::randomGeometries(30, 41)) {
        float value;
        single.evaluate(g.normal.v, 0, &diffuse, &specular, &m, &f0, g.light.v, g.view.v, &value, 1);
        // The double model receives the float directions widened without change, so differences
        // come from the arithmetic and constants, not from the geometry.
        double n[3], l[3], v[3];
        for (int i = 0; i < 3; ++i) {
            n[i] = g.normal.v[i];
            l[i] = g.light.v[i];
            v[i] = g.view.v[i];
        }
        double valueD;
        precise.evaluate(n, 0, &diffuseD, &specularD, &mD, &f0D, l, v, &valueD, 1);
        // The tolerance is absolute for values up to 1 and relative above, so that sharp peaks do
        // not fail on float rounding.
        EXPECT_NEAR(value, valueD, 1e-4 * std::max(1.0, valueD));
        // The 2.0 scales the stored sample, which is why the precomputed result is compared with
        // twice the direct value. Both paths use double, hence the much tighter tolerance.
        precise.precomputeSample(n, 0, 2.0, l, v, record.data());
        double precomputed;
        precise.evaluatePrecomputedSample(&precomputed, &diffuseD, &specularD, &mD, &f0D, record.data());
        EXPECT_NEAR(precomputed, 2 * valueD, 1e-12 * std::max(1.0, valueD));
    }
}

} // namespace cook_torrance_test
