/*
 * Checks four families of Ward reflection models in isotropic, two-axis and covariance form.
 * Several tests loop over one list of all classes and fill a parameter block to suit each layout,
 * while the others build just the classes they need. Direct evaluation is compared with a formula
 * rebuilt from diffuse, lobe and Fresnel parts, and then serves as the reference for the
 * precomputed and linear records. Further tests cover clamping, glossiness, optimiser values,
 * regularisation, axis swapping and image conversion. Each test builds its own models and shares
 * no state with the others.
 */
#include "brdf/WardBrdfModel.h"

#include "brdf/testing/BrdfTesting.h"
#include "minimizer/BoundedParameters.h"
#include "vk/image/Image.h"

#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ward_model_test {

using namespace KELMIRO::brdf;
using Model = LambertBasedBrdfModel<float>;

constexpr float pi = std::numbers::pi_v<float>;

// The name spells out the template arguments, as in "Ward92<2,1,0>". It labels failures and is
// also parsed by ReportsFamilyFlagsAndCounts, so its format must keep one digit per argument.
struct NamedModel
{
    std::string name;
    std::unique_ptr<Model> model;
};

// Appends nine classes of one family: three anisotropy forms, each with the flag pairs (0,1),
// (1,0) and (1,1). The pair (0,0) is not instantiated.
template <template <class, int, int, int> class C>
void addClasses(std::vector<NamedModel>& models, const std::string& name)
{
    const auto add = [&]<int A, int F, int N>() {
        models.push_back({name + "<" + std::to_string(A) + "," + std::to_string(F) + "," + std::to_string(N) + ">",
                          std::make_unique<C<float, A, F, N>>()});
    };
    // The lambda takes no parameters from which its template arguments could be deduced, so
    // operator() is called by name. The word template is needed because the lambda's type depends
    // on C.
    add.template operator()<0, 0, 1>();
    add.template operator()<1, 0, 1>();
    add.template operator()<2, 0, 1>();
    add.template operator()<0, 1, 0>();
    add.template operator()<1, 1, 0>();
    add.template operator()<2, 1, 0>();
    add.template operator()<0, 1, 1>();
    add.template operator()<1, 1, 1>();
    add.template operator()<2, 1, 1>();
}

// All 36 Ward classes.
std::vector<NamedModel> allWardModels()
{
    std::vector<NamedModel> models;
    addClasses<Ward92BrdfModel>(models, "Ward92");
    addClasses<WardDuer06BrdfModel>(models, "WardDuer06");
    addClasses<WardBalanced10BrdfModel>(models, "WardBalanced10");
    addClasses<WardVRayBrdfModel>(models, "WardVRay");
    return models;
}

// Lobe parameters of a given roughness pair in the class's block layout.
std::vector<float> lobeBlock(const Model& model, float ax, float ay, float rho = 0.0f)
{
    // The parameter count selects the layout. One parameter drops ay and rho, two drop rho, and
    // three put rho between the roughnesses, so callers can pass the same values to each class.
    switch (model.getNumberOfLobeParameters()) {
    case 1:
        return {ax};
    case 2:
        return {ax, ay};
    default:
        return {ax, rho, ay};
    }
}

TEST(WardModel, NormalisedLobeAlongTheNormalAndOffIt)
{
    const Ward92BrdfModel<float, 0, 0, 1> ward92;
    const WardDuer06BrdfModel<float, 0, 0, 1> duer06;
    const WardBalanced10BrdfModel<float, 0, 0, 1> balanced10;
    const WardVRayBrdfModel<float, 0, 0, 1> vray;
    const Model* models[4] = {&ward92, &duer06, &balanced10, &vray};
    // Here h = (0.6, 0, 1.8), so the squared slope is 0.36 / 3.24 = 0.1111 and the exponential
    // exp(-0.1111 / 0.04) = 0.0622. The normalisation is 7.9577. What differs is the remaining
    // factor, cosine included: sqrt(0.8) / 4 = 0.2236 for the first value, 0.25 for the second and
    // fourth, and 0.8 * 3.6 / 1.8^4 = 0.2743 for the third.
    const float expected[4] = {0.110637f, 0.123696f, 0.135743f, 0.123696f};
    const float n[3] = {0, 0, 1}, light[3] = {0.6f, 0, 0.8f}, alpha = 0.2f;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(models[i]->getLobeNormalization(&alpha), 1.0f / (pi * 0.04f), 1e-4f);
        EXPECT_NEAR(models[i]->evaluateUnnormalizedLobe(n, 0, &alpha, n, n, 1), 0.25f, 1e-6f);
        // With light and view on the normal the exponential is 1, so the result is 7.9577 * 0.25
        // and the four families agree.
        EXPECT_NEAR(models[i]->evaluateSpecularLobe(n, 0, &alpha, n, n, 1), 1.989437f, 1e-5f);
        EXPECT_NEAR(models[i]->evaluateSpecularLobe(n, 0, &alpha, light, n, 0.8f), expected[i], 1e-6f);
    }
}

TEST(WardModel, ReportsFamilyFlagsAndCounts)
{
    for (const auto& [name, model] : allWardModels()) {
        SCOPED_TRACE(name);
        // The arguments sit at offsets 1, 3 and 5 after the bracket: "Ward92<2,1,0>" gives
        // anisotropy 2, Fresnel on and normalisation off.
        const int anisotropy = name[name.find('<') + 1] - '0';
        const bool fresnel = name[name.find('<') + 3] == '1';
        const bool normalized = name[name.find('<') + 5] == '1';
        EXPECT_TRUE(model->getSpecularModel() == ymf::SpecularModel::Ward);
        EXPECT_TRUE(model->getSpecularModelVariant().empty());
        EXPECT_EQ(model->getNumberOfLobeParameters(), anisotropy + 1);
        EXPECT_EQ(model->getNumberOfParameters(5), anisotropy + 1);
        // The count is 1 even for classes whose hasFresnel is false, so it can't be used to tell
        // whether Fresnel is applied.
        EXPECT_EQ(model->getNumberOfFresnelParameters(), 1);
        EXPECT_EQ(model->getNumberOfLobes(), 1);
        EXPECT_EQ(model->isAnisotropic(), anisotropy != 0);
        EXPECT_EQ(model->hasFresnel(), fresnel);
        EXPECT_EQ(model->isFresnelNormalized(), normalized);
        EXPECT_FALSE(model->hasColoredFresnel());
        EXPECT_FALSE(model->hasEnergyCompensation());
        EXPECT_FALSE(model->hasSheenLobe());
        EXPECT_EQ(model->getSpecularUpperBound(0.04f), 1.0f);
    }
}

// For every Ward class: evaluate is kd cos/pi + S lobe N with the Schlick
// weight S, and the one-channel sample evaluation agrees with it.
TEST(WardModel, EvaluateIsDiffusePlusFresnelWeightedLobe)
{
    const auto samples = brdftest::randomGeometries(40, 7);
    const float diffuse = 0.3f, specular = 0.7f, f0 = 0.04f;
    for (const auto& [name, model] : allWardModels()) {
        SCOPED_TRACE(name);
        const auto p = lobeBlock(*model, 0.15f, 0.3f, 0.01f);
        for (const auto& g : samples) {
            const float* n = g.normal.v;
            // No expected value here is negative, so the starting value -1 exposes a call that
            // leaves its output unwritten.
            float value = -1;
            model->evaluate(n, g.rotation, &diffuse, &specular, p.data(), &f0, g.light.v, g.view.v, &value, 1);
            const float cosLight = brdftest::cosineOf(g.normal, g.light);
            float s = specular;
            if (model->hasFresnel()) {
                float h[3] = {g.light.v[0] + g.view.v[0], g.light.v[1] + g.view.v[1], g.light.v[2] + g.view.v[2]};
                const float length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
                // The cosine is taken between the half vector and the view. Clamping it at zero
                // keeps the Schlick power within 0 to 1.
                const float c = std::max(0.0f, (h[0] * g.view.v[0] + h[1] * g.view.v[1] + h[2] * g.view.v[2]) / length);
                const float schlick = f0 + (1 - f0) * std::pow(1 - c, 5.0f);
                // The normalised form divides by f0, so the weight is exactly the specular value
                // at c = 1. At c = 0 and f0 = 0.04 the factor grows to 1 / 0.04 = 25.
                s *= model->isFresnelNormalized() ? schlick / f0 : schlick;
            }
            // The lobe value already contains the cosine of the light. That is why only the
            // diffuse term is multiplied by cosLight in the sum below.
            const float lobe = model->evaluateSpecularLobe(n, g.rotation, p.data(), g.light.v, g.view.v, cosLight);
            const float expected = diffuse * cosLight / pi + s * lobe;
            // The tolerance is absolute for values up to 1 and relative above, since narrow lobes
            // can reach large peaks.
            EXPECT_NEAR(value, expected, 1e-5f * std::max(1.0f, expected));
            float batch = -1;
            model->evaluateSampleBatch(&batch, 1, n, g.rotation, &diffuse, &specular, p.data(), &f0, g.light.v,
                                       g.view.v, 1.0f, nullptr, nullptr);
            EXPECT_NEAR(batch, value, 1e-5f * std::max(1.0f, value));
        }
        float untouched = -1;
        // Both direction pointers are null, so with a count of 0 they must not be read either.
        model->evaluate(samples[0].normal.v, 0, &diffuse, &specular, p.data(), &f0, nullptr, nullptr, &untouched, 0);
        EXPECT_EQ(untouched, -1) << "count 0 writes nothing";
    }
}

// With equal roughnesses and no correlation the lobe has no preferred axis. The random rotation
// must therefore drop out, and both anisotropic forms must match the isotropic one.
TEST(WardModel, EqualAxesGiveTheIsotropicLobeForEveryRotation)
{
    const Ward92BrdfModel<float, 0, 0, 1> isotropic;
    const Ward92BrdfModel<float, 1, 0, 1> anisotropic;
    const Ward92BrdfModel<float, 2, 0, 1> covariance;
    const auto samples = brdftest::randomGeometries(50, 11);
    for (const float alpha : {0.05f, 0.2f, 0.6f}) {
        const float pair[2] = {alpha, alpha}, block[3] = {alpha, 0, alpha};
        for (const auto& g : samples) {
            const float c = brdftest::cosineOf(g.normal, g.light);
            const float expected = isotropic.evaluateSpecularLobe(g.normal.v, 0, &alpha, g.light.v, g.view.v, c);
            const float tolerance = 2e-4f * std::max(1.0f, expected);
            EXPECT_NEAR(anisotropic.evaluateSpecularLobe(g.normal.v, g.rotation, pair, g.light.v, g.view.v, c),
                        expected, tolerance);
            EXPECT_NEAR(covariance.evaluateSpecularLobe(g.normal.v, g.rotation, block, g.light.v, g.view.v, c),
                        expected, tolerance);
        }
    }
    // The covariance form clamps its roughness to 0.6.
    const float wide[3] = {1.0f, 0, 1.0f}, clamped[3] = {0.6f, 0, 0.6f};
    // Clamping turns both blocks into the same numbers before anything else is computed, so exact
    // equality is expected here and no tolerance.
    for (const auto& g : samples) {
        const float c = brdftest::cosineOf(g.normal, g.light);
        EXPECT_EQ(covariance.evaluateSpecularLobe(g.normal.v, g.rotation, wide, g.light.v, g.view.v, c),
                  covariance.evaluateSpecularLobe(g.normal.v, g.rotation, clamped, g.light.v, g.view.v, c));
    }
}

TEST(WardModel, AnisotropicLobeFollowsItsAxesAndRotation)
{
    const WardDuer06BrdfModel<float, 1, 0, 1> anisotropic;
    const WardDuer06BrdfModel<float, 2, 0, 1> covariance;
    const float n[3] = {0, 0, 1}, alongX[3] = {0.6f, 0, 0.8f}, alongY[3] = {0, 0.6f, 0.8f};
    const float p[2] = {0.2f, 0.4f}, block[3] = {0.2f, 0, 0.4f};
    // Both lights have the squared slope 0.1111 against the normal. Along x the roughness 0.2
    // gives exp(-0.1111 / 0.04) = 0.062, along y the roughness 0.4 gives exp(-0.1111 / 0.16) =
    // 0.499.
    const float x = anisotropic.evaluateUnnormalizedLobe(n, 0, p, alongX, n, 0.8f);
    const float y = anisotropic.evaluateUnnormalizedLobe(n, 0, p, alongY, n, 0.8f);
    EXPECT_LT(x, y) << "wider along the second tangent axis";
    // A quarter turn swaps the axes.
    EXPECT_NEAR(anisotropic.evaluateUnnormalizedLobe(n, pi / 2, p, alongY, n, 0.8f), x, 1e-6f);
    // The covariance form must turn in the same sense and meet the same value, as its correlation
    // is zero.
    EXPECT_NEAR(covariance.evaluateUnnormalizedLobe(n, pi / 2, block, alongY, n, 0.8f), x, 1e-6f);

    // A correlation turns the lobe: the two diagonals differ.
    const float correlated[3] = {0.3f, 0.02f, 0.4f};
    // The two directions mirror each other in y and have equal length, so without correlation the
    // lobe would be the same for both. The difference comes from the positive middle entry alone.
    const float diagonal[3] = {0.42f, 0.42f, 0.8f}, antiDiagonal[3] = {0.42f, -0.42f, 0.8f};
    EXPECT_GT(covariance.evaluateUnnormalizedLobe(n, 0, correlated, diagonal, n, 0.8f),
              covariance.evaluateUnnormalizedLobe(n, 0, correlated, antiDiagonal, n, 0.8f));
}

TEST(WardModel, CovarianceCorrelationIsLimited)
{
    // Axis ratio squared 25 > 10: no correlation.
    EXPECT_EQ(clampCovarianceParameters(0.1f, 0.05f, 0.5f).r, 0.0f);
    // The axis ratio squared is 0.09 / 0.04 = 2.25, so the correlation survives but is cut from
    // 0.5 to 0.02. The negative input below shows that the limit keeps the sign.
    const WardCovariance c = clampCovarianceParameters(0.2f, 0.5f, 0.3f);
    EXPECT_NEAR(c.r, 0.1f * 0.2f, 1e-7f);
    EXPECT_NEAR(c.sxx, 0.04f, 1e-7f);
    EXPECT_NEAR(clampCovarianceParameters(0.2f, -0.5f, 0.3f).r, -0.02f, 1e-7f);
    // The roughnesses are clamped before squaring: 0 rises to 0.003 and 2 falls to 0.6, which
    // gives 0.36.
    const WardCovariance tiny = clampCovarianceParameters(0.0f, 0.0f, 2.0f);
    EXPECT_NEAR(tiny.sxx, 0.003f * 0.003f, 1e-9f);
    EXPECT_NEAR(tiny.syy, 0.36f, 1e-7f);
    const float block[3] = {0.2f, 0.01f, 0.3f};
    // The area is the root of the determinant, sxx * syy - r * r = 0.0036 - 0.0001 = 0.0035, so
    // about 0.0592.
    EXPECT_NEAR(covarianceArea(block), std::sqrt(0.04f * 0.09f - 0.0001f), 1e-7f);
    // With r = 0 the covariance matrix is the two-axis one, for any angle.
    for (const float phi : {0.0f, 0.3f, -1.2f}) {
        const WardSlopeMatrix a = anisotropicSlopeMatrix(0.2f, 0.3f, phi);
        const WardSlopeMatrix b = covarianceSlopeMatrix(0.2f, 0.0f, 0.3f, phi);
        EXPECT_NEAR(a.m00, b.m00, 1e-3f);
        EXPECT_NEAR(a.m01, b.m01, 1e-3f);
        EXPECT_NEAR(a.m11, b.m11, 1e-3f);
        EXPECT_NEAR(a.area, b.area, 1e-6f);
    }
}

// The light is below the surface, yet light plus view still points upward (z about 0.854), so the
// exponential is not zero. Two families carry a factor of the light's cosine and vanish. In the
// other two that cosine has cancelled out, and the lobe remains.
TEST(WardModel, LightBelowTheHorizonKeepsTheLobesWithoutCosLight)
{
    const float n[3] = {0, 0, 1}, view[3] = {-0.3f, 0, 0.9539392f};
    const float below[3] = {0.9949874f, 0, -0.1f};
    const float diffuse = 1, specular = 1, f0 = 1, alpha = 0.3f;
    const Ward92BrdfModel<float, 0, 0, 1> ward92;
    const WardDuer06BrdfModel<float, 0, 0, 1> duer06;
    const WardBalanced10BrdfModel<float, 0, 0, 1> balanced10;
    const WardVRayBrdfModel<float, 0, 0, 1> vray;
    const auto value = [&](const Model& m) {
        float out = -1;
        m.evaluate(n, 0, &diffuse, &specular, &alpha, &f0, below, view, &out, 1);
        return out;
    };
    // The diffuse weight is 1, so an exact zero also proves that the diffuse term is cut off below
    // the horizon.
    EXPECT_EQ(value(ward92), 0.0f);
    EXPECT_EQ(value(balanced10), 0.0f);
    EXPECT_GT(value(duer06), 0.0f);
    EXPECT_GT(value(vray), 0.0f);
}

// A normal along y has no x or z part to build tangents from, so it tests the choice of the frame.
// The view equals the normal throughout.
TEST(WardModel, NormalAlongYGetsATangentFrame)
{
    const WardVRayBrdfModel<float, 0, 0, 1> isotropic;
    const WardVRayBrdfModel<float, 1, 0, 1> anisotropic;
    const float n[3] = {0, 1, 0}, alpha = 0.2f, pair[2] = {0.2f, 0.2f}, narrow[2] = {0.1f, 0.4f};
    const float mirror[3] = {0, 1, 0}, off[3] = {0.6f, 0.8f, 0};
    EXPECT_NEAR(anisotropic.evaluateSpecularLobe(n, 0.4f, pair, off, mirror, 0.8f),
                isotropic.evaluateSpecularLobe(n, 0, &alpha, off, mirror, 0.8f), 1e-5f);
    // The light leans along x, which is the first tangent and so has roughness 0.1. The squared
    // slope 0.1111 gives exp(-11.1), far below half of the peak.
    EXPECT_LT(anisotropic.evaluateUnnormalizedLobe(n, 0, narrow, off, mirror, 0.8f),
              0.5f * anisotropic.evaluateUnnormalizedLobe(n, 0, narrow, mirror, mirror, 1.0f))
        << "the lobe falls off away from the mirror direction";
    float t[3], b[3];
    // The first tangent must be exactly x. For the second only the line along z is fixed, not its
    // sign.
    wardTangentFrame(n, t, b);
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_NEAR(std::abs(b[2]), 1.0f, 1e-7f);
}

TEST(WardModel, NoRoughnessGivesNoSpecularAndNoNaN)
{
    const float n[3] = {0, 0, 1}, light[3] = {0.6f, 0, 0.8f};
    const float diffuse = 0.5f, specular = 1, f0 = 0.5f;
    for (const auto& [name, model] : allWardModels()) {
        SCOPED_TRACE(name);
        // Negative zero compares equal to zero, but its reciprocal is negative infinity, so both
        // signs are tried.
        for (const float zero : {0.0f, -0.0f}) {
            // Only the first roughness is zero; the second stays at 0.3. One vanished axis is
            // enough to remove the lobe of the two-axis form, leaving the diffuse part 0.8 * 0.5 /
            // pi = 0.127.
            const auto p = lobeBlock(*model, zero, 0.3f);
            float out = -1;
            model->evaluate(n, 0.3f, &diffuse, &specular, p.data(), &f0, light, n, &out, 1);
            // The covariance form clamps the roughness to 0.003 and keeps a lobe.
            if (model->getNumberOfLobeParameters() == 3)
                EXPECT_GE(out, 0.8f * diffuse / pi - 1e-7f);
            else
                EXPECT_NEAR(out, 0.8f * diffuse / pi, 1e-7f);
            EXPECT_FALSE(std::isnan(model->evaluateUnnormalizedLobe(n, 0.3f, p.data(), light, n, 0.8f)));
            EXPECT_FALSE(std::isnan(model->evaluateSpecularLobe(n, 0.3f, p.data(), light, n, 0.8f)));
        }
    }
}

// Rebuilds the lobe as shadowing term times exponential times normalisation. The directions are
// read in a frame whose normal is z, so l[2] is the cosine of the light.
TEST(WardModel, ShadowingTermIsTheBrdfOverExponentialAndNormalization)
{
    const auto samples = brdftest::randomGeometries(20, 3);
    const float up[3] = {0, 0, 1}, alpha = 0.25f;
    for (const auto& [name, model] : allWardModels()) {
        // Keeps one class per family, as the exponential below is written for a single roughness
        // and has no Fresnel factor.
        if (model->getNumberOfLobeParameters() != 1 || model->hasFresnel())
            continue;
        SCOPED_TRACE(name);
        for (const auto& g : samples) {
            const float* l = g.light.v;
            const float* v = g.view.v;
            float h[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
            const float hh = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
            // Equals exp(-tan^2 / alpha^2) for the angle between normal and half vector. It must
            // come before the loop that normalises h, because hh belongs to the unnormalised
            // vector.
            const float e = std::exp((1 - hh / (h[2] * h[2])) / (alpha * alpha));
            const float length = std::sqrt(hh);
            for (float& x : h)
                x /= length;
            // Dividing by the cosine takes it out of the lobe value and leaves the plain BRDF.
            const float brdf = model->evaluateSpecularLobe(up, 0, &alpha, l, v, l[2]) / l[2];
            const float shadowing = model->getShadowingTerm(0, &alpha, l, v, h);
            EXPECT_NEAR(shadowing * e * model->getLobeNormalization(&alpha), brdf, 1e-4f * std::max(1.0f, brdf));
        }
        const float below[3] = {0.8f, 0, -0.6f};
        EXPECT_FALSE(std::isnan(model->getShadowingTerm(0, &alpha, below, up, up)));
    }
}

// Each case makes a cosine, or the sum of light and view, zero. Ward factors divide by such
// quantities, so the term has to stay finite and non-negative by its own limits.
TEST(WardModel, ShadowingTermIsFiniteAtTheHorizon)
{
    const float up[3] = {0, 0, 1}, grazing[3] = {1, 0, 0}, alpha[2] = {0.25f, 0.25f};
    const float away[3] = {-1, 0, 0};
    for (const auto& [name, model] : allWardModels()) {
        SCOPED_TRACE(name);
        // Light along the surface, half vector along the surface, light
        // straight against the view (no half vector).
        for (const auto& [l, v, h] : {std::tuple{grazing, up, up}, std::tuple{up, grazing, grazing},
                                      std::tuple{grazing, away, up}}) {
            const float value = model->getShadowingTerm(0, alpha, l, v, h);
            EXPECT_TRUE(std::isfinite(value));
            EXPECT_GE(value, 0.0f);
        }
    }
}

// Glossiness runs against roughness on a linear scale: 0 maps to 0.6, 1 to 0.003 and 0.5 to
// 0.3015. Inputs outside either range are clamped to its ends.
TEST(WardModel, GlossinessMapsOntoTheFirstRoughnessRow)
{
    const Ward92BrdfModel<float, 0, 1, 1> model;
    EXPECT_NEAR(model.glossinessToLobeParameter(0.5f), (0.6f + 0.003f) / 2, 1e-7f);
    EXPECT_NEAR(model.glossinessToLobeParameter(-1.0f), 0.6f, 1e-7f);
    EXPECT_NEAR(model.glossinessToLobeParameter(2.0f), 0.003f, 1e-7f);
    EXPECT_EQ(model.lobeParameterToGlossiness(0.003f), 1.0f);
    EXPECT_EQ(model.lobeParameterToGlossiness(0.9f), 0.0f);
    // The limits of row 1, 0.095 and 0.35, are expressed on the scale of row 0. They become about
    // 0.846 and 0.419, with the smaller roughness giving the larger glossiness.
    EXPECT_NEAR(model.getMaximumGlossiness(1), (0.6f - 0.095f) / (0.6f - 0.003f), 1e-6f);
    EXPECT_NEAR(model.getMinimumGlossiness(1), (0.6f - 0.35f) / (0.6f - 0.003f), 1e-6f);
    EXPECT_EQ(model.getMaximumGlossiness(2), 1.0f);
    EXPECT_EQ(model.getMinimumGlossiness(0), 0.0f);
    // Valid rows are 0 to 2; the next index throws and does not read past the bounds.
    EXPECT_THROW(model.getMaximumGlossiness(3), std::out_of_range);
}

TEST(WardModel, WidthsStartsAndScaling)
{
    const WardBalanced10BrdfModel<float, 0, 0, 1> isotropic;
    const WardBalanced10BrdfModel<float, 1, 0, 1> anisotropic;
    const WardBalanced10BrdfModel<float, 2, 0, 1> covariance;
    const float alpha = 0.2f, pair[2] = {0.1f, 0.3f}, block[3] = {0.1f, 0.05f, 0.3f};
    EXPECT_NEAR(isotropic.getLobeWidth(&alpha), 0.2f * std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(isotropic.getEffectiveLobeWidth(&alpha), 0.2f * std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(isotropic.getEquivalentRoughness(&alpha), 0.2f, 1e-6f);
    EXPECT_NEAR(isotropic.lobeParameterFromWidth(isotropic.getLobeWidth(&alpha)), 0.2f, 1e-6f);
    // The value 0.8 is 1 minus the mean roughness 0.2 of the pair, which makes the effective width
    // acos(0.8944)^2 = 0.215. The plain width uses the same mean, times sqrt(2).
    const float effective = std::pow(std::acos(std::sqrt(0.8f)), 2.0f);
    for (const Model* m : {static_cast<const Model*>(&anisotropic), static_cast<const Model*>(&covariance)}) {
        // Both layouts hold the roughnesses 0.1 and 0.3. The expected widths are the same, so the
        // middle entry 0.05 must not enter them.
        const float* p = m == &anisotropic ? pair : block;
        EXPECT_NEAR(m->getLobeWidth(p), 0.2f * std::sqrt(2.0f), 1e-6f);
        EXPECT_NEAR(m->getEffectiveLobeWidth(p), effective, 1e-6f);
        float widths[2];
        m->getAnisotropicLobeWidths(widths, p);
        EXPECT_NEAR(widths[0], 0.1f * std::sqrt(2.0f), 1e-6f);
        EXPECT_NEAR(widths[1], 0.3f * std::sqrt(2.0f), 1e-6f);
    }
    // A mean of 1.5 would put a negative number under the root, and the result still must not be
    // NaN.
    const float wide[2] = {1.5f, 1.5f};
    EXPECT_FALSE(std::isnan(anisotropic.getEffectiveLobeWidth(wide)));

    // Glossiness 0.5 gives the middle of the range, 0.3015. A ratio of 3 splits it into 0.15075
    // and 0.45225, which keeps the mean and puts the smaller value first.
    const float c = (0.6f + 0.003f) / 2;
    float out[3] = {-1, -1, -1};
    anisotropic.initLobeParameters(out, 0.5f, 1.0f);
    EXPECT_NEAR(out[0], c, 1e-6f);
    EXPECT_NEAR(out[1], c, 1e-6f);
    anisotropic.initLobeParameters(out, 0.5f, 3.0f);
    EXPECT_NEAR(out[0], c / 2, 1e-6f);
    EXPECT_NEAR(out[1], 3 * c / 2, 1e-6f);
    covariance.initLobeParameters(out, 0.5f, 3.0f);
    EXPECT_NEAR(out[0], c / 2, 1e-6f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_NEAR(out[2], 3 * c / 2, 1e-6f);
    covariance.initDefaultLobeParameters(out);
    EXPECT_EQ(out[0], 0.35f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.35f);

    // Scaling clamps the roughness entries to the row and leaves rho alone.
    float scaled[3] = {0.2f, 0.05f, 0.3f};
    // Scaling divides: by 2 the roughnesses become 0.1 and 0.15, both inside row 1. Dividing those
    // by 0.1 afterwards gives 1 and 1.5, which both stop at 0.35.
    covariance.scaleLobeParameters(scaled, 2.0f, 1);
    EXPECT_NEAR(scaled[0], 0.1f, 1e-7f);
    EXPECT_EQ(scaled[1], 0.05f);
    EXPECT_NEAR(scaled[2], 0.15f, 1e-7f);
    covariance.scaleLobeParameters(scaled, 0.1f, 1);
    EXPECT_NEAR(scaled[0], 0.35f, 1e-7f);
    EXPECT_NEAR(scaled[2], 0.35f, 1e-7f);
}

TEST(WardModel, BoundedOptimisationMovesTheInverseRoughness)
{
    const WardVRayBrdfModel<float, 0, 1, 1> isotropic;
    const WardVRayBrdfModel<float, 2, 1, 1> covariance;
    const float alpha = 0.8f;
    float internal[2] = {};
    isotropic.prepareSpecularParametersForBoundedOptimization(&alpha, nullptr, internal, 0);
    // Preparing does not clamp: 0.8 is stored as 0.1 / 0.8 = 0.125, which lies below the lower
    // bound. Restoring does clamp, so 0.6 comes back and not 0.8.
    EXPECT_NEAR(internal[0], 0.125f, 1e-7f);
    float restored = 0;
    isotropic.restoreSpecularParametersFromBoundedOptimization(internal, &restored, 0);
    EXPECT_NEAR(restored, 0.6f, 1e-6f);
    EXPECT_EQ(isotropic.getLobeBoundPenalty(internal, 0, nullptr),
              KELMIRO::minimizer::boundPenalty(0.1f / 0.8f, 0.1f / 0.6f, 0.1f / 0.003f));
    const float inside = 1.0f;
    EXPECT_EQ(isotropic.getLobeBoundPenalty(&inside, 0, nullptr), 0.0f);
    const float userMinimum = 0.2f;
    EXPECT_GT(isotropic.getLobeBoundPenalty(&inside, 0, &userMinimum), 0.0f)
        << "a caller's smallest roughness 0.2 bounds 0.1/r at 0.5";

    const float block[3] = {0.2f, 0.05f, 0.4f}, f0 = 0.2f;
    float prepared[4] = {};
    covariance.prepareSpecularParametersForBoundedOptimization(block, &f0, prepared, 0);
    EXPECT_NEAR(prepared[0], 0.5f, 1e-6f);
    EXPECT_EQ(prepared[1], 0.0f);
    EXPECT_NEAR(prepared[2], 0.25f, 1e-6f);
    // Puts a value into the correlation slot to show that restoring ignores it and writes zero.
    prepared[1] = 7;
    float lobe[3] = {}, fresnel = 0;
    covariance.restoreSpecularParametersFromBoundedOptimization(prepared, lobe, &fresnel, 0);
    EXPECT_NEAR(lobe[0], 0.2f, 1e-6f);
    EXPECT_EQ(lobe[1], 0.0f);
    EXPECT_NEAR(lobe[2], 0.4f, 1e-6f);
    EXPECT_NEAR(fresnel, 0.2f, 1e-5f);
    // Fresnel alone goes to the start of the block.
    float fresnelOnly = 0;
    covariance.prepareSpecularParametersForBoundedOptimization(nullptr, &f0, prepared, 0);
    covariance.restoreSpecularParametersFromBoundedOptimization(prepared, nullptr, &fresnelOnly, 0);
    EXPECT_NEAR(fresnelOnly, 0.2f, 1e-5f);

    const float outside[3] = {0.1f, 0, 200.0f};
    EXPECT_GT(covariance.getLobeBoundPenalty(outside, 0, nullptr), 0.0f) << "the second roughness is penalised";
    // The two roughness slots lie inside the bounds, so a large correlation slot must cost
    // nothing.
    const float correlationOnly[3] = {1.0f, 500.0f, 1.0f};
    EXPECT_EQ(covariance.getLobeBoundPenalty(correlationOnly, 0, nullptr), 0.0f);
}

TEST(WardModel, RegularisationFavoursWideIsotropicLobes)
{
    const Ward92BrdfModel<float, 0, 0, 1> isotropic;
    const Ward92BrdfModel<float, 1, 0, 1> anisotropic;
    const Ward92BrdfModel<float, 2, 0, 1> covariance;
    struct Case
    {
        float alpha, expected;
    };
    // The linear term is 0.001 * (0.6 - alpha) / 0.597, from 0 at the widest lobe to 0.001 at the
    // narrowest. At 0.6 itself the expected value is 1.5 and not 1, so reaching the upper limit
    // carries an extra cost.
    const Case cases[] = {{0.6f, 1.5f}, {0.003f, 1.001f}, {0.5f, 1.0f + 0.001f * 0.1f / 0.597f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha);
        EXPECT_NEAR(isotropic.getLobeRegularization(nullptr, &c.alpha, nullptr, 0), c.expected, 1e-6f);
        // Equal axes must add nothing to the isotropic value, and the correlation 0.3 must not
        // count.
        const float pair[2] = {c.alpha, c.alpha}, block[3] = {c.alpha, 0.3f, c.alpha};
        EXPECT_NEAR(anisotropic.getLobeRegularization(nullptr, pair, nullptr, 0), c.expected, 1e-6f);
        EXPECT_NEAR(covariance.getLobeRegularization(nullptr, block, nullptr, 0), c.expected, 1e-6f);
    }
    // The smaller roughness 0.05 enters the linear term. The second term grows with the gap
    // between the axes, and the last one starts beyond a ratio of 6: (8 - 6)^2 = 4. Together they
    // give about 1.0468.
    const float ratio8[2] = {0.05f, 0.4f};
    // Axis ratio 8: the excess 2 enters squared.
    const float expected = 1 + 0.001f * (0.6f - 0.05f) / 0.597f +
                           0.01f * (0.99f * 0.4f - 0.05f) / (0.99f * 0.6f - 0.003f) + 0.01f * 4.0f;
    EXPECT_NEAR(anisotropic.getLobeRegularization(nullptr, ratio8, nullptr, 0), expected, 1e-6f);
    // Two zero roughnesses would make the axis ratio 0 / 0.
    const float zero[2] = {0, 0};
    EXPECT_FALSE(std::isnan(anisotropic.getLobeRegularization(nullptr, zero, nullptr, 0)));
}

TEST(WardModel, CanonicalAnisotropyKeepsTheLobe)
{
    const WardDuer06BrdfModel<float, 1, 0, 1> anisotropic;
    const WardDuer06BrdfModel<float, 2, 0, 1> covariance;
    // These axes differ by 2.5 percent, which counts as isotropic. Both become the mean 0.2025 and
    // the rotation, now without effect, is reset to zero.
    float near[2] = {0.2f, 0.205f}, rotation = 1.0f;
    anisotropic.canonicalizeAnisotropy(near, rotation);
    EXPECT_NEAR(near[0], 0.2025f, 1e-7f);
    EXPECT_EQ(near[0], near[1]);
    EXPECT_EQ(rotation, 0.0f);
    // A null lobe block must be accepted.
    anisotropic.canonicalizeAnisotropy(nullptr, rotation);

    const auto samples = brdftest::randomGeometries(30, 5);
    // Swapping the axes needs a quarter turn, and the sign of the start decides its direction: 0.3
    // becomes -1.271 and -0.3 becomes 1.271. So the angle stays within a quarter turn of zero.
    for (const float start : {0.3f, -0.3f}) {
        float pair[2] = {0.4f, 0.2f}, block[3] = {0.4f, 0.0f, 0.2f};
        // The call changes its block in place, so the original order is kept here as the reference
        // for the lobe comparison.
        const float before[2] = {0.4f, 0.2f};
        float r1 = start, r2 = start;
        anisotropic.canonicalizeAnisotropy(pair, r1);
        covariance.canonicalizeAnisotropy(block, r2);
        EXPECT_EQ(pair[0], 0.2f);
        EXPECT_EQ(pair[1], 0.4f);
        EXPECT_EQ(block[0], 0.2f);
        EXPECT_EQ(block[2], 0.4f);
        EXPECT_NEAR(r1, start >= 0 ? start - pi / 2 : start + pi / 2, 1e-6f);
        EXPECT_EQ(r1, r2);
        for (const auto& g : samples) {
            const float c = brdftest::cosineOf(g.normal, g.light);
            const float expected = anisotropic.evaluateSpecularLobe(g.normal.v, start, before, g.light.v, g.view.v, c);
            EXPECT_NEAR(anisotropic.evaluateSpecularLobe(g.normal.v, r1, pair, g.light.v, g.view.v, c), expected,
                        1e-4f * std::max(1.0f, expected));
            EXPECT_NEAR(covariance.evaluateSpecularLobe(g.normal.v, r2, block, g.light.v, g.view.v, c), expected,
                        1e-4f * std::max(1.0f, expected));
        }
    }
}

TEST(WardModel, CovarianceParameterImagesGivePrincipalAxes)
{
    const WardVRayBrdfModel<float, 0, 0, 1> isotropic;
    const WardVRayBrdfModel<float, 1, 0, 1> anisotropic;
    const WardVRayBrdfModel<float, 2, 0, 1> covariance;
    // The isotropic form has nothing to convert. The two-axis form converts its rotation for GLSL
    // but not its roughnesses, which are already principal ones. The covariance form converts
    // both.
    EXPECT_FALSE(isotropic.canConvertParameterImage(ID_KELMIRO_GLSL, 5));
    EXPECT_TRUE(anisotropic.canConvertParameterImage(ID_KELMIRO_GLSL, 7));
    EXPECT_FALSE(anisotropic.canConvertParameterImage(ID_KELMIRO_PLAIN, 5));
    EXPECT_TRUE(covariance.canConvertParameterImage(ID_KELMIRO_PLAIN, 5));
    EXPECT_TRUE(covariance.canConvertParameterImage(ID_KELMIRO_PLAIN, 7));
    EXPECT_FALSE(covariance.canConvertParameterImage(ID_KELMIRO_GLSL, 6));

    vk::Image<float> lobes(3, 1, 1, 3);
    // The first texel is wider along x, the second along y, and the third is correlated, so
    // neither of its principal axes lies on x or y.
    const float texels[9] = {0.3f, 0, 0.1f, 0.1f, 0, 0.3f, 0.3f, 0.02f, 0.4f};
    std::copy(texels, texels + 9, lobes.data());
    vk::Image<float> out;
    ASSERT_TRUE(covariance.convertParameterImage(ID_KELMIRO_PLAIN, 5, &out, 3, 1, 1, &lobes, nullptr));
    // Asserted and not just expected, because the reads below index the data by this channel
    // count.
    ASSERT_EQ(out.channels(), 2u);
    EXPECT_NEAR(out.data()[0], 0.3f, 1e-6f);
    EXPECT_NEAR(out.data()[1], 0.1f, 1e-6f);
    EXPECT_NEAR(out.data()[2], 0.3f, 1e-6f);
    EXPECT_NEAR(out.data()[3], 0.1f, 1e-6f);
    // The principal roughnesses keep the determinant.
    EXPECT_NEAR(out.data()[4] * out.data()[5], covarianceArea(texels + 6), 1e-6f);

    // Principal axis: along x for the first texel, along y for the second.
    ASSERT_TRUE(covariance.convertParameterImage(ID_KELMIRO_PLAIN, 7, &out, 3, 1, 1, nullptr, &lobes));
    ASSERT_EQ(out.channels(), 1u);
    EXPECT_NEAR(out.data()[0], 0.0f, 1e-6f);
    // For this texel d = -0.08 and m = 0.08, so their sum is about zero and the fixed axis pi/2 is
    // taken.
    EXPECT_NEAR(out.data()[1], pi / 2, 1e-6f);
    vk::Image<float> rotation(3, 1, 1, 1);
    std::fill(rotation.data(), rotation.data() + 3, 0.25f);
    // The texel's own rotation is added to the axis before cosine and sine are formed, giving
    // angles 0.25 and 0.25 + pi/2.
    ASSERT_TRUE(covariance.convertParameterImage(ID_KELMIRO_GLSL, 7, &out, 3, 1, 1, &rotation, &lobes));
    ASSERT_EQ(out.channels(), 2u);
    EXPECT_NEAR(out.data()[0], std::cos(0.25f), 1e-6f);
    EXPECT_NEAR(out.data()[1], std::sin(0.25f), 1e-6f);
    EXPECT_NEAR(out.data()[2], std::cos(0.25f + pi / 2), 1e-6f);
    // Without a rotation image the direction is written straight from the axis, (1, 0) and (0, 1)
    // for the first two texels.
    ASSERT_TRUE(covariance.convertParameterImage(ID_KELMIRO_GLSL, 7, &out, 3, 1, 1, nullptr, &lobes));
    EXPECT_NEAR(out.data()[0], 1.0f, 1e-6f);
    EXPECT_NEAR(out.data()[2], 0.0f, 1e-6f);
    EXPECT_NEAR(out.data()[3], 1.0f, 1e-6f);

    // The output starts with a width no call asks for, so a refused call that resized it would
    // show in the check of kept.width().
    vk::Image<float> kept(5, 1, 1, 2), wrong(3, 1, 1, 2);
    EXPECT_FALSE(covariance.convertParameterImage(ID_KELMIRO_PLAIN, 5, &kept, 3, 1, 1, &wrong, nullptr));
    EXPECT_FALSE(covariance.convertParameterImage(ID_KELMIRO_PLAIN, 7, &kept, 3, 1, 1, nullptr, &wrong));
    EXPECT_FALSE(covariance.convertParameterImage(ID_KELMIRO_PLAIN, 5, &kept, 1, 3, 1, &lobes, nullptr))
        << "the same texel count in another shape is refused";
    EXPECT_EQ(kept.width(), 5u);
    EXPECT_FALSE(covariance.convertParameterImage(ID_KELMIRO_PLAIN, 6, &out, 3, 1, 1, &lobes, nullptr));
    EXPECT_FALSE(covariance.convertParameterImage(ID_KELMIRO_PLAIN, 5, nullptr, 3, 1, 1, &lobes, nullptr));
}

TEST(WardModel, PrecomputedAndLinearRecordsEqualDirectEvaluation)
{
    const auto samples = brdftest::randomGeometries(60, 23);
    const float diffuse = 0.4f, specular = 0.6f, f0 = 0.05f, weight = 1.7f;
    for (const auto& [name, model] : allWardModels()) {
        SCOPED_TRACE(name);
        const bool isotropic = model->getNumberOfLobeParameters() == 1;
        // Sizes are in bytes. They correspond to 4 or 8 floats for the plain record and 6 or 10
        // for the linear one, and tests with fixed float arrays rely on them.
        EXPECT_EQ(model->getSampleRecordSize(), isotropic ? 16 : 32);
        EXPECT_EQ(model->getLinearSampleRecordSize(), isotropic ? 24 : 40);
        std::vector<unsigned char> record(model->getSampleRecordSize());
        std::vector<unsigned char> linear(model->getLinearSampleRecordSize());
        for (const auto& [ax, ay] : {std::pair{0.2f, 0.2f}, std::pair{0.08f, 0.35f}, std::pair{0.5f, 0.01f}}) {
            // The correlation is left at zero because records ignore it, and a correlated block
            // would not match direct evaluation.
            const auto p = lobeBlock(*model, ax, ay);
            for (const auto& g : samples) {
                float direct = 0;
                model->evaluate(g.normal.v, g.rotation, &diffuse, &specular, p.data(), &f0, g.light.v, g.view.v,
                                &direct, 1);
                // The sample weight is stored in the record when it is built, so direct evaluation
                // has to be multiplied by it.
                const float expected = weight * direct;
                const float tolerance = 2e-4f * std::max(1.0f, expected);

                model->precomputeSample(g.normal.v, g.rotation, weight, g.light.v, g.view.v, record.data());
                float fromRecord = -1;
                model->evaluatePrecomputedSample(&fromRecord, &diffuse, &specular, p.data(), &f0, record.data());
                EXPECT_NEAR(fromRecord, expected, tolerance);

                model->precomputeLinearSample(g.normal.v, g.rotation, weight, g.light.v, g.view.v, linear.data());
                float terms[3];
                // The terms are the diffuse factor, the lobe factor and the Schlick power (1 -
                // c)^5. The first two already hold the weight. Diffuse, specular and f0 are
                // applied outside, which keeps the result linear in the two colours.
                model->evaluateLinearTerms(terms, p.data(), linear.data());
                float s = specular;
                if (model->hasFresnel()) {
                    const float fresnel = f0 + (1 - f0) * terms[2];
                    s *= model->isFresnelNormalized() ? fresnel / f0 : fresnel;
                } else {
                    EXPECT_EQ(terms[2], 0.0f);
                }
                EXPECT_NEAR(diffuse * terms[0] + s * terms[1], expected, tolerance);
            }
        }
    }
}

TEST(WardModel, IsotropicRecordFoldsTheGeometricFactor)
{
    const Ward92BrdfModel<float, 0, 0, 1> model;
    const float n[3] = {0, 0, 1}, light[3] = {0.6f, 0, 0.8f}, alpha = 0.2f;
    float record[4];
    model.precomputeSample(n, 0, 2.0f, light, n, record);
    // The first entry joins weight, geometric factor and 1 / pi. The second is the negative
    // squared slope and the third the weighted cosine 2 * 0.8. None depends on the roughness.
    EXPECT_NEAR(record[0], 0.25f * std::sqrt(0.8f) * 2 / pi, 1e-7f);
    EXPECT_NEAR(record[1], -0.1111111f, 1e-6f);
    EXPECT_NEAR(record[2], 1.6f, 1e-6f);
    const float zero = 0, one = 1;
    float out = -1;
    // Evaluation divides the first entry by alpha^2 and multiplies by exp(-0.1111 / 0.04): 0.14235
    // / 0.04 * 0.0622 = 0.2213. The null f0 is allowed since this class has no Fresnel.
    model.evaluatePrecomputedSample(&out, &zero, &one, &alpha, nullptr, record);
    EXPECT_NEAR(out, 2 * 0.110637f, 2e-6f);
}

TEST(WardModel, RecordOfAHalfVectorBelowTheSurfaceEvaluatesToZero)
{
    // Light plus view is (0.2, 0, -1.4), so the half vector points into the surface.
    const float n[3] = {0, 0, 1}, light[3] = {0.8f, 0, -0.6f}, view[3] = {-0.6f, 0, -0.8f};
    const float diffuse = 1, specular = 1, f0 = 0.5f;
    for (const auto& [name, model] : allWardModels()) {
        SCOPED_TRACE(name);
        const auto p = lobeBlock(*model, 0.2f, 0.3f);
        // One buffer serves both record kinds; the linear size is the larger one in every class.
        std::vector<unsigned char> record(model->getLinearSampleRecordSize());
        model->precomputeSample(n, 0.5f, 1.0f, light, view, record.data());
        float out = -1;
        model->evaluatePrecomputedSample(&out, &diffuse, &specular, p.data(), &f0, record.data());
        EXPECT_EQ(out, 0.0f);
        model->precomputeLinearSample(n, 0.5f, 1.0f, light, view, record.data());
        float terms[3];
        model->evaluateLinearTerms(terms, p.data(), record.data());
        EXPECT_EQ(terms[0], 0.0f);
        EXPECT_EQ(terms[1], 0.0f);
        // The Schlick power is 1, as for a cosine of zero, although the true cosine of 0.707 would
        // give 0.002. With the first two terms at zero it has no effect on the result.
        EXPECT_EQ(terms[2], model->hasFresnel() ? 1.0f : 0.0f);
    }
}

TEST(WardModel, CovarianceRecordIgnoresTheCorrelation)
{
    const WardBalanced10BrdfModel<float, 2, 0, 1> covariance;
    // The light leans equally along x and y, so the mixed slope term is not zero and a correlation
    // can show.
    const float n[3] = {0, 0, 1}, light[3] = {0.42f, 0.42f, 0.8043631f};
    const float correlated[3] = {0.2f, 0.1f, 0.4f}, uncorrelated[3] = {0.2f, 0.0f, 0.4f};
    const float diffuse = 0, specular = 1, f0 = 1;
    float record[8];
    covariance.precomputeSample(n, 0, 1.0f, light, n, record);
    float a = 0, b = 0, direct = 0, directUncorrelated = 0;
    covariance.evaluatePrecomputedSample(&a, &diffuse, &specular, correlated, &f0, record);
    covariance.evaluatePrecomputedSample(&b, &diffuse, &specular, uncorrelated, &f0, record);
    covariance.evaluate(n, 0, &diffuse, &specular, correlated, &f0, light, n, &direct, 1);
    covariance.evaluate(n, 0, &diffuse, &specular, uncorrelated, &f0, light, n, &directUncorrelated, 1);
    // Exact equality proves that the record path never uses the middle entry. Direct evaluation
    // does use it, which the last check confirms by demanding a visible difference.
    EXPECT_EQ(a, b);
    EXPECT_NEAR(b, directUncorrelated, 1e-5f);
    EXPECT_GT(std::abs(direct - directUncorrelated), 1e-3f);
}

TEST(WardModel, LinearRecordCarriesTheSchlickFactor)
{
    const WardVRayBrdfModel<float, 0, 1, 1> fresnel;
    const WardVRayBrdfModel<float, 1, 0, 1> plain;
    const float n[3] = {0, 0, 1}, s = std::sqrt(0.75f);
    // The half vector is the normal and the view's cosine against it 0.5, so the power is 0.5^5 =
    // 0.03125.
    const float light[3] = {-s, 0, 0.5f}, view[3] = {s, 0, 0.5f};
    float record[10], terms[3];
    const float alpha = 0.3f, pair[2] = {0.3f, 0.3f};
    fresnel.precomputeLinearSample(n, 0, 1, light, view, record);
    EXPECT_NEAR(fresnel.evaluateLinearTerms(terms, &alpha, record)[2], 0.03125f, 1e-6f);
    // With light, view and normal equal the cosine is 1 and the power vanishes.
    fresnel.precomputeLinearSample(n, 0, 1, n, n, record);
    EXPECT_EQ(fresnel.evaluateLinearTerms(terms, &alpha, record)[2], 0.0f);
    plain.precomputeLinearSample(n, 0, 1, light, view, record);
    EXPECT_EQ(plain.evaluateLinearTerms(terms, pair, record)[2], 0.0f);
    // The diffuse term is weight times cosine over pi, here 1 * 0.5 / pi, and is filled in even
    // though the class has no Fresnel.
    EXPECT_NEAR(terms[0], 0.5f / pi, 1e-7f);
}

} // namespace ward_model_test
