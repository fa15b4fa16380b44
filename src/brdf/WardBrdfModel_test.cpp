#include "brdf/WardBrdfModel.h"

#include "brdf/testing/BrdfTesting.h"
#include "minimizer/BoundedParameters.h"
#include "vk/image/Image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace ward_model_test {

using namespace KELMIRO::brdf;
using Model = LambertBasedBrdfModel<float>;

constexpr float pi = std::numbers::pi_v<float>;

struct NamedModel
{
    std::string name;
    std::unique_ptr<Model> model;
};

template <template <class, int, int, int> class C>
void addClasses(std::vector<NamedModel>& models, const std::string& name)
{
    const auto add = [&]<int A, int F, int N>() {
        models.push_back({name + "<" + std::to_string(A) + "," + std::to_string(F) + "," + std::to_string(N) + ">",
                          std::make_unique<C<float, A, F, N>>()});
    };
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
    const float expected[4] = {0.110637f, 0.123696f, 0.135743f, 0.123696f};
    const float n[3] = {0, 0, 1}, light[3] = {0.6f, 0, 0.8f}, alpha = 0.2f;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(models[i]->getLobeNormalization(&alpha), 1.0f / (pi * 0.04f), 1e-4f);
        EXPECT_NEAR(models[i]->evaluateUnnormalizedLobe(n, 0, &alpha, n, n, 1), 0.25f, 1e-6f);
        EXPECT_NEAR(models[i]->evaluateSpecularLobe(n, 0, &alpha, n, n, 1), 1.989437f, 1e-5f);
        EXPECT_NEAR(models[i]->evaluateSpecularLobe(n, 0, &alpha, light, n, 0.8f), expected[i], 1e-6f);
    }
}

TEST(WardModel, ReportsFamilyFlagsAndCounts)
{
    for (const auto& [name, model] : allWardModels()) {
        SCOPED_TRACE(name);
        const int anisotropy = name[name.find('<') + 1] - '0';
        const bool fresnel = name[name.find('<') + 3] == '1';
        const bool normalized = name[name.find('<') + 5] == '1';
        EXPECT_TRUE(model->getSpecularModel() == ymf::SpecularModel::Ward);
        EXPECT_TRUE(model->getSpecularModelVariant().empty());
        EXPECT_EQ(model->getNumberOfLobeParameters(), anisotropy + 1);
        EXPECT_EQ(model->getNumberOfParameters(5), anisotropy + 1);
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
            float value = -1;
            model->evaluate(n, g.rotation, &diffuse, &specular, p.data(), &f0, g.light.v, g.view.v, &value, 1);
            const float cosLight = brdftest::cosineOf(g.normal, g.light);
            float s = specular;
            if (model->hasFresnel()) {
                float h[3] = {g.light.v[0] + g.view.v[0], g.light.v[1] + g.view.v[1], g.light.v[2] + g.view.v[2]};
                const float length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
                const float c = std::max(0.0f, (h[0] * g.view.v[0] + h[1] * g.view.v[1] + h[2] * g.view.v[2]) / length);
                const float schlick = f0 + (1 - f0) * std::pow(1 - c, 5.0f);
                s *= model->isFresnelNormalized() ? schlick / f0 : schlick;
            }
            const float lobe = model->evaluateSpecularLobe(n, g.rotation, p.data(), g.light.v, g.view.v, cosLight);
            const float expected = diffuse * cosLight / pi + s * lobe;
            EXPECT_NEAR(value, expected, 1e-5f * std::max(1.0f, expected));
            float batch = -1;
            model->evaluateSampleBatch(&batch, 1, n, g.rotation, &diffuse, &specular, p.data(), &f0, g.light.v,
                                       g.view.v, 1.0f, nullptr, nullptr);
            EXPECT_NEAR(batch, value, 1e-5f * std::max(1.0f, value));
        }
        float untouched = -1;
        model->evaluate(samples[0].normal.v, 0, &diffuse, &specular, p.data(), &f0, nullptr, nullptr, &untouched, 0);
        EXPECT_EQ(untouched, -1) << "count 0 writes nothing";
    }
}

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
    const float x = anisotropic.evaluateUnnormalizedLobe(n, 0, p, alongX, n, 0.8f);
    const float y = anisotropic.evaluateUnnormalizedLobe(n, 0, p, alongY, n, 0.8f);
    EXPECT_LT(x, y) << "wider along the second tangent axis";
    // A quarter turn swaps the axes.
    EXPECT_NEAR(anisotropic.evaluateUnnormalizedLobe(n, pi / 2, p, alongY, n, 0.8f), x, 1e-6f);
    EXPECT_NEAR(covariance.evaluateUnnormalizedLobe(n, pi / 2, block, alongY, n, 0.8f), x, 1e-6f);

    // A correlation turns the lobe: the two diagonals differ.
    const float correlated[3] = {0.3f, 0.02f, 0.4f};
    const float diagonal[3] = {0.42f, 0.42f, 0.8f}, antiDiagonal[3] = {0.42f, -0.42f, 0.8f};
    EXPECT_GT(covariance.evaluateUnnormalizedLobe(n, 0, correlated, diagonal, n, 0.8f),
              covariance.evaluateUnnormalizedLobe(n, 0, correlated, antiDiagonal, n, 0.8f));
}

TEST(WardModel, CovarianceCorrelationIsLimited)
{
    // Axis ratio squared 25 > 10: no correlation.
    EXPECT_EQ(clampCovarianceParameters(0.1f, 0.05f, 0.5f).r, 0.0f);
    const WardCovariance c = clampCovarianceParameters(0.2f, 0.5f, 0.3f);
    EXPECT_NEAR(c.r, 0.1f * 0.2f, 1e-7f);
    EXPECT_NEAR(c.sxx, 0.04f, 1e-7f);
    EXPECT_NEAR(clampCovarianceParameters(0.2f, -0.5f, 0.3f).r, -0.02f, 1e-7f);
    const WardCovariance tiny = clampCovarianceParameters(0.0f, 0.0f, 2.0f);
    EXPECT_NEAR(tiny.sxx, 0.003f * 0.003f, 1e-9f);
    EXPECT_NEAR(tiny.syy, 0.36f, 1e-7f);
    const float block[3] = {0.2f, 0.01f, 0.3f};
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
    EXPECT_EQ(value(ward92), 0.0f);
    EXPECT_EQ(value(balanced10), 0.0f);
    EXPECT_GT(value(duer06), 0.0f);
    EXPECT_GT(value(vray), 0.0f);
}

TEST(WardModel, NormalAlongYGetsATangentFrame)
{
    const WardVRayBrdfModel<float, 0, 0, 1> isotropic;
    const WardVRayBrdfModel<float, 1, 0, 1> anisotropic;
    const float n[3] = {0, 1, 0}, alpha = 0.2f, pair[2] = {0.2f, 0.2f}, narrow[2] = {0.1f, 0.4f};
    const float mirror[3] = {0, 1, 0}, off[3] = {0.6f, 0.8f, 0};
    EXPECT_NEAR(anisotropic.evaluateSpecularLobe(n, 0.4f, pair, off, mirror, 0.8f),
                isotropic.evaluateSpecularLobe(n, 0, &alpha, off, mirror, 0.8f), 1e-5f);
    EXPECT_LT(anisotropic.evaluateUnnormalizedLobe(n, 0, narrow, off, mirror, 0.8f),
              0.5f * anisotropic.evaluateUnnormalizedLobe(n, 0, narrow, mirror, mirror, 1.0f))
        << "the lobe falls off away from the mirror direction";
    float t[3], b[3];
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
        for (const float zero : {0.0f, -0.0f}) {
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

TEST(WardModel, ShadowingTermIsTheBrdfOverExponentialAndNormalization)
{
    const auto samples = brdftest::randomGeometries(20, 3);
    const float up[3] = {0, 0, 1}, alpha = 0.25f;
    for (const auto& [name, model] : allWardModels()) {
        if (model->getNumberOfLobeParameters() != 1 || model->hasFresnel())
            continue;
        SCOPED_TRACE(name);
        for (const auto& g : samples) {
            const float* l = g.light.v;
            const float* v = g.view.v;
            float h[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
            const float hh = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
            const float e = std::exp((1 - hh / (h[2] * h[2])) / (alpha * alpha));
            const float length = std::sqrt(hh);
            for (float& x : h)
                x /= length;
            const float brdf = model->evaluateSpecularLobe(up, 0, &alpha, l, v, l[2]) / l[2];
            const float shadowing = model->getShadowingTerm(0, &alpha, l, v, h);
            EXPECT_NEAR(shadowing * e * model->getLobeNormalization(&alpha), brdf, 1e-4f * std::max(1.0f, brdf));
        }
        const float below[3] = {0.8f, 0, -0.6f};
        EXPECT_FALSE(std::isnan(model->getShadowingTerm(0, &alpha, below, up, up)));
    }
}

} // namespace ward_model_test
