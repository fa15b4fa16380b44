/*
 * Checks the evaluation of one sample over many channels by rebuilding its result from the model's
 * own lobe, Fresnel and energy functions. Because the expected values use those same functions,
 * the tests catch parts that are combined, weighted or assigned to channels wrongly, not errors
 * inside the functions. Random geometries and a range of models cover the general case. Separate
 * tests cover zero channels, a light below the horizon and channel counts beyond the stack work
 * space.
 */
#include "brdf/GGXBrdfModel.h"

#include "brdf/testing/BrdfTesting.h"
#include "brdf/testing/FakeModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace sample_evaluation_test {

using namespace KELMIRO::brdf;
using KELMIRO::brdf::brdftest::cosineOf;
using Model = LambertBasedBrdfModel<float>;

TEST(SampleEvaluation, NoChannelsWriteNothing)
{
    const EPGGXBrdfModel<float, 1, ggx::EPDassault> model;
    const float n[3] = {0, 0, 1}, alpha = 0.3f, f0 = 0.5f;
    // A value no evaluation should leave behind, so any write to out shows. The colour pointers
    // are null because a count of 0 must not read them.
    float out = -3;
    model.evaluateSampleBatch(&out, 0, n, 0, nullptr, nullptr, &alpha, &f0, n, n, 1, nullptr, nullptr);
    EXPECT_EQ(out, -3.0f);
}

TEST(SampleEvaluation, OneChannelEqualsEvaluate)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> smith;
    const GGXBrdfModelSmithFSchlickNormalizedAnisotropic<float, 0> normalizedAnisotropic;
    const EPGGXBrdfModel<float, 0, ggx::EPKullaConty> energyPreserving;
    const GGXBrdfModel<float, ggx::TR, ggx::SG, 1, 1, 0, ggx::EPTabulated, 1> tabulated;
    const brdftest::FakeRootModel fake;
    const Model* models[] = {&smith, &normalizedAnisotropic, &energyPreserving, &tabulated, &fake};
    const float lobe[2] = {0.25f, 0.15f}, f0 = 0.3f, diffuse = 0.4f, specular = 0.6f;
    for (const Model* model : models)
        for (const auto& g : brdftest::randomGeometries(30, 9)) {
            float batch = 0, evaluated = 0;
            // evaluate takes neither a specular amount nor sheen, so the batch call passes 1 and
            // null to describe the same sample.
            model->evaluateSampleBatch(&batch, 1, g.normal.v, g.rotation, &diffuse, &specular, lobe, &f0, g.light.v,
                                       g.view.v, 1.0f, nullptr, nullptr);
            model->evaluate(g.normal.v, g.rotation, &diffuse, &specular, lobe, &f0, g.light.v, g.view.v, &evaluated,
                            1);
            // The tolerance is absolute up to a value of 1 and relative above it, since sharp
            // lobes can reach large values.
            EXPECT_NEAR(batch, evaluated, 1e-5f * std::max(1.0f, evaluated));
        }
}

TEST(SampleEvaluation, LightBelowTheHorizonHasNoDiffusePart)
{
    const brdftest::FakeRootModel fake;
    // The cosine is -0.8, which the evaluation clamps to 0. The expected value is the whole sum,
    // so the fake's lobe has to add nothing here as well.
    const float n[3] = {0, 0, 1}, below[3] = {0.6f, 0, -0.8f}, lobe = 0.5f, diffuse = 1, specular = 1;
    // Starting at -1 also shows that the result is assigned, not added to what was there.
    float out = -1;
    fake.evaluateSampleBatch(&out, 1, n, 0, &diffuse, &specular, &lobe, nullptr, below, n, 1, nullptr, nullptr);
    EXPECT_EQ(out, 0.0f);
}

// The parts of an energy-compensated sample: scaled diffuse, Fresnel-weighted
// lobe, and the multiple-scattering term added to every channel.
TEST(SampleEvaluation, EnergyCompensationCombinesItsParts)
{
    const GGXBrdfModel<float, ggx::TR, ggx::HC, 1, 0, 0, ggx::EPDassault, 1> model;
    const float alpha = 0.4f, f0 = 0.2f;
    const float diffuse[3] = {0.5f, 0.3f, 0.1f}, specular[3] = {0.9f, 0.6f, 0.3f};
    for (const auto& g : brdftest::randomGeometries(20, 13)) {
        const float cl = cosineOf(g.normal, g.light), cv = cosineOf(g.normal, g.view);
        // Divides by the full π while the evaluation multiplies by a rounded reciprocal; the
        // difference is far below the tolerance.
        const float d = cl / std::numbers::pi_v<float>;
        float half[3] = {g.light.v[0] + g.view.v[0], g.light.v[1] + g.view.v[1], g.light.v[2] + g.view.v[2]};
        const float length = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
        for (float& h : half)
            h /= length;
        const float cosTheta = std::max(0.0f, half[0] * g.view.v[0] + half[1] * g.view.v[1] + half[2] * g.view.v[2]);
        const float s = model.evaluateSpecularLobe(g.normal.v, 0, &alpha, g.light.v, g.view.v, cl);
        // Evaluated once at a specular value of 1 and multiplied by each channel's specular later,
        // which holds only for a model whose Fresnel is not coloured.
        const float f = model.applyFresnel(cosTheta, 1, &f0);
        const float e = model.getEnergyCompensationFactor(cl, cv, &alpha, &f0);
        // The ends isolate the parts: at 0 the lobe drops out and the diffuse weight is 1, at 1
        // the diffuse weight is e. The value 0.4 tests the blend between them.
        for (const float amount : {0.0f, 0.4f, 1.0f}) {
            // Depends on the amount, so it is computed inside the loop and then added without
            // further scaling.
            const float m = model.getEnergyCompensationTerm(cl, cv, &alpha, &f0, amount);
            float out[3];
            model.evaluateSampleBatch(out, 3, g.normal.v, 0, diffuse, specular, &alpha, &f0, g.light.v, g.view.v,
                                      amount, nullptr, nullptr);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out[c], (e * amount + 1 - amount) * d * diffuse[c] + s * amount * f * specular[c] + m,
                            1e-5f);
        }
    }
}

TEST(SampleEvaluation, ColoredEnergyTermPerChannel)
{
    const EPGGXBrdfModel<float, 1, ggx::EPKullaConty> model;
    const float alpha = 0.5f, f0 = 0.8f;
    // Both directions have unit length and the normal is the z axis, so the cosines 0.8 and 0.96
    // used below can be read off directly.
    const float n[3] = {0, 0, 1}, light[3] = {0.6f, 0, 0.8f}, view[3] = {-0.28f, 0, 0.96f};
    // Equal diffuse values make the diffuse parts cancel in out[1] - out[0], leaving only the lobe
    // and the energy term.
    const float diffuse[2] = {0.2f, 0.2f}, specular[2] = {0.2f, 0.9f};
    float out[2];
    model.evaluateSampleBatch(out, 2, n, 0, diffuse, specular, &alpha, &f0, light, view, 1, nullptr, nullptr);
    // The values are x0 = 0.16 and x1 = xMax = 0.72: the energy factor uses the largest channel
    // for both, while the energy term uses each channel's own.
    const float x0 = f0 * specular[0], x1 = f0 * specular[1], xMax = f0 * 0.9f;
    const float e = model.getEnergyCompensationFactor(0.8f, 0.96f, &alpha, &xMax);
    const float difference = model.getEnergyCompensationTerm(0.8f, 0.96f, &alpha, &x1, 1) -
                             model.getEnergyCompensationTerm(0.8f, 0.96f, &alpha, &x0, 1);
    // Makes sure the terms differ between the channels; if they were equal, the comparison below
    // would also accept one term shared by both.
    EXPECT_GT(difference, 0.0f);
    // Both directions have y = 0, so the half vector needs only its x and z parts.
    float h[3] = {light[0] + view[0], 0, light[2] + view[2]};
    const float length = std::sqrt(h[0] * h[0] + h[2] * h[2]);
    const float cosTheta = (view[0] * h[0] + view[2] * h[2]) / length;
    const float s = model.evaluateSpecularLobe(n, 0, &alpha, light, view, 0.8f);
    const float lobeDifference =
        s * (model.applyFresnel(cosTheta, specular[1], &f0) - model.applyFresnel(cosTheta, specular[0], &f0));
    EXPECT_NEAR(out[1] - out[0], lobeDifference + difference, 1e-5f);
    const float d = 0.8f / std::numbers::pi_v<float>;
    const float m0 = model.getEnergyCompensationTerm(0.8f, 0.96f, &alpha, &x0, 1);
    // The difference above cannot show an error common to both channels, so one channel is also
    // checked in full. At amount 1 the diffuse weight is e alone.
    EXPECT_NEAR(out[0], e * d * diffuse[0] + s * model.applyFresnel(cosTheta, specular[0], &f0) + m0, 1e-5f);
}

// The sample evaluation as written in terms of the model's public
// operations; the GGX models inline the same steps.
void composedSample(const Model& model, float* out, std::size_t channels, const brdftest::SampleGeometry& g,
                    const float* diffuse, const float* specular, const float* lobe, const float* fresnel,
                    float specularAmount)
{
    const float cl = brdftest::cosineOf(g.normal, g.light), cv = brdftest::cosineOf(g.normal, g.view);
    // Uses the same rounded constant as the evaluation, so π adds no difference of its own.
    const float d = cl * 0.31830987f;
    const float s = model.evaluateSpecularLobe(g.normal.v, g.rotation, lobe, g.light.v, g.view.v, cl);
    float h[3] = {g.light.v[0] + g.view.v[0], g.light.v[1] + g.view.v[1], g.light.v[2] + g.view.v[2]};
    const float length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    for (float& x : h)
        x /= length;
    const float cosTheta = std::max(0.0f, h[0] * g.view.v[0] + h[1] * g.view.v[1] + h[2] * g.view.v[2]);
    std::vector<float> f(channels);
    // A model without Fresnel gets its specular colour back unchanged from this call, so it needs
    // no branch of its own.
    model.applyFresnelToSpecular(f.data(), channels, cosTheta, specular, fresnel);
    // Without energy compensation the specular amount has no effect: neither the diffuse part nor
    // the lobe is scaled by it.
    if (!model.hasEnergyCompensation()) {
        for (std::size_t c = 0; c < channels; ++c)
            out[c] = d * diffuse[c] + s * f[c];
        return;
    }
    // Computed from all the channels together, so a different channel count can change it for each
    // of them.
    const float e = model.getSampleEnergyFactor(cl, cv, specular, channels, lobe, fresnel);
    for (std::size_t c = 0; c < channels; ++c) {
        // Read for each channel even when the Fresnel is not coloured, so an energy-compensating
        // model needs a non-null fresnel here.
        const float x = fresnel[0] * specular[c];
        const float m = model.hasColoredFresnel()
                            ? model.getEnergyCompensationTerm(cl, cv, lobe, &x, specularAmount)
                            : model.getEnergyCompensationTerm(cl, cv, lobe, fresnel, specularAmount);
        out[c] = (e * specularAmount + 1 - specularAmount) * d * diffuse[c] + s * specularAmount * f[c] + m;
    }
}

TEST(SampleEvaluation, InlinedGGXEvaluationEqualsTheComposedSteps)
{
    using namespace ggx;
    const GGXBrdfModelSmithFSchlick<float, 1, 0> plain;
    const GGXBrdfModelSmithFSchlick<float, 0, 1> colored;
    const GGXBrdfModelSmithFSchlickNormalizedAnisotropic<float, 0> normalized;
    const GGXBrdfModelSmithFSchlickNormalizedMultiLobe<float, 1, 3> multiLobe;
    const GGXBrdfModelHeightCorrelatedSmithFSchlick<float, 0, 0> heightCorrelated;
    const EPGGXBrdfModel<float, 1, EPTabulated> tabulated;
    const GGXBrdfModel<float, TR, SG, 0, 1, 1, EPKullaConty, 1> noSeparateF0;
    const GGXBrdfModel<float, TR, HC, 1, 0, 0, EPDassault, 1> dassault;
    const Model* models[] = {&plain, &colored, &normalized, &multiLobe, &heightCorrelated, &tabulated, &noSeparateF0,
                             &dassault};
    const float lobe[6] = {0.2f, 0.4f, 0.3f, 0.3f, 0.5f, 0.3f}, f0 = 0.35f;
    // The channels differ from one another, so values swapped between them would show. The largest
    // specular value is third, so the energy factor differs between one channel and three.
    const float diffuse[5] = {0.1f, 0.5f, 0.3f, 0.9f, 0.0f}, specular[5] = {0.7f, 0.2f, 1.0f, 0.4f, 0.6f};
    for (const Model* model : models)
        for (const auto& g : brdftest::randomGeometries(25, 19))
            for (const std::size_t channels : {std::size_t(1), std::size_t(3), std::size_t(5)}) {
                float out[5], expected[5];
                // An amount of 0.7 keeps both sides of the diffuse blend in play; 0 or 1 would
                // hide one of them.
                model->evaluateSampleBatch(out, channels, g.normal.v, g.rotation, diffuse, specular, lobe, &f0,
                                           g.light.v, g.view.v, 0.7f, nullptr, nullptr);
                composedSample(*model, expected, channels, g, diffuse, specular, lobe, &f0, 0.7f);
                for (std::size_t c = 0; c < channels; ++c)
                    EXPECT_NEAR(out[c], expected[c], 1e-5f * std::max(1.0f, std::fabs(expected[c])))
                        << channels << " channels, channel " << c;
            }
}

// More channels than the stack work space holds: the heap takes over and
// every channel still gets its own value.
TEST(SampleEvaluation, ManySpectralChannels)
{
    const GGXBrdfModel<float, ggx::TR, ggx::HC, 0, 0, 1, ggx::EPTabulated, 1> model;
    const float lobe[2] = {0.2f, 0.3f}, f0 = 0.7f;
    // Well above the 96 channels that ChannelWorkArray keeps on the stack.
    const std::size_t channels = 401;
    std::vector<float> diffuse(channels), specular(channels), out(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        // Diffuse rises from 0.1 to 0.5 while specular falls from 0.9 to 0.1, so no two channels
        // have the same inputs.
        diffuse[c] = 0.1f + 0.001f * c;
        specular[c] = 0.9f - 0.002f * c;
    }
    const auto g = brdftest::randomGeometries(1, 17).front();
    model.evaluateSampleBatch(out.data(), channels, g.normal.v, g.rotation, diffuse.data(), specular.data(), lobe,
                              &f0, g.light.v, g.view.v, 0.8f, nullptr, nullptr);
    // The energy factor takes the largest specular channel, the first one
    // here, so every prefix of the channels evaluates the same values.
    for (std::size_t count : {std::size_t(1), std::size_t(3), std::size_t(96), std::size_t(97), std::size_t(200)}) {
        // The counts 96 and 97 lie on either side of ChannelWorkArray's stack limit.
        std::vector<float> prefix(count);
        model.evaluateSampleBatch(prefix.data(), count, g.normal.v, g.rotation, diffuse.data(), specular.data(), lobe,
                                  &f0, g.light.v, g.view.v, 0.8f, nullptr, nullptr);
        // Exact equality is intended: where the work values are stored must not change the
        // arithmetic.
        for (std::size_t c = 0; c < count; ++c)
            ASSERT_EQ(prefix[c], out[c]) << count << " channels, channel " << c;
    }
    // Guards against a result that is the same in every channel, which the prefix comparison alone
    // would accept.
    EXPECT_NE(out[0], out[400]);
}

} // namespace sample_evaluation_test
