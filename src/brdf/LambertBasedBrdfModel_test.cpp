/*
 * Checks what models under LambertBasedBrdfModel share, using a fake root model for the defaults
 * and GGX models where a model adds its own behaviour. The parameter and sample tests run the same
 * assertions on both through base-class pointers. The sample tests hold precomputed and linear
 * records against a direct evaluate() call, and the image tests follow lobe and rotation values
 * through the conversion for the renderer. Several output buffers are filled with marker values
 * first, so that a write where none is due shows up.
 */
#include "brdf/GGXBrdfModel.h"
#include "brdf/LambertBasedBrdfModel.h"

#include "brdf/testing/BrdfTesting.h"
#include "brdf/testing/FakeModels.h"
#include "vk/image/Image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace lambert_model_test {

using namespace KELMIRO::brdf;
using KELMIRO::brdf::brdftest::FakeRootModel;

// Only std::runtime_error is caught, so an exception of another type leaves the helper and fails
// the test through gtest. ADD_FAILURE() records without throwing, so a missing exception is
// reported once and the test goes on. The text must match to the last character.
template <class F>
void expectRuntimeError(F&& f, const char* text)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

TEST(LambertBasedBrdfModel, ParameterCountsBySemantic)
{
    // The second template argument decides the lobe width count: with 1, semantic 5 has one value,
    // with 0 it has two, one for each axis.
    const GGXBrdfModelSmithFSchlick<float, 1, 0> isotropic;
    const GGXBrdfModelSmithFSchlick<float, 0, 0> anisotropic;
    const FakeRootModel fake;
    EXPECT_EQ(isotropic.getNumberOfParameters(5), 1);
    EXPECT_EQ(anisotropic.getNumberOfParameters(5), 2);
    EXPECT_EQ(isotropic.getNumberOfParameters(6), 1);
    EXPECT_EQ(fake.getNumberOfParameters(6), 0);
    for (const LambertBasedBrdfModel<float>* model : {static_cast<const LambertBasedBrdfModel<float>*>(&isotropic),
                                                      static_cast<const LambertBasedBrdfModel<float>*>(&fake)}) {
        EXPECT_EQ(model->getNumberOfParameters(0), 3) << "diffuse colour";
        EXPECT_EQ(model->getNumberOfParameters(1), 3) << "normal";
        EXPECT_EQ(model->getNumberOfParameters(3), 1) << "specular amount";
        EXPECT_EQ(model->getNumberOfParameters(11), 0) << "no sheen";
        EXPECT_EQ(model->getNumberOfParameters(32), 0) << "no Gaussian lobes";
    }
}

TEST(LambertBasedBrdfModel, RootDefaults)
{
    const FakeRootModel fake;
    EXPECT_EQ(fake.getSpecularUpperBound(0.04f), 1.0f);
    EXPECT_TRUE(fake.getSpecularModelVariant().empty());
    const float p = 0.8f;
    float widths[2];
    fake.getAnisotropicLobeWidths(widths, &p);
    EXPECT_EQ(widths[0], 0.8f);
    EXPECT_EQ(widths[1], 0.8f);
    // One width p stands for both axes here, and the equivalent roughness is p / sqrt(2), so 0.8
    // gives about 0.566.
    EXPECT_FLOAT_EQ(fake.getEquivalentRoughness(&p), 0.8f / std::sqrt(2.0f));
    EXPECT_EQ(fake.getEffectiveLobeWidth(&p), 0.8f);
    const float up[3] = {0, 0, 1};
    EXPECT_FLOAT_EQ(fake.evaluateSpecularLobe(up, 0, &p, up, up, 0.5f), 0.8f);

    // The -1 entries are markers: this model has one lobe value, so the second slot must come back
    // untouched.
    float lobes[2] = {-1, -1};
    fake.initLobeParameters(lobes, 0.25f, 4.0f);
    EXPECT_EQ(lobes[0], 0.75f);
    EXPECT_EQ(lobes[1], -1.0f);

    const float fresnel = 0.3f;
    float out[3] = {-1, -1, -1};
    fake.prepareSpecularParametersForBoundedOptimization(&p, &fresnel, out, 0);
    EXPECT_EQ(out[0], 0.8f);
    EXPECT_EQ(out[1], -1.0f) << "a model without Fresnel copies only the lobe values";
}

TEST(LambertBasedBrdfModel, MissingImplementationsThrowBeforeWriting)
{
    const FakeRootModel fake;
    // params is passed to all five calls. Finding both 7s at the end shows that the throws came
    // before any write.
    float params[2] = {7, 7};
    expectRuntimeError([&] { fake.initSheenLobeParameters(params, 0.5f); },
                       "MISSING IMPLEMENTATION of initSheenLobeParameters() for this BRDF model!");
    expectRuntimeError([&] { fake.initSheenLobeParameters(params); },
                       "MISSING IMPLEMENTATION of initSheenLobeParameters() for this BRDF model!");
    expectRuntimeError([&] { fake.prepareSheenLobeParametersForBoundedOptimization(params, params + 1); },
                       "MISSING IMPLEMENTATION of prepareSheenLobeParametersForBoundedOptimization() for this BRDF "
                       "model!");
    expectRuntimeError([&] { fake.restoreSheenLobeParametersFromBoundedOptimization(params, params + 1); },
                       "MISSING IMPLEMENTATION of restoreSheenLobeParametersFromBoundedOptimization() for this BRDF "
                       "model!");
    expectRuntimeError([&] { fake.restoreSpecularParametersFromBoundedOptimization(params, params + 1, 0); },
                       "MISSING IMPLEMENTATION of restoreSpecularParametersFromBoundedOptimization() for this BRDF "
                       "model!");
    EXPECT_EQ(params[0], 7.0f);
    EXPECT_EQ(params[1], 7.0f);
}

TEST(LambertBasedBrdfModel, PrecomputedAndLinearRecordsEqualEvaluation)
{
    const FakeRootModel fake;
    const GGXBrdfModelSmithFSchlick<float, 0, 0> ggx;
    EXPECT_EQ(fake.getSampleRecordSize(), 44);
    EXPECT_EQ(fake.getLinearSampleRecordSize(), 56);
    const float lobe[2] = {0.2f, 0.35f};
    const float f0 = 0.05f, diffuse = 0.4f, specular = 0.7f, weight = 2.5f;
    for (const LambertBasedBrdfModel<float>* model : {static_cast<const LambertBasedBrdfModel<float>*>(&fake),
                                                      static_cast<const LambertBasedBrdfModel<float>*>(&ggx)}) {
        // Records are raw bytes whose size the model itself reports, so one buffer per model is
        // enough and is overwritten for each geometry.
        std::vector<unsigned char> record(model->getSampleRecordSize());
        for (const auto& g : brdftest::randomGeometries(40, 21)) {
            model->precomputeSample(g.normal.v, g.rotation, weight, g.light.v, g.view.v, record.data());
            float precomputed, evaluated;
            model->evaluatePrecomputedSample(&precomputed, &diffuse, &specular, lobe, &f0, record.data());
            model->evaluate(g.normal.v, g.rotation, &diffuse, &specular, lobe, &f0, g.light.v, g.view.v, &evaluated,
                            1);
            // The weight is baked into the record, while evaluate() knows nothing of it, hence the
            // factor 2.5 on the right. The tolerance is absolute up to a value of 1 and relative
            // above it: an evaluated 20 allows 2e-4.
            EXPECT_NEAR(precomputed, weight * evaluated, 1e-5f * std::max(1.0f, evaluated));
        }
    }
    std::vector<unsigned char> linear(fake.getLinearSampleRecordSize());
    for (const auto& g : brdftest::randomGeometries(40, 22)) {
        fake.precomputeLinearSample(g.normal.v, g.rotation, weight, g.light.v, g.view.v, linear.data());
        float terms[3], evaluated;
        fake.evaluateLinearTerms(terms, lobe, linear.data());
        fake.evaluate(g.normal.v, g.rotation, &diffuse, &specular, lobe, nullptr, g.light.v, g.view.v, &evaluated, 1);
        EXPECT_EQ(terms[2], 0.0f) << "no Fresnel, no Schlick factor";
        // The terms already hold the weight but neither amount. Multiplying by diffuse and
        // specular afterwards has to give the same sum as evaluate(), which takes a null Fresnel
        // argument here because the fake has no Fresnel term.
        EXPECT_NEAR(terms[0] * diffuse + terms[1] * specular, weight * evaluated, 1e-5f);
    }
}

TEST(LambertBasedBrdfModel, AnisotropicParameterImagesForTheRenderer)
{
    const GGXBrdfModelSmithFSchlick<float, 0, 0> anisotropic;
    const GGXBrdfModelSmithFSchlick<float, 1, 0> isotropic;
    EXPECT_TRUE(anisotropic.canConvertParameterImage(ID_KELMIRO_GLSL, 5));
    EXPECT_TRUE(anisotropic.canConvertParameterImage(ID_KELMIRO_GLSL, 7));
    EXPECT_FALSE(anisotropic.canConvertParameterImage(ID_KELMIRO_PLAIN, 5));
    EXPECT_FALSE(anisotropic.canConvertParameterImage(ID_KELMIRO_GLSL, 6));
    EXPECT_FALSE(isotropic.canConvertParameterImage(ID_KELMIRO_GLSL, 5));

    vk::Image<float> lobes(4, 1, 1, 2);
    const float pairs[8] = {0.2f, 0.2f, 0.1f, 0.4f, 0.4f, 0.1f, 0.0f, 0.3f};
    std::copy(pairs, pairs + 8, lobes.data());
    vk::Image<float> out;
    ASSERT_TRUE(anisotropic.convertParameterImage(ID_KELMIRO_GLSL, 5, &out, 4, 1, 1, &lobes, nullptr));
    // The numbers fit a geometric mean followed by a signed anisotropy of 1 - sqrt(smaller /
    // larger). For (0.1, 0.4) that is sqrt(0.04) = 0.2 and 1 - sqrt(0.25) = 0.5; swapping the axes
    // flips the sign, and the zero width gives (0, 1).
    const float expected[8] = {0.2f, 0.0f, 0.2f, 0.5f, 0.2f, -0.5f, 0.0f, 1.0f};
    ASSERT_EQ(out.channels(), 2u);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(out.data()[i], expected[i], 1e-6f) << i;

    vk::Image<float> rotation(1, 1, 1, 1);
    rotation.data()[0] = std::numbers::pi_v<float> / 4;
    ASSERT_TRUE(anisotropic.convertParameterImage(ID_KELMIRO_GLSL, 7, &out, 1, 1, 1, &rotation, nullptr));
    // The pair fits (cos 2a, sin 2a) for an angle a: pi/4 gives cos(pi/2) = 0 and sin(pi/2) = 1.
    EXPECT_NEAR(out.data()[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out.data()[1], 1.0f, 1e-6f);

    vk::Image<float> twoChannels(1, 1, 1, 2);
    // The width of 3 differs from the requested 1, so a resize by the refused call would be seen.
    vk::Image<float> kept(3, 1, 1, 2);
    EXPECT_FALSE(anisotropic.convertParameterImage(ID_KELMIRO_GLSL, 7, &kept, 1, 1, 1, &twoChannels, nullptr));
    EXPECT_EQ(kept.width(), 3u) << "a refused source leaves the output alone";
    EXPECT_FALSE(anisotropic.convertParameterImage(ID_KELMIRO_GLSL, 5, &kept, 2, 1, 1, &lobes, nullptr))
        << "texel count differs";
    EXPECT_FALSE(isotropic.convertParameterImage(ID_KELMIRO_GLSL, 5, &out, 4, 1, 1, &lobes, nullptr));
    EXPECT_FALSE(anisotropic.convertParameterImage(ID_KELMIRO_PLAIN, 5, &out, 4, 1, 1, &lobes, nullptr));
    EXPECT_FALSE(anisotropic.convertParameterImage(ID_KELMIRO_GLSL, 5, nullptr, 4, 1, 1, &lobes, nullptr));

    // Without a source image the conversion succeeds and fills the requested size from a default;
    // the equal axes 0.5 and 0.5 then give mean 0.5 and anisotropy 0.
    ASSERT_TRUE(anisotropic.convertParameterImage(ID_KELMIRO_GLSL, 5, &out, 2, 2, 1, nullptr, nullptr));
    EXPECT_EQ(out.width(), 2u);
    EXPECT_NEAR(out.data()[0], 0.5f, 1e-6f) << "the semantic's default roughness on both axes";
    EXPECT_NEAR(out.data()[1], 0.0f, 1e-6f);
}

} // namespace lambert_model_test
