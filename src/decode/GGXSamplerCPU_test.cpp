/*
 * Checks the GGX lobe densities and the sampler that uses them. Decoders with small synthetic maps
 * are built into samplers, whose texture, drawn directions and pdf are then compared with values
 * worked out from the same parameters. The integral test measures sample and pdf separately
 * against one expected number, so that a mismatch between the two shows. Other tests cover lobe
 * choice, widening, directions below the surface, and input that is non-finite or lacks maps.
 */
#include "decode/GGXSamplerCPU.h"

#include "decode/common/GGXLobeDensity.h"
#include "decode/testing/SvbrdfSamplerFixtures.h"
#include "utils/logging/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace KELMIRO::decode::ggx_sampler_test {

using namespace KELMIRO::decode::sampler_testing;

constexpr float pi = std::numbers::pi_v<float>;

// A uniform GGX texel: diffuse and specular means and the lobe parameters.
std::unique_ptr<SvbrdfCPU> uniformGGX(int modelId, int lobes, float diffuse, float specular, std::vector<float> lobe)
{
    // The maps are constant, so a query meets the same parameters at whichever texel it lands.
    return svbrdfDecoder(modelId, lobes, [&](brdf::svbrdf& s) {
        setMap(s, S::DiffuseColor, uniform(2, 2, {diffuse, diffuse, diffuse}));
        setMap(s, S::SpecularColor, uniform(2, 2, {specular, specular, specular}));
        setMap(s, S::Lobes, uniform(2, 2, lobe));
        setMap(s, S::AnisotropicRotation, uniform(2, 2, {0.3f}));
    });
}

float angleToMirror(const float* s, const std::vector<float>& given)
{
    // Reflection about the z axis negates x and y: (0.6, 0, 0.8) mirrors to (-0.6, 0, 0.8). The
    // min keeps a dot product rounded above 1 from making acos return NaN.
    const float mirror[3] = {-given[0], -given[1], given[2]};
    return std::acos(std::min(1.0f, s[0] * mirror[0] + s[1] * mirror[1] + s[2] * mirror[2]));
}

TEST(GGXLobeDensity, IsTheHalfVectorDensityOverFourCosines)
{
    // D(h) cos θh / (4 g.h) for alpha 0.3, θh 0.2 rad.
    const float a2 = 0.09f;
    const float c = std::cos(0.2f);
    // t is 1 - 0.91 * 0.9605, about 0.126, which makes the expected density about 0.632.
    const float t = c * c * (a2 - 1) + 1;
    EXPECT_FLOAT_EQ(ggxLobeDensity(a2, 0.7f, c), a2 / (pi * t * t) * c / (4 * 0.7f));
    // A cosine between g and h this close to 0 must give 0 and not the huge value of a division by
    // it; the anisotropic form is tried just below 0.
    EXPECT_EQ(ggxLobeDensity(a2, 5e-9f, c), 0.0f);
    EXPECT_EQ(ggxAnisotropicLobeDensity(0.1f, 0.2f, -5e-9f, c, std::sin(0.2f), 1.0f, 0.0f), 0.0f);
    // Equal widths: the isotropic lobe.
    const auto g = direction(30, 20);
    const auto s = direction(40, 190);
    EXPECT_NEAR(ggxAnisotropicPdf(0.2f, 0.2f, g.data(), s.data()), ggxIsotropicPdf(0.2f, g.data(), s.data()),
                1e-4f * ggxIsotropicPdf(0.2f, g.data(), s.data()));
}

TEST(GGXSamplerCPU, BuildsClampedLobesWithWeightsOnlyForSeveralLobes)
{
    struct Case
    {
        int model;
        int lobes;
        std::vector<float> lobe;
        std::vector<float> stored;
        const char* why;
    };
    // stored lists the channels after the first five. The rotation of 0.3 is in the maps of each
    // case but may appear only in the anisotropic texel, as its last channel.
    const Case cases[] = {
        {isotropicGGX, 1, {1.7f}, {1.0f}, "one lobe, no weight channel, clamped to 1"},
        {isotropicGGX, 1, {-0.2f}, {0.0f}, "clamped to 0"},
        {anisotropicGGX, 1, {0.1f, 0.4f}, {0.1f, 0.4f, 0.3f}, "two widths and the rotation"},
        {isotropicGGX, 2, {0.1f, 0.3f, 0.5f, 1.4f}, {0.1f, 0.3f, 0.5f, 1.0f}, "width and weight per lobe"},
    };
    for (const Case& c : cases) {
        const auto decoder = uniformGGX(c.model, c.lobes, 0.0f, 0.0f, c.lobe);
        GGXSamplerCPU sampler;
        ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr)) << c.why;
        const utils::Texture<float>& t = sampler.texture();
        ASSERT_EQ(t.channels(), 5 + c.stored.size()) << c.why;
        EXPECT_EQ(sampler.lobeCount(), c.lobes);
        // Black: diffuse and specular share evenly.
        EXPECT_EQ(std::vector<float>(t.data(), t.data() + 5), (std::vector<float>{0, 0, 1, 0.5f, 0.5f})) << c.why;
        EXPECT_EQ(std::vector<float>(t.data() + 5, t.data() + t.channels()), c.stored) << c.why;
    }
}

TEST(GGXSamplerCPU, NonFiniteParametersAreReportedPerChannelAndKept)
{
    const auto decoder = svbrdfDecoder(anisotropicGGX, 1, [](brdf::svbrdf& s) {
        setMap(s, S::DiffuseColor, uniform(2, 1, {0.5f, 0.5f, 0.5f}));
        setMap(s, S::SpecularColor, uniform(2, 1, {0.5f, 0.5f, 0.5f}));
        // Pixel 1 gets NaN in both widths, so two warnings are due: one per channel, not one per
        // pixel.
        setMap(s, S::Lobes, image(2, 1, 2, [](std::uint64_t x, std::uint64_t, std::uint64_t) {
                   return x == 1 ? std::nanf("") : 0.2f;
               }));
    });
    GGXSamplerCPU sampler;
    const testing::LogCapture log = samplerLog();
    ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr));
    EXPECT_EQ(log.text(),
              "warning|Pixel 1,0 in GGX sampler has non-finite parameter\n"
              "warning|Pixel 1,0 in GGX sampler has non-finite parameter\n");
    // Channel 6 is alphaY. Its NaN survives std::clamp, as the comparisons with both bounds are
    // false.
    EXPECT_TRUE(std::isnan(sampler.texture()(1, 0, 0, 6)));
}

TEST(GGXSamplerCPU, SampleGivesThePdfWhichIntegratesToOne)
{
    struct Case
    {
        int model;
        int lobes;
        float diffuse;
        std::vector<float> lobe;
        float theta;
        double integral;
        const char* why;
    };
    // A wide lobe at normal incidence loses what it reflects below the
    // horizon: the half vectors beyond 45 degrees, a2 / (a2 + 1) of them.
    const Case cases[] = {
        {isotropicGGX, 1, 0.0f, {0.05f}, 0, 1.0, "narrow lobe at normal incidence"},
        {isotropicGGX, 1, 0.5f, {0.1f}, 0, 1.0, "half diffuse"},
        {anisotropicGGX, 1, 0.2f, {0.04f, 0.1f}, 0, 1.0, "anisotropic"},
        {isotropicGGX, 2, 0.0f, {0.03f, 0.3f, 0.08f, 0.9f}, 0, 1.0, "weights that do not sum to 1"},
        {isotropicGGX, 1, 0.0f, {0.03f}, 30, 1.0, "narrow lobe, oblique"},
        {isotropicGGX, 1, 0.0f, {0.3f}, 0, 1.0 - 0.09 / 1.09, "wide lobe at normal incidence"},
    };
    // The weights 0.3 and 0.9 sum to 1.2, so their shares are 0.25 and 0.75; without that division
    // the density would integrate to 1.2 instead of 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto decoder = uniformGGX(c.model, c.lobes, c.diffuse, 1.0f - c.diffuse, c.lobe);
        GGXSamplerCPU sampler;
        ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr));
        const auto given = direction(c.theta, 60);
        const float uv[2] = {0.3f, 0.6f};
        // Draws that end below the horizon give nothing, as many as the pdf
        // misses.
        const int drawn = checkSampleDensityIsPdf(sampler, given.data(), uv, 3000, 2e-3f);
        // For the wide lobe 1 - 0.09 / 1.09 is about 0.917, or some 2752 of the 3000 draws. This
        // count comes from sample, the integral below from pdf.
        EXPECT_NEAR(drawn / 3000.0, c.integral, 0.02);
        EXPECT_NEAR(integratedPdf(sampler, given.data(), uv), c.integral, 0.01);
    }
}

TEST(GGXSamplerCPU, ChoosesLobesByTheirShareOfTheWeights)
{
    // Equal weights: u0 below 0.5 draws from the narrow lobe 0, above from
    // the wide lobe 1. With weights 1 and 3 the split is at 0.25.
    const auto given = direction(0, 0);
    // build clamps weights to [0, 1], so the ratio 1 to 3 is written as 0.25 to 0.75; a 3 would
    // become 1 and move the split to 0.5.
    for (const auto& [weights, split] : {std::pair{std::vector<float>{1, 1}, 0.5f}, {{0.25f, 0.75f}, 0.25f}}) {
        const auto decoder = uniformGGX(isotropicGGX, 2, 0.0f, 1.0f, {0.01f, weights[0], 1.0f, weights[1]});
        GGXSamplerCPU sampler;
        ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr));
        // u1 and u2 stay fixed, so only u0 decides the lobe. For the split at 0.25, 0.23 must fall
        // to lobe 0 and 0.27 to lobe 1.
        for (float u0 : {0.02f, split - 0.02f, split + 0.02f, 0.98f}) {
            float s[3];
            ASSERT_GT(sampler.sample(u0, 0.3f, 0.3f, given.data(), nullptr, s, nullptr), 0.0f) << u0;
            if (u0 < split)
                EXPECT_LT(angleToMirror(s, given), 0.05f) << u0;
            else
                EXPECT_GT(angleToMirror(s, given), 0.5f) << u0;
        }
    }
}

TEST(GGXSamplerCPU, WidensTheLobesTowardsGrazingGivenDirections)
{
    const auto decoder = uniformGGX(isotropicGGX, 1, 0.0f, 1.0f, {0.2f});
    GGXSamplerCPU sampler;
    ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr));
    struct Case
    {
        float theta;
        float factor;
    };
    // At 60 degrees the factor is about 1.059 and the width 0.212; at 89.9 degrees the factor is
    // about 1.19, close to its limit of 1.2.
    for (const Case& c : {Case{0, 1.0f}, Case{60, 1.2f - 0.2f * std::sqrt(0.5f)},
                          Case{89.9f, 1.2f - 0.2f * std::sqrt(std::cos(89.9f * pi / 180))}}) {
        const auto given = direction(c.theta, 0);
        // The sampled angles come to 10, 40 and about 55 degrees, all above the horizon, where the
        // pdf is not cut to 0.
        const auto s = direction(c.theta * 0.5f + 10, 170);
        EXPECT_NEAR(sampler.pdf(s.data(), given.data(), nullptr, nullptr),
                    ggxIsotropicPdf(0.2f * c.factor, given.data(), s.data()),
                    1e-5f * ggxIsotropicPdf(0.2f * c.factor, given.data(), s.data()))
            << c.theta;
    }
}

TEST(GGXSamplerCPU, DirectionsBelowTheSurfaceGiveNothing)
{
    const auto decoder = uniformGGX(isotropicGGX, 1, 0.5f, 0.5f, {0.2f});
    GGXSamplerCPU sampler;
    ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr));
    const auto below = direction(95, 0);
    // Starts at 1 so that the no-direction marker can be told from an untouched output.
    float s[3] = {1, 1, 1};
    EXPECT_EQ(sampler.sample(0.7f, 0.5f, 0.5f, below.data(), nullptr, s, nullptr), 0.0f);
    EXPECT_EQ(std::vector<float>(s, s + 3), (std::vector<float>{0, 0, -1}));
    // The first call is refused for its sampled direction, the second for its given one; pdf tests
    // them in separate places.
    EXPECT_EQ(sampler.pdf(below.data(), direction(10, 0).data(), nullptr, nullptr), 0.0f);
    EXPECT_EQ(sampler.pdf(direction(10, 0).data(), below.data(), nullptr, nullptr), 0.0f);
}

TEST(GGXSamplerCPU, BuildNeedsAnSvbrdfDecoderWithItsMaps)
{
    GGXSamplerCPU sampler;
    const testing::LogCapture log = samplerLog();
    EXPECT_FALSE(sampler.build(nullptr, nullptr, nullptr));
    EXPECT_EQ(log.text(), "");
    SvbrdfCPU unloaded;
    // Unlike the null decoder, which is refused silently, an SVBRDF decoder without maps has to
    // leave an error line. Neither failure may alter the initial layout of one isotropic lobe.
    EXPECT_FALSE(sampler.build(nullptr, &unloaded, nullptr));
    EXPECT_NE(log.text().find("error|Creating from CPU decoder failed"), std::string::npos) << log.text();
    EXPECT_EQ(sampler.lobeCount(), 1);
    EXPECT_FALSE(sampler.isAnisotropic());
}

} // namespace KELMIRO::decode::ggx_sampler_test
