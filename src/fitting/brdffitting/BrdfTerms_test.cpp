/*
 * Checks the basis terms against direct model evaluation, against hand-computed values and at
 * their edge cases. A small helper builds a sample record in memory from a list of lights, and the
 * shared fitting arrays supply the parameters. Most tests use real models created by id, while the
 * last one uses a fake model that records the parameters it receives, so that the isolation of
 * single lobes can be seen directly.
 */
#include "fitting/brdffitting/BrdfTerms.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "brdf/testing/FakeModels.h"
#include "fitting/testing/FittingTesting.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::FitArrays;

// A record with the given lights (direction, weight) and one channel,
// packed as the sample sets pack them.
class LitRecord
{
public:
    // The storage is counted in 64-bit words, which gives the record 8-byte alignment. Dividing
    // rounds down and the added word covers the remainder: 60 bytes give 7 + 1 = 8 words, and 64
    // bytes give 9, one of them spare.
    LitRecord(std::array<float, 3> view, const std::vector<std::pair<std::array<float, 3>, float>>& lights)
        : bytes(SampleRecord::bytesFor(lights.size(), 1) / sizeof(std::uint64_t) + 1)
    {
        SampleRecord& r = record();
        r = SampleRecord{};
        std::copy_n(view.data(), 3, r.view);
        r.numLights = static_cast<std::uint32_t>(lights.size());
        r.numChannels = 1;
        for (std::size_t i = 0; i < lights.size(); ++i) {
            std::copy_n(lights[i].first.data(), 3, r.lights()[i].direction);
            r.lights()[i].weight = lights[i].second;
        }
        r.channels()[0] = {1.0f, 1.0f};
    }
    // The reference points into the vector's storage, so it must not outlive this object.
    SampleRecord& record() { return *reinterpret_cast<SampleRecord*>(bytes.data()); }

private:
    std::vector<std::uint64_t> bytes;
};

TEST(BrdfTermsTest, UnitAmplitudeTermsAddUpToTheModelValue)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    FitArrays arrays(1, *model);
    arrays.lobe[0] = 0.2f;
    arrays.fresnel[0] = 0.04f;
    for (const auto& [view, light] : testing::hemisphereGeometries(12)) {
        LitRecord buffer(view, {{light, 0.7f}});
        const BrdfTerms terms = computeBrdfTerms(*model, buffer.record(), arrays.data);
        // Arbitrary but different amplitudes, so that swapping the diffuse and specular terms
        // would change the sum.
        const float d = 0.3f, s = 0.6f;
        float expected = 0.0f;
        model->evaluateSampleBatch(&expected, 1, arrays.data.normal, 0.0f, &d, &s, arrays.lobe.data(),
                                   arrays.fresnel.data(), light.data(), view.data(), 1.0f, nullptr, nullptr);
        // The light's weight of 0.7 is already contained in the terms but not in the batch value,
        // hence the factor on the right. The tolerance grows with the value, since specular peaks
        // can be large.
        EXPECT_NEAR(d * terms.diffuse + s * terms.specular, 0.7f * expected, 1e-5f * (1.0f + expected));
        // The normal is the z axis here, so the light's z component is its cosine.
        EXPECT_NEAR(terms.diffuse, 0.7f * light[2] * 0.31830987f, 1e-6f);
    }
}

TEST(BrdfTermsTest, FresnelFactorOnlyBelowOneAndWithParameters)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto view = testing::direction(50.0f, 0.0f);
    const auto light = testing::direction(40.0f, 180.0f);
    const float normal[3] = {0, 0, 1};
    const float lobe = 0.3f;
    const float cosTheta = light[2];
    const float plain = model->evaluateSpecularLobe(normal, 0.0f, &lobe, light.data(), view.data(), cosTheta);
    const float one = 1.0f, small = 0.04f;
    // Exact equality is intended: without a Fresnel factor no arithmetic touches the lobe value,
    // and the clamp leaves a non-negative value unchanged.
    EXPECT_EQ(specularTermWithFresnel(*model, normal, 0.0f, &lobe, nullptr, light.data(), view.data(), cosTheta),
              plain);
    EXPECT_EQ(specularTermWithFresnel(*model, normal, 0.0f, &lobe, &one, light.data(), view.data(), cosTheta),
              plain);
    // View and light are 90 degrees apart, so the view makes 45 degrees with the half vector and
    // the Fresnel factor is evaluated at a cosine of about 0.707.
    EXPECT_NE(specularTermWithFresnel(*model, normal, 0.0f, &lobe, &small, light.data(), view.data(), cosTheta),
              plain);
}

TEST(BrdfTermsTest, HorizonScaleAndEmptyRecords)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    FitArrays arrays(1, *model);
    arrays.lobe[0] = 0.2f;
    arrays.fresnel[0] = 1.0f;

    // At 100 degrees from the normal the cosine is about -0.17. The clamp turns it into 0, so the
    // diffuse term is exactly 0 and the check for negative terms does not throw.
    LitRecord below({0, 0, 1}, {{testing::direction(100.0f, 0.0f), 1.0f}});
    EXPECT_EQ(computeBrdfTerms(*model, below.record(), arrays.data).diffuse, 0.0f);

    // Without lights the loop body never runs, and the initial zeros pass every check.
    LitRecord none({0, 0, 1}, {});
    const BrdfTerms zero = computeBrdfTerms(*model, none.record(), arrays.data);
    EXPECT_EQ(zero.diffuse, 0.0f);
    EXPECT_EQ(zero.specular, 0.0f);

    LitRecord lit(testing::direction(20.0f, 0.0f), {{testing::direction(20.0f, 180.0f), 1.0f}});
    const BrdfTerms full = computeBrdfTerms(*model, lit.record(), arrays.data);
    // The scale is changed in the shared arrays between the two calls, so the unscaled terms have
    // to be computed first.
    arrays.data.diffuseScale = 0.5f;
    const BrdfTerms half = computeBrdfTerms(*model, lit.record(), arrays.data);
    EXPECT_FLOAT_EQ(half.diffuse, 0.5f * full.diffuse);
    EXPECT_EQ(half.specular, full.specular);
}

TEST(BrdfTermsTest, SheenModelsNeedTheSheenVariant)
{
    const auto sheenModel = brdf::BrdfModelInfo::fromModelId(63).createModel();
    ASSERT_TRUE(sheenModel->hasSheenLobe());
    FitArrays arrays(1, *sheenModel);
    arrays.lobe[0] = 0.2f;
    arrays.fresnel[0] = 0.04f;
    arrays.sheen[0] = 0.3f;
    // Away from the mirror direction, where the sheen lobe vanishes.
    LitRecord lit(testing::direction(60.0f, 0.0f), {{testing::direction(30.0f, 90.0f), 1.0f}});
    // Catching by hand allows the message to be compared, which EXPECT_THROW would not do.
    // Reaching ADD_FAILURE means that nothing was thrown.
    try {
        computeBrdfTerms(*sheenModel, lit.record(), arrays.data);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "computeBrdfTerms() cannot be used when there is a sheen lobe!");
    }
    const BrdfSheenTerms terms = computeBrdfTermsWithSheen(*sheenModel, lit.record(), arrays.data);
    EXPECT_GT(terms.sheen, 0.0f);
    // The bound is the diffuse term without sheen at 30 degrees, about 0.2757. Falling strictly
    // below it shows that a positive sheen albedo was taken off.
    EXPECT_LT(terms.diffuse, 0.31830987f * std::cos(0.5235988f));

    const auto plain = brdf::BrdfModelInfo::fromModelId(45).createModel();
    // The sheen parameters are still set in the arrays, so it is the model's lack of a sheen lobe
    // that causes this exception.
    EXPECT_THROW(computeBrdfTermsWithSheen(*plain, lit.record(), arrays.data), std::runtime_error);
}

// Two isotropic lobes; records the lobe arrays it is evaluated with.
class TwoLobeModel : public brdf::brdftest::FakeRootModel
{
public:
    int getNumberOfLobes() const override { return 2; }
    int getNumberOfLobeParameters() const override { return 4; }
    // Returns the sum of shape times weight over both lobes, so a lobe whose weight is 0 adds
    // nothing and the expected terms are easy to work out.
    float evaluateSpecularLobe(const float*, float, const float* p, const float*, const float*, float) const override
    {
        // The values are copied because the caller reuses one scratch array and overwrites it for
        // the next lobe.
        seen.emplace_back(p, p + 4);
        return p[0] * p[1] + p[2] * p[3];
    }
    // Mutable, since the overridden evaluation method is const but has to append here.
    mutable std::vector<std::vector<float>> seen;
};

TEST(BrdfTermsTest, LobeTermsEvaluateOneLobeAtATime)
{
    TwoLobeModel model;
    FitArrays arrays(1, 4, 0, 0);
    arrays.lobe = {0.2f, 0.7f, 0.05f, 0.3f};
    arrays.data.diffuseScale = 0.5f;
    LitRecord lit({0, 0, 1}, {{{0, 0, 1}, 2.0f}});
    const std::vector<float> terms = computeBrdfLobeTerms(model, lit.record(), arrays.data);
    ASSERT_EQ(model.seen.size(), 2u);
    // The fitted weights 0.7 and 0.3 must not show up in either recorded array; the lobe under
    // evaluation has weight 1 and the other one is all zeros.
    EXPECT_EQ(model.seen[0], (std::vector<float>{0.2f, 1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(model.seen[1], (std::vector<float>{0.0f, 0.0f, 0.05f, 1.0f}));
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_FLOAT_EQ(terms[0], 0.5f * 2.0f * 0.31830987f);
    // Lobe 0 gives 0.2 · 1 times the light weight 2, and lobe 1 gives 0.05 · 1 · 2 = 0.1. The
    // diffuse scale of 0.5 affects element 0 alone.
    EXPECT_FLOAT_EQ(terms[1], 0.4f);
    EXPECT_FLOAT_EQ(terms[2], 0.1f);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
