/*
 * Compares the Phong and Blinn-Phong models with formulas written out a second time in the test. A
 * table pairs each isotropic class with its expected lobe, normalisation and default, and one test
 * runs the whole table over random geometries through the base interface. The remaining tests use
 * concrete models for what the table leaves out: hand-computed examples, degenerate directions,
 * the anisotropic class, parameter mappings, optimisation bounds and precomputed samples. The
 * helpers share no code with the models, so a mistake in a model's vector arithmetic is not
 * repeated in the expected value.
 */
#include "brdf/PhongBrdfModel.h"

#include "brdf/testing/BrdfTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace phong_model_test {

using namespace KELMIRO::brdf;
using KELMIRO::brdf::brdftest::directionAt;
using KELMIRO::brdf::brdftest::randomGeometries;

constexpr float pi = std::numbers::pi_v<float>;
const float up[3] = {0.0f, 0.0f, 1.0f};

// Every class through the interface, with its model, its exponent form and
// the lobe and normalisation it must compute for exponent e, written out
// from the definitions.
struct ClassCase
{
    const char* name;
    std::shared_ptr<LambertBasedBrdfModel<float>> model;
    ymf::SpecularModel family;
    // True when the model takes log2 of the exponent; the test must then pass 2^parameter to the
    // expected functions.
    bool logExponent;
    // In the model's own form, so a default exponent of 16 appears as 4 in a logarithmic class and
    // as 16 in a plain one.
    float defaultParameter;
    float (*expectedLobe)(const float* n, const float* l, const float* v, float cosLight, float e);
    float (*expectedNormalization)(float e);
};

float dot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// R.V from the reflection formula R = 2 (N.L) N - L; it may be negative, and callers must test the
// sign before taking a power.
float rv(const float* n, const float* l, const float* v)
{
    const float nl = dot(n, l);
    const float r[3] = {2 * nl * n[0] - l[0], 2 * nl * n[1] - l[1], 2 * nl * n[2] - l[2]};
    return dot(r, v);
}

// N.H without a guard: light and view must not be exactly opposed, or the result is 0 / 0.
float nh(const float* n, const float* l, const float* v)
{
    const float s[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
    return dot(n, s) / std::sqrt(dot(s, s));
}

// V.H, the divisor in two of the expected lobes. Unlike the models it has no floor, so the two
// agree only while V.H is above one millionth.
float vh(const float* l, const float* v)
{
    const float s[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
    return dot(v, s) / std::sqrt(dot(s, s));
}

std::vector<ClassCase> classCases()
{
    using M = ymf::SpecularModel;
    return {
        {"Phong75", std::make_shared<Phong75BrdfModel<float>>(), M::Phong, false, 4.0f,
         [](const float* n, const float* l, const float* v, float, float e) {
             return rv(n, l, v) > 0 ? std::pow(rv(n, l, v), e) : 0.0f;
         },
         [](float) { return 1.0f / pi; }},
        {"PhongNormalized", std::make_shared<PhongNormalizedBrdfModel<float>>(), M::Phong, true, 2.0f,
         [](const float* n, const float* l, const float* v, float, float e) {
             return rv(n, l, v) > 0 ? std::pow(rv(n, l, v), e) : 0.0f;
         },
         [](float e) { return (e + 1) / (2 * pi); }},
        {"PhongCosineLobe93", std::make_shared<PhongCosineLobe93BrdfModel<float>>(), M::Phong, true, 2.0f,
         [](const float* n, const float* l, const float* v, float c, float e) {
             return rv(n, l, v) > 0 ? std::pow(rv(n, l, v), e) * c : 0.0f;
         },
         [](float e) { return (e + 2) / (2 * pi); }},
        {"BlinnPhong77", std::make_shared<BlinnPhong77BrdfModel<float>>(), M::BlinnPhong, false, 16.0f,
         [](const float* n, const float* l, const float* v, float, float e) { return std::pow(nh(n, l, v), e); },
         [](float) { return 1.0f / pi; }},
        {"BlinnPhongNormalized", std::make_shared<BlinnPhongNormalizedBrdfModel<float>>(), M::BlinnPhong, true, 4.0f,
         [](const float* n, const float* l, const float* v, float, float e) { return std::pow(nh(n, l, v), e); },
         [](float e) { return (e + 2) / (8 * pi); }},
        {"BlinnPhongNormalizedVRay", std::make_shared<BlinnPhongNormalizedVRayBrdfModel<float>>(), M::BlinnPhong, true,
         4.0f,
         [](const float* n, const float* l, const float* v, float, float e) {
             return std::pow(nh(n, l, v), e) / vh(l, v);
         },
         [](float e) { return (e + 1) / (8 * pi); }},
        {"BlinnPhongCosineLobeLike", std::make_shared<BlinnPhongCosineLobeLikeBrdfModel<float>>(), M::BlinnPhong, true,
         4.0f,
         [](const float* n, const float* l, const float* v, float c, float e) { return std::pow(nh(n, l, v), e) * c; },
         [](float e) { return (e + 6) / (8 * pi); }},
        {"BlinnPhongNormalizedAS", std::make_shared<BlinnPhongNormalizedASBrdfModel<float, 1>>(), M::BlinnPhong, true,
         4.0f,
         [](const float* n, const float* l, const float* v, float c, float e) {
             return std::pow(nh(n, l, v), e) / (std::max(dot(n, v), c) * vh(l, v));
         },
         [](float e) { return (e + 1) / (8 * pi); }},
    };
}

TEST(PhongModels, LobesNormalisationsAndDirectEvaluationMatchTheDefinitions)
{
    const auto geometries = randomGeometries(40, 7);
    for (const ClassCase& c : classCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.model->getSpecularModel() == c.family);
        EXPECT_TRUE(c.model->getSpecularModelVariant().empty());
        EXPECT_EQ(c.model->getNumberOfLobeParameters(), 1);
        EXPECT_EQ(c.model->getNumberOfFresnelParameters(), 0);
        EXPECT_FALSE(c.model->hasFresnel());
        EXPECT_FALSE(c.model->isAnisotropic());
        float p = 0.0f;
        c.model->initDefaultLobeParameters(&p);
        EXPECT_EQ(p, c.defaultParameter);
        // For the logarithmic classes these parameters mean exponents 8 and about 45.3, for the
        // others 3 and 5.5. The fractional value makes sure the exponent is not handled as an
        // integer.
        for (float param : {3.0f, 5.5f}) {
            const float e = c.logExponent ? std::exp2(param) : param;
            EXPECT_NEAR(c.model->getLobeNormalization(&param), c.expectedNormalization(e), 1e-5f);
            for (const auto& g : geometries) {
                const float cosLight = brdftest::cosineOf(g.normal, g.light);
                const float expected = c.expectedLobe(g.normal.v, g.light.v, g.view.v, cosLight, e) *
                                       c.expectedNormalization(e);
                const float lobe =
                    c.model->evaluateSpecularLobe(g.normal.v, g.rotation, &param, g.light.v, g.view.v, cosLight);
                // The tolerance is absolute for lobes up to 1 and relative above, since sharp
                // lobes reach values where float rounding exceeds a fixed 1e-4.
                EXPECT_NEAR(lobe, expected, 1e-4f * std::max(1.0f, expected));
            }
        }
    }
}

// The one-step path must give the same value as the inherited evaluateSpecularLobe. The null
// pointer stands in the argument that the direct form does not read.
TEST(PhongModels, DirectEvaluationEqualsTheTwoStepLobe)
{
    const auto geometries = randomGeometries(20, 11);
    const BlinnPhongCosineLobeLikeBrdfModel<float> lewis;
    const BlinnPhongNormalizedASBrdfModel<float, 0> anisotropic;
    const PhongNormalizedBrdfModel<float> phong;
    // Both values matter only to the anisotropic model; the isotropic ones read the first,
    // exponent 2^4.5.
    const float p[2] = {4.5f, 2.0f};
    for (const auto& g : geometries) {
        const float c = brdftest::cosineOf(g.normal, g.light);
        EXPECT_FLOAT_EQ(lewis.evaluateSpecularLobeDirect(g.normal.v, 0, p, nullptr, g.light.v, g.view.v, c),
                        lewis.evaluateSpecularLobe(g.normal.v, 0, p, g.light.v, g.view.v, c));
        EXPECT_FLOAT_EQ(anisotropic.evaluateSpecularLobeDirect(g.normal.v, 0, p, nullptr, g.light.v, g.view.v, c),
                        anisotropic.evaluateSpecularLobe(g.normal.v, 0, p, g.light.v, g.view.v, c));
        EXPECT_FLOAT_EQ(phong.evaluateSpecularLobeDirect(g.normal.v, 0, p, nullptr, g.light.v, g.view.v, c),
                        phong.evaluateSpecularLobe(g.normal.v, 0, p, g.light.v, g.view.v, c));
    }
}

TEST(PhongModels, ExamplesOfTheFamily)
{
    const PhongNormalizedBrdfModel<float> normalized;
    const Phong75BrdfModel<float> phong75;
    const float two = 2.0f;
    // Parameter 2 is exponent 4, so e + 1 = 5.
    EXPECT_FLOAT_EQ(normalized.getLobeNormalization(&two), 5.0f / (2.0f * pi));
    // R = V: the mirror direction of the light is the view.
    const auto light = directionAt(30, 0);
    const auto view = directionAt(30, 180);
    EXPECT_FLOAT_EQ(normalized.evaluateUnnormalizedLobe(up, 0, &two, light.v, view.v, light.v[2]), 1.0f);
    const float four = 4.0f;
    // The view is tilted 10 degrees away from the mirror direction, so R.V is cos 10 = 0.985 and
    // its fourth power about 0.94. Here 4 is the exponent itself, not its logarithm.
    const auto offMirror = directionAt(40, 180);
    const float rvExpected = rv(up, light.v, offMirror.v);
    EXPECT_FLOAT_EQ(phong75.evaluateSpecularLobe(up, 0, &four, light.v, offMirror.v, light.v[2]),
                    std::pow(rvExpected, 4.0f) * 0.31830987f);
    // The same glossiness gives both parameter forms: 14 * 0.5 = 7, and 2^7 = 128.
    EXPECT_FLOAT_EQ(phong75.glossinessToLobeParameter(0.5f), 128.0f);
    EXPECT_FLOAT_EQ(normalized.glossinessToLobeParameter(0.5f), 7.0f);
    EXPECT_FLOAT_EQ(phong75.glossinessToLobeParameter(2.0f), 16384.0f) << "glossiness clamped to 1";
    EXPECT_FLOAT_EQ(phong75.lobeParameterToGlossiness(128.0f), 0.5f);
    // 28 / 14 = 2 lies above the range and is clamped to 1.
    EXPECT_FLOAT_EQ(normalized.lobeParameterToGlossiness(28.0f), 1.0f);
    EXPECT_EQ(normalized.getMaximumGlossiness(0), 1.0f);
    EXPECT_EQ(normalized.getMinimumGlossiness(0), 0.0f);
}

TEST(PhongModels, NoLobeBehindTheMirrorOrForOpposedDirections)
{
    const PhongNormalizedBrdfModel<float> phong;
    const BlinnPhongNormalizedBrdfModel<float> blinn;
    const BlinnPhongNormalizedASBrdfModel<float, 1> as;
    const float p = 3.0f;
    const auto light = directionAt(30, 0);
    const auto sameSide = directionAt(60, 0); // R.V < 0
    EXPECT_EQ(phong.evaluateSpecularLobe(up, 0, &p, light.v, sameSide.v, light.v[2]), 0.0f);
    // Light plus view is exactly the zero vector, so no half vector exists; the lobe must be 0 and
    // not NaN. The Ashikhmin-Shirley model also divides by V.H, which is 0 here and relies on its
    // floor.
    const float opposed[3] = {-light.v[0], -light.v[1], -light.v[2]};
    EXPECT_EQ(blinn.evaluateSpecularLobe(up, 0, &p, light.v, opposed, light.v[2]), 0.0f);
    EXPECT_EQ(as.evaluateSpecularLobe(up, 0, &p, light.v, opposed, light.v[2]), 0.0f);
}

// Reaches the floor on V.H while the power itself stays at 1, so the result shows the divisor
// alone.
TEST(PhongModels, VRayDividesByAtLeastOneMillionth)
{
    const BlinnPhongNormalizedVRayBrdfModel<float> vray;
    const float p = 0.0f; // exponent 1
    // Light and view nearly opposed and grazing: V.H is 0 while N.S > 0.
    const float lightUp[3] = {1.0f, 0.0f, 1e-8f};
    const float viewUp[3] = {-1.0f, 0.0f, 1e-8f};
    const float nh = 1.0f; // H = (0, 0, 1)
    // Exponent 1 makes the normalisation (1 + 1) / (8 pi), so the expected value is about 79577.
    const float expected = nh / 1e-6f * (2.0f / (8.0f * pi));
    EXPECT_NEAR(vray.evaluateSpecularLobe(up, 0, &p, lightUp, viewUp, 1e-8f), expected, expected * 1e-4f);
}

TEST(PhongModels, AnisotropicAshikhminShirley)
{
    const BlinnPhongNormalizedASBrdfModel<float, 0> model;
    EXPECT_TRUE(model.isAnisotropic());
    EXPECT_EQ(model.getNumberOfLobeParameters(), 2);
    EXPECT_EQ(model.getNumberOfParameters(5), 2);
    float defaults[2];
    model.initDefaultLobeParameters(defaults);
    EXPECT_EQ(defaults[0], 4.0f);
    EXPECT_EQ(defaults[1], 4.0f);
    // H along the normal: exponent 0, D = 1.
    const auto light = directionAt(30, 0);
    const auto view = directionAt(30, 180);
    const float p[2] = {3.0f, 5.0f};
    // Parameters 3 and 5 are exponents 8 and 32, each raised by 1 under the root.
    const float norm = std::sqrt(9.0f * 33.0f) / (8.0f * pi);
    EXPECT_FLOAT_EQ(model.getLobeNormalization(p), norm);
    const float c = light.v[2];
    // Light and view are both 30 degrees from the normal, so the larger of N.L and N.V is c, and
    // V.H is c as well. If rounding leaves hz just below 1, the exponent lies between 8 and 32,
    // but a base this close to 1 still gives a power of 1 within the tolerance.
    EXPECT_NEAR(model.evaluateSpecularLobe(up, 0, p, light.v, view.v, c), norm / (c * c), 1e-5f);
    // Off the normal the exponent mixes both axes by the half vector.
    const auto view2 = directionAt(50, 150);
    const float s[3] = {light.v[0] + view2.v[0], light.v[1] + view2.v[1], light.v[2] + view2.v[2]};
    const float len = std::sqrt(dot(s, s));
    const float h[3] = {s[0] / len, s[1] / len, s[2] / len};
    // Mean of exponents 8 and 32 weighted by the squared x and y parts of H. The normal is the z
    // axis, so h[2] below is also N.H.
    const float k = (8.0f * h[0] * h[0] + 32.0f * h[1] * h[1]) / (1 - h[2] * h[2]);
    const float expected = std::pow(h[2], k) / (std::max(view2.v[2], c) * dot(view2.v, h)) * norm;
    // A rotation of 1 is passed although the expected value has none, so a model that began to
    // turn the axes would fail here.
    EXPECT_NEAR(model.evaluateSpecularLobe(up, 1.0f, p, light.v, view2.v, c), expected, 1e-5f)
        << "the rotation is not applied";
}

TEST(PhongModels, LobeWidthsAndParameterMappings)
{
    const PhongNormalizedBrdfModel<float> phong;
    const BlinnPhongNormalizedASBrdfModel<float, 0> anisotropic;
    const float two = 2.0f;
    // The width comes from the parameter 2 and not from its exponent 4, which would give pi/8.
    EXPECT_FLOAT_EQ(phong.getLobeWidth(&two), pi / 4);
    EXPECT_FLOAT_EQ(phong.lobeParameterFromWidth(pi / 4), 2.0f);
    float widths[2];
    phong.getAnisotropicLobeWidths(widths, &two);
    // With a single parameter both axes must receive the same width.
    EXPECT_FLOAT_EQ(widths[0], pi / 4);
    EXPECT_FLOAT_EQ(widths[1], pi / 4);
    const float p[2] = {2.0f, 6.0f};
    // The mean parameter (2 + 6) / 2 = 4 gives pi/8, which is not the mean of the two separate
    // widths below.
    EXPECT_FLOAT_EQ(anisotropic.getLobeWidth(p), pi / 8);
    anisotropic.getAnisotropicLobeWidths(widths, p);
    EXPECT_FLOAT_EQ(widths[0], pi / 4);
    EXPECT_FLOAT_EQ(widths[1], pi / 12);
    // Parameter 0 is a legal lower bound in optimisation, and its width is infinite rather than an
    // error.
    EXPECT_TRUE(std::isinf(phong.getLobeWidth(std::vector<float>{0.0f}.data())));

    float scaled[2] = {2.0f, 6.0f};
    // The factor multiplies the logarithms, so exponents 4 and 64 become 8 and 512.
    anisotropic.scaleLobeParameters(scaled, 1.5f, 0);
    EXPECT_EQ(scaled[0], 3.0f);
    EXPECT_EQ(scaled[1], 9.0f);
}

TEST(PhongModels, BoundedOptimisationClampsAtZeroAndKeepsFresnel)
{
    const BlinnPhongNormalizedASBrdfModel<float, 0> model;
    // One value below the bound and one inside it: the first is clamped to 0, the second passes
    // unchanged.
    const float unbounded[2] = {-0.5f, 3.0f};
    float lobe[2] = {7, 7};
    float fresnel = 0.25f;
    model.restoreSpecularParametersFromBoundedOptimization(unbounded, lobe, &fresnel, 0);
    EXPECT_EQ(lobe[0], 0.0f);
    EXPECT_EQ(lobe[1], 3.0f);
    EXPECT_EQ(fresnel, 0.25f);
    // The sentinel 9 shows that preparation writes two values and leaves the third slot alone,
    // even though a Fresnel pointer is passed.
    float out[3] = {9, 9, 9};
    const float lobeIn[2] = {1.5f, 2.5f};
    model.prepareSpecularParametersForBoundedOptimization(lobeIn, &fresnel, out, 0);
    EXPECT_EQ(out[0], 1.5f);
    EXPECT_EQ(out[1], 2.5f);
    EXPECT_EQ(out[2], 9.0f) << "no Fresnel values";
    // The three-argument overload comes from the base class and stays visible through the
    // using-declaration in PhongBasedBrdfModel; for this model it throws.
    EXPECT_THROW(model.restoreSpecularParametersFromBoundedOptimization(unbounded, lobe, 0), std::runtime_error);
}

// Storing the geometry first and applying the material later must give the same result as a single
// evaluate call, scaled by the sample's weight.
TEST(PhongModels, PrecomputedSampleEqualsEvaluate)
{
    const BlinnPhongNormalizedBrdfModel<float> model;
    const auto geometries = randomGeometries(10, 3);
    // The model states how many bytes a record takes. One buffer is reused, so each geometry has
    // to be precomputed before it is evaluated.
    std::vector<unsigned char> record(model.getSampleRecordSize());
    const float diffuse = 0.3f, specular = 0.6f, p = 5.0f;
    for (const auto& g : geometries) {
        float direct = 0;
        model.evaluate(g.normal.v, g.rotation, &diffuse, &specular, &p, nullptr, g.light.v, g.view.v, &direct, 1);
        // The weight 0.5 goes into the record here and is not passed again, which is why the
        // stored result is half the direct one.
        model.precomputeSample(g.normal.v, g.rotation, 0.5f, g.light.v, g.view.v, record.data());
        float stored = 0;
        model.evaluatePrecomputedSample(&stored, &diffuse, &specular, &p, nullptr, record.data());
        EXPECT_FLOAT_EQ(stored, 0.5f * direct);
    }
}

} // namespace phong_model_test
