/*
 * Checks svbrdf evaluation against expectations put together by hand. The helpers build an svbrdf
 * with constant parameters, sample its parameter block and run the base model alone on it; the
 * tests then combine that result with the coat's factors and compare it with what evaluate,
 * evaluateTransmission and evaluateClearCoatMirror return. Further tests cover refused arguments,
 * blocks too large for the stack, exchanged models and coats, and several threads sharing one
 * svbrdf.
 */
#include "brdf/Svbrdf.h"

#include "brdf/ClearCoatModels.h"
#include "brdf/testing/FakeModels.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/resource/Resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace svbrdf_evaluation_test {

using namespace KELMIRO::brdf;
using ymf::resource::Resource;
using ymf::resource::ResourceType;

// The parameters set in these tests are constant over the surface, so the position itself does not
// affect the results.
constexpr std::array<double, 2> here{2.5, 4.0};
const float up[3] = {0.0f, 0.0f, 1.0f};
const auto topLeft = ymf::TextureOrigin::TOP_LEFT;

// The clear coat is left as a new svbrdf has it; tests that need a rough one call setClearCoat.
std::unique_ptr<svbrdf> withModel(int id)
{
    auto s = std::make_unique<svbrdf>();
    s->createBrdfModel(BrdfModelInfo::fromModelId(id), 0);
    return s;
}

// The number of values is the number of channels: three for a colour, one for a scalar parameter.
// Only colours are given a colour spec.
std::shared_ptr<Resource> uniform(const ResourceType& type, std::vector<float> values)
{
    auto r = std::make_shared<Resource>(0, type, Resource::PhysicalSize{0.0, 0.0}, ymf::TextureOrigin(), false);
    r->assignImage(values);
    if (type == ResourceType::Color)
        r->setColorSpec(ymf::resource::colorSpecSRGB_E());
    return r;
}

// Changes only the specular model of the default coat. The coat then has a reflection model and a
// roughness of its own, which the tests with a rough coat read.
ClearCoatSpec roughCoat()
{
    ClearCoatSpec spec = svbrdf::defaultClearCoatSpec();
    spec.specularModel = ymf::SpecularModel::GGX;
    spec.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    return spec;
}

// A GGX svbrdf with a few spatially constant parameters.
std::unique_ptr<svbrdf> ggx()
{
    auto s = withModel(45);
    s->setUniformParameter(5, 0.3f);
    s->parameterResource(0) = uniform(ResourceType::Color, {0.2f, 0.4f, 0.6f});
    s->parameterResource(2) = uniform(ResourceType::Color, {0.9f, 0.8f, 0.7f});
    // This is the transmission from which TransmissionThroughBaseAndCoat starts. In
    // coatingResource the same index 13 holds the coat colour. The channels differ so that a
    // mix-up between them shows.
    s->parameterResource(13) = uniform(ResourceType::Color, {0.6f, 0.5f, 0.4f});
    return s;
}

// A sampled parameter block for three channels together with its layout. The layout points into
// values, so values must be declared first, and a copy would still refer to the original's memory.
// It fits only the models the svbrdf had at construction; after a change a new Block is needed.
struct Block
{
    explicit Block(const svbrdf& s, bool withClearCoat)
        : values(s.sampleBlockSize() / sizeof(float))
        , layout(svbrdf::sampleBlockLayout(values.data(), s.brdfModel.get(), s.clearCoatTransmissionModel.get(),
                                           s.clearCoatReflectionModel.get(), 3))
    {
        s.sampleParameters(here, topLeft, values.data(), 0, false, withClearCoat, true);
    }
    std::vector<float> values;
    SampleBlockLayout layout;
};

// The reference result of the base model without a coat. The literal offsets are those of the
// block's fixed head: normal from 1, rotation at 4, specular amount at 5. For a coated expectation
// the caller must pass the directions already changed by the coat's transmission model.
std::array<float, 3> plainModel(const svbrdf& s, const Block& b, const float* light, const float* view)
{
    std::array<float, 3> out{};
    const float* v = b.values.data();
    s.brdfModel->evaluateSampleBatch(out.data(), 3, v + 1, v[4], b.layout.diffuse, b.layout.specular, b.layout.lobe,
                                     b.layout.fresnel, light, view, v[5], b.layout.sheenColor, b.layout.sheenLobe);
    return out;
}

TEST(SvbrdfEvaluation, WithoutModelEverythingIsZeroAndOpaque)
{
    svbrdf s;
    // Starting at 5, and alpha at 0, shows that the outputs are really written and not just left
    // at the expected result.
    float values[3] = {5, 5, 5};
    float alpha = 0.0f;
    s.evaluate(values, &alpha, 3, up, up, here, topLeft, 0, false, true);
    EXPECT_EQ((std::vector<float>(values, values + 3)), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(alpha, 1.0f);
    std::fill_n(values, 3, 5.0f);
    s.evaluateTransmission(values, 3, up, here, topLeft, 0, false, true);
    EXPECT_EQ((std::vector<float>(values, values + 3)), (std::vector<float>{0, 0, 0}));
}

TEST(SvbrdfEvaluation, RefusesNullOutputsAndAWrongChannelCount)
{
    const auto s = ggx();
    float values[3];
    float r[3];
    // Both refusals throw the same exception type, so the helper compares the whole message to
    // tell them apart. A call that does not throw counts as a failure too.
    const auto expectError = [](const std::function<void()>& call, const std::string& text) {
        try {
            call();
            ADD_FAILURE() << "no error, expected " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), text);
        }
    };
    const std::string nullText = "Invalid output argument (null pointer)";
    expectError([&] { s->evaluate(nullptr, nullptr, 3, up, up, here, topLeft, 0, false, false); }, nullText);
    expectError([&] { s->evaluateTransmission(nullptr, 3, up, here, topLeft, 0, false, false); }, nullText);
    expectError([&] { s->evaluateClearCoatMirror(values, 3, up, nullptr, here, topLeft, 0, false); }, nullText);
    expectError([&] { s->evaluateClearCoatMirror(nullptr, 3, up, r, here, topLeft, 0, false); }, nullText);

    const std::string countText = "Number of color channels does not match target color spec";
    expectError([&] { s->evaluate(values, nullptr, 1, up, up, here, topLeft, 0, false, false); }, countText);
    // 31 wavelengths from 400 to 700. Three channels, right until now, become the wrong count,
    // which shows that the check follows the current colour spec.
    std::vector<float> wavelengths;
    for (int i = 0; i < 31; ++i)
        wavelengths.push_back(400.0f + 10.0f * float(i));
    s->colorSpec = ymf::resource::makeSpectralColorSpec(wavelengths, "spectral");
    expectError([&] { s->evaluate(values, nullptr, 3, up, up, here, topLeft, 0, false, false); }, countText);
    expectError([&] { s->evaluateTransmission(values, 3, up, here, topLeft, 0, false, false); }, countText);
    expectError([&] { s->evaluateClearCoatMirror(values, 3, up, r, here, topLeft, 0, false); }, countText);
}

TEST(SvbrdfEvaluation, WithoutCoatItIsTheModelOnTheSampledParameters)
{
    const auto s = ggx();
    // A coloured coat that must not count when the coat is off.
    s->coatingResource(13) = uniform(ResourceType::Color, {0.5f, 0.5f, 0.5f});
    s->setUniformParameter(24, 1.5f);
    // Parameter 25 reaches the caller as alpha, which is expected below as 0.25.
    s->setUniformParameter(25, 0.25f);
    // Light and view are unit vectors up to rounding and are not mirror images of each other, so
    // the test does not depend on a special geometry.
    const float light[3] = {0.3f, 0.1f, 0.948683f};
    const float view[3] = {-0.2f, 0.2f, 0.959166f};
    Block b(*s, false);
    const auto expected = plainModel(*s, b, light, view);
    // Guards against a comparison of zeros, which would pass whatever evaluate did.
    ASSERT_GT(expected[0], 0.0f);

    float values[3];
    float alpha = 0.0f;
    s->evaluate(values, &alpha, 3, light, view, here, topLeft, 0, false, false);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(values[c], expected[c]) << c;
    EXPECT_EQ(alpha, 0.25f);

    // A block the caller filled gives the same.
    float again[3];
    // The position is left empty because it is not used with a filled block. Both calls do the
    // same arithmetic on the same parameters, so exact equality can be asked for.
    s->evaluate(again, nullptr, 3, light, view, {}, topLeft, 0, false, false, b.values.data());
    EXPECT_EQ((std::vector<float>(again, again + 3)), (std::vector<float>(values, values + 3)));
}

TEST(SvbrdfEvaluation, SmoothCoatWeightsTheBaseByItsTransmissionAndColour)
{
    const auto s = ggx();
    s->setUniformParameter(24, 1.5f);
    // Along the normal the coat does not bend the directions, so the uncoated result can serve
    // directly as the base of the coated one.
    float base[3];
    s->evaluate(base, nullptr, 3, up, up, here, topLeft, 0, false, false);

    // Refractive coat of index 1.5 seen and lit along the normal: 0.96².
    float coated[3];
    // Each crossing loses ((1.5 − 1) / (1.5 + 1))² = 0.04, so 0.96 is left per crossing and 0.9216
    // after two.
    s->evaluate(coated, nullptr, 3, up, up, here, topLeft, 0, false, true);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(coated[c], base[c] * 0.9216f, 1e-5f * base[c]) << c;

    // The coat colour is crossed twice.
    s->coatingResource(13) = uniform(ResourceType::Color, {0.5f, 0.8f, 1.0f});
    s->evaluate(coated, nullptr, 3, up, up, here, topLeft, 0, false, true);
    const float colour[3] = {0.5f, 0.8f, 1.0f};
    // The first channel with colour 0.5 keeps a quarter, the third with colour 1 is unchanged. The
    // tolerance is relative to the base value.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(coated[c], base[c] * 0.9216f * colour[c] * colour[c], 1e-5f * base[c]) << c;
}

TEST(SvbrdfEvaluation, RoughCoatAddsItsLobeAndInternalReflection)
{
    const auto s = ggx();
    s->setClearCoat(roughCoat(), true);
    // Only with internal reflection in use does the 0.5 set below count; it enters the expectation
    // as the factor 1.5.
    ASSERT_TRUE(s->clearCoatSpec.usesInternalReflection());
    s->setUniformParameter(24, 1.5f);
    s->coatingResource(5) = uniform(ResourceType::Lobe, {0.3f});
    s->coatingResource(13) = uniform(ResourceType::Color, {0.5f, 0.5f, 0.5f});
    s->coatingResource(20) = uniform(ResourceType::SpecularAmount, {0.5f});
    // Light and view mirror each other about the normal, so their half vector is the normal itself
    // and the coat's lobe contributes clearly.
    const float light[3] = {0.0f, 0.6f, 0.8f};
    const float view[3] = {0.0f, -0.6f, 0.8f};

    Block b(*s, true);
    ASSERT_TRUE(b.layout.coatRoughness);
    ASSERT_EQ(*b.layout.coatRoughness, 0.3f);
    // The coat normal starts at offset 6 of the block, right after the specular amount.
    const float* coatNormal = b.values.data() + 6;
    const float reflected = s->clearCoatReflectionModel->evaluate(coatNormal, 1.5f, 0.3f, light, view);
    ASSERT_GT(reflected, 0.0f);
    // The coat's reflection was taken from the original directions. The transmission model gets
    // these copies, and the base is then evaluated with whatever it left in them, in the same
    // order as evaluateBlock.
    float l[3] = {light[0], light[1], light[2]};
    float v[3] = {view[0], view[1], view[2]};
    const float transmitted = s->clearCoatTransmissionModel->evaluate(coatNormal, 1.5f, l, v);
    const auto base = plainModel(*s, b, l, v);

    float values[3];
    s->evaluate(values, nullptr, 3, light, view, here, topLeft, 0, false, true);
    // 0.25 is the coat colour 0.5 crossed twice and 1.5 the internal reflection; the coat's lobe
    // is added untinted.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(values[c], base[c] * 0.25f * 1.5f * transmitted + reflected, 1e-6f) << c;
}

TEST(SvbrdfEvaluation, ClearCoatMirror)
{
    const auto s = ggx();
    s->setUniformParameter(24, 1.5f);
    float values[3];
    float r[3];
    s->evaluateClearCoatMirror(values, 3, up, r, here, topLeft, 0, false);
    // Along the normal, index 1.5 gives (0.5 / 2.5)² = 0.04, and the mirrored direction is the
    // incoming one.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(values[c], 0.04f, 1e-6f);
    EXPECT_EQ((std::vector<float>(r, r + 3)), (std::vector<float>{0, 0, 1}));

    // Oblique: the mirrored direction and the unpolarised reflectance.
    const float oblique[3] = {0.6f, 0.0f, 0.8f};
    s->evaluateClearCoatMirror(values, 3, oblique, r, here, topLeft, 0, false);
    EXPECT_NEAR(r[0], -0.6f, 1e-6f);
    EXPECT_NEAR(r[2], 0.8f, 1e-6f);
    // Cosine inside the coat: sin² is 0.36 outside and 0.36 / 2.25 = 0.16 inside, so c is the root
    // of 0.84.
    const float c = std::sqrt(1.0f - 0.36f / 2.25f);
    const float rs = (0.8f - 1.5f * c) / (0.8f + 1.5f * c);
    const float rp = (c - 1.5f * 0.8f) / (c + 1.5f * 0.8f);
    EXPECT_NEAR(values[0], 0.5f * (rs * rs + rp * rp), 1e-6f);

    // The cosine 0.004 lies below the limit of 0.008, so the reflectance is set to exactly 1 and
    // can be compared without a tolerance.
    const float grazing[3] = {0.99999f, 0.0f, 0.004f};
    s->evaluateClearCoatMirror(values, 3, grazing, r, here, topLeft, 0, false);
    EXPECT_EQ(values[0], 1.0f);

    // A rough coat with roughness has no mirror.
    s->setClearCoat(roughCoat(), true);
    s->coatingResource(5) = uniform(ResourceType::Lobe, {0.3f});
    s->evaluateClearCoatMirror(values, 3, up, r, here, topLeft, 0, false);
    // The mirrored direction is zero as well, not left over from the grazing call before.
    EXPECT_EQ((std::vector<float>(values, values + 3)), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ((std::vector<float>(r, r + 3)), (std::vector<float>{0, 0, 0}));
}

TEST(SvbrdfEvaluation, TransmissionThroughBaseAndCoat)
{
    const auto s = ggx();
    s->setUniformParameter(24, 1.5f);
    s->setUniformParameter(6, 0.04f);
    // A model without a Fresnel term would leave the transmission as it is, and the test would not
    // notice a missing attenuation. The check below that the first channel drops under 0.6 serves
    // the same purpose.
    ASSERT_TRUE(s->brdfModel->hasFresnel());
    const float direction[3] = {0.0f, 0.6f, 0.8f};

    Block b(*s, false);
    // The transmission colour set in ggx, attenuated here by the function that
    // evaluateTransmission uses itself. This test therefore covers how the parts are combined; the
    // attenuation formula has its own test below.
    float expected[3] = {0.6f, 0.5f, 0.4f};
    attenuateTransmissionBySpecular(*s->brdfModel, expected, 3, b.layout.specular, b.layout.fresnel,
                                    b.values.data() + 1, direction, b.values[5]);
    ASSERT_LT(expected[0], 0.6f);

    float values[3];
    s->evaluateTransmission(values, 3, direction, here, topLeft, 0, false, false);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(values[c], expected[c]) << c;

    // The coat colour is crossed once, with the coat's transmittance.
    s->coatingResource(13) = uniform(ResourceType::Color, {0.5f, 0.5f, 0.5f});
    // No normal is set, so up can be used as the coat normal.
    const float t = s->clearCoatTransmissionModel->transmittance(up, 1.5f, direction);
    s->evaluateTransmission(values, 3, direction, here, topLeft, 0, false, true);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(values[c], expected[c] * 0.5f * t, 1e-6f) << c;
}

// Recomputes the attenuation independently for a fake model whose normalisation, F0 and coloured
// flag can be set. The direction has cosine 0.6 to the normal, and the largest specular value is
// 0.8; both appear as literals in the expectations.
TEST(SvbrdfEvaluation, AttenuationBySpecular)
{
    using FakeSchlickModel = brdftest::FakeLobeModel<MicrofacetBasedBrdfModel<float, DefaultFresnelTerm>>;
    const float n[3] = {0.0f, 0.0f, 1.0f};
    const float d[3] = {0.0f, 0.8f, 0.6f};
    const float specular[3] = {0.8f, 0.3f, 0.1f};
    struct Case
    {
        bool normalized;
        float f0;
        std::array<float, 3> transmission;
        const char* why;
    };
    // The limits on e by case: the first keeps 0.8, as 0.5 / 0.04 is far larger; the second is
    // capped by F0 at 0.04; the third returns early because m is 0; the fourth keeps 0.8 with g =
    // 1; the last gets 0.1 / 0.5 = 0.2 and g = 0.9.
    const Case cases[] = {
        {false, 0.04f, {0.5f, 0.4f, 0.2f}, "unnormalised"},
        {true, 0.04f, {0.5f, 0.4f, 0.2f}, "normalised"},
        {false, 0.04f, {0.0f, 0.0f, 0.0f}, "nothing transmitted stays"},
        {false, 0.0f, {1.0f, 1.0f, 1.0f}, "F0 0 with full transmission"},
        {false, 0.5f, {0.9f, 0.9f, 0.9f}, "the bound 1 - m limits e"},
    };
    for (const Case& c : cases) {
        FakeSchlickModel model;
        model.normalized = c.normalized;
        const float p[1] = {c.f0};
        const float dd = model.applyFresnel(0.6f, 1.0f, p);
        const float m = std::min(1.0f, *std::max_element(c.transmission.begin(), c.transmission.end()));
        float e = 0.0f;
        float g = 1.0f;
        if (c.normalized) {
            e = std::min(1.0f - m, std::clamp(0.8f, 0.0f, c.f0));
            g = 1.0f - e;
        } else {
            // Uses the quotient that the tested code avoids, so F0 = 0 has to be handled
            // separately here.
            e = c.f0 > 0.0f ? std::min((1.0f - m) / c.f0, 0.8f) : 0.8f;
            g = 1.0f - e * c.f0;
        }
        std::array<float, 3> t = c.transmission;
        // The amount 0.7 is missing from the expectation on purpose: without coloured Fresnel it
        // does not enter the factor.
        attenuateTransmissionBySpecular(model, t.data(), 3, specular, p, n, d, 0.7f);
        for (int i = 0; i < 3; ++i) {
            const float expected = m > 0.0f ? c.transmission[i] * (1.0f - e * dd) / g : 0.0f;
            ASSERT_TRUE(std::isfinite(t[i])) << c.why;
            EXPECT_NEAR(t[i], expected, 1e-6f) << c.why << " channel " << i;
        }
    }

    // Coloured Fresnel: per channel, with the specular amount.
    FakeSchlickModel colored;
    colored.colored = true;
    const float p[1] = {0.04f};
    // Starting from full transmission makes each result the channel's factor itself.
    float t[3] = {1.0f, 1.0f, 1.0f};
    attenuateTransmissionBySpecular(colored, t, 3, specular, p, n, d, 0.5f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(t[i], 1.0f - 0.5f * colored.applyFresnel(0.6f, specular[i], p), 1e-6f);

    // No Fresnel term: unchanged.
    brdftest::FakeRootModel plain;
    // Nothing is multiplied in this case, so the value can be compared exactly.
    float kept[3] = {0.3f, 0.3f, 0.3f};
    attenuateTransmissionBySpecular(plain, kept, 3, specular, p, n, d, 1.0f);
    EXPECT_EQ(kept[0], 0.3f);
}

TEST(SvbrdfEvaluation, ManySpectralChannelsFitTheTemporaryBlock)
{
    // 200 channels need a block beyond the stack part of the temporary.
    const auto s = withModel(45);
    s->setUniformParameter(24, 1.5f);
    const float light[3] = {0.3f, 0.1f, 0.948683f};
    float rgb[3];
    s->evaluate(rgb, nullptr, 3, light, up, {}, topLeft, 0, false, true);
    std::vector<float> wavelengths;
    for (int i = 0; i < 200; ++i)
        wavelengths.push_back(380.0f + 2.0f * float(i));
    s->colorSpec = ymf::resource::makeSpectralColorSpec(wavelengths, "fine");
    // Makes sure the block really goes to the heap. The 512 repeats stackFloats of BlockBuffer and
    // has to follow if that size changes.
    ASSERT_GT(s->sampleBlockSize(), 512 * sizeof(float));
    // Filled with −1 so that a channel left unwritten fails the comparison.
    std::vector<float> spectral(200, -1.0f);
    s->evaluate(spectral.data(), nullptr, 200, light, up, {}, topLeft, 0, false, true);
    for (float v : spectral)
        EXPECT_FLOAT_EQ(v, rgb[0]);
}

TEST(SvbrdfEvaluation, ThreadsEvaluateOneSvbrdfAlike)
{
    const auto s = ggx();
    s->setUniformParameter(24, 1.5f);
    const float light[3] = {0.3f, 0.1f, 0.948683f};
    float reference[3];
    // This call already stores the layout, so the threads below start with a known one. They pass
    // no block, so each call samples into a temporary of its own.
    s->evaluate(reference, nullptr, 3, light, up, here, topLeft, 0, true, true);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                float v[3];
                s->evaluate(v, nullptr, 3, light, up, here, topLeft, 0, true, true);
                // The same inputs must give the same bits in every thread. Differences are only
                // counted here and checked once after the threads have joined.
                if (v[0] != reference[0] || v[1] != reference[1] || v[2] != reference[2])
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
}

TEST(SvbrdfEvaluation, ChangedPartsAreEvaluatedWithTheirOwnLayout)
{
    // Evaluation remembers the block layout of the model and coat it saw;
    // after a change it must use the layout of the new ones.
    const auto s = ggx();
    s->setUniformParameter(24, 1.5f);
    const float light[3] = {0.3f, 0.1f, 0.948683f};
    const float view[3] = {-0.2f, 0.2f, 0.959166f};
    // Samples a new block for the current model and passes it in, so evaluate relies on the
    // remembered offsets alone. Offsets kept from an earlier model would read the wrong
    // parameters.
    const auto expectModelValues = [&](const char* why) {
        Block b(*s, false);
        const auto expected = plainModel(*s, b, light, view);
        float values[3];
        s->evaluate(values, nullptr, 3, light, view, {}, topLeft, 0, false, false, b.values.data());
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(values[c], expected[c]) << why << " channel " << c;
    };
    expectModelValues("isotropic");
    s->createBrdfModel(BrdfModelInfo::fromModelId(46), 0);
    ASSERT_TRUE(s->brdfModel->isAnisotropic());
    expectModelValues("anisotropic, one lobe parameter more");
    s->createBrdfModel(BrdfModelInfo::fromModelId(63), 0);
    ASSERT_TRUE(s->brdfModel->hasSheenLobe());
    expectModelValues("with sheen");
    // Back to the first model id, to see that nothing of the sheen layout lingers.
    s->createBrdfModel(BrdfModelInfo::fromModelId(45), 0);
    expectModelValues("isotropic again");

    // A smooth coat seen before; the rough one adds its roughness and lobe.
    float smooth[3];
    // The result is not checked. The call only makes evaluation remember the smooth coat's layout
    // before the coat is exchanged.
    s->evaluate(smooth, nullptr, 3, light, view, here, topLeft, 0, false, true);
    s->setClearCoat(roughCoat(), true);
    s->coatingResource(5) = uniform(ResourceType::Lobe, {0.3f});
    s->coatingResource(13) = uniform(ResourceType::Color, {0.5f, 0.8f, 1.0f});
    Block b(*s, true);
    ASSERT_TRUE(b.layout.coatRoughness);
    const float* coatNormal = b.values.data() + 6;
    const float reflected = s->clearCoatReflectionModel->evaluate(coatNormal, 1.5f, 0.3f, light, view);
    ASSERT_GT(reflected, 0.0f);
    float l[3] = {light[0], light[1], light[2]};
    float v[3] = {view[0], view[1], view[2]};
    const float transmitted = s->clearCoatTransmissionModel->evaluate(coatNormal, 1.5f, l, v);
    const auto base = plainModel(*s, b, l, v);
    float values[3];
    s->evaluate(values, nullptr, 3, light, view, {}, topLeft, 0, false, true, b.values.data());
    const float colour[3] = {0.5f, 0.8f, 1.0f};
    // There is no internal reflection factor here, unlike in the rough coat test above, because
    // that parameter is not set.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(values[c], base[c] * colour[c] * colour[c] * transmitted + reflected, 1e-6f) << c;
}

TEST(SvbrdfEvaluation, ThreadsEvaluatingANewSvbrdfTogetherAgree)
{
    // No evaluation before the threads start: they find the layout together.
    const float light[3] = {0.3f, 0.1f, 0.948683f};
    float reference[3];
    {
        // The reference comes from a second, identical svbrdf, since evaluating s itself would
        // already store its layout.
        const auto twin = ggx();
        twin->setUniformParameter(24, 1.5f);
        twin->evaluate(reference, nullptr, 3, light, up, here, topLeft, 0, false, true);
    }
    const auto s = ggx();
    s->setUniformParameter(24, 1.5f);
    // Only samples the parameters. The layout for evaluation is still unknown to s when the
    // threads start.
    Block b(*s, true);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                float v[3];
                // With a filled block each call goes straight to the layout lookup. Several
                // threads may find nothing at first and measure for themselves; they must all
                // arrive at the same offsets.
                s->evaluate(v, nullptr, 3, light, up, {}, topLeft, 0, false, true, b.values.data());
                if (v[0] != reference[0] || v[1] != reference[1] || v[2] != reference[2])
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
}

} // namespace svbrdf_evaluation_test
