/*
 * Tests the Ward sampler, its lobe densities and the texel lookup on tiny maps whose answers can
 * be worked out by hand. Helpers build SVBRDF decoders in memory or write a sampler texture into a
 * small material file; the tests feed these to build or load, then inspect the texel channels, the
 * log text, or the agreement between sample and pdf. Logs are captured before the call under test,
 * since the checks compare what that call wrote.
 */
#include "decode/WardSamplerCPU.h"

#include "decode/DecoderRegistry.h"
#include "decode/FactorizedSamplerCPU.h"
#include "decode/GGXSamplerCPU.h"
#include "decode/common/WardLobeDensity.h"
#include "decode/detail/SvbrdfSampling.h"
#include "decode/testing/SvbrdfSamplerFixtures.h"
#include "utils/logging/testing/LogCapture.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfSamplerNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <typeinfo>
#include <vector>

namespace KELMIRO::decode::ward_sampler_test {

using namespace KELMIRO::decode::sampler_testing;
using ymf::node_testing::SmallMaterial;

constexpr float pi = std::numbers::pi_v<float>;

// 2 x 1 pixels: a grey diffuse pixel with a white lobe beside a black one.
std::unique_ptr<SvbrdfCPU> twoPixelWard(int modelId, std::vector<float> lobe)
{
    // The lobe vector has one value for the isotropic model and two for the anisotropic one, which
    // sets the channel count of the lobe map.
    return svbrdfDecoder(modelId, 1, [&](brdf::svbrdf& s) {
        setMap(s, S::DiffuseColor,
               image(2, 1, 3, [](std::uint64_t x, std::uint64_t, std::uint64_t) { return x == 0 ? 0.5f : 0.0f; }));
        setMap(s, S::SpecularColor,
               image(2, 1, 3, [](std::uint64_t x, std::uint64_t, std::uint64_t) { return x == 0 ? 0.5f : 0.0f; }));
        setMap(s, S::Lobes, uniform(2, 1, lobe));
        // Set for both models, so that one helper serves them; the isotropic build never reads the
        // rotation.
        setMap(s, S::AnisotropicRotation, uniform(2, 1, {0.4f}));
    });
}

// A uniform Ward texel: diffuse and specular means and the lobe.
std::unique_ptr<SvbrdfCPU> uniformWard(int modelId, float diffuse, float specular, std::vector<float> lobe)
{
    // All pixels are alike, so tests using this decoder get the same result whatever position they
    // query.
    return svbrdfDecoder(modelId, 1, [&](brdf::svbrdf& s) {
        setMap(s, S::DiffuseColor, uniform(2, 2, {diffuse, diffuse, diffuse}));
        setMap(s, S::SpecularColor, uniform(2, 2, {specular, specular, specular}));
        setMap(s, S::Lobes, uniform(2, 2, lobe));
        setMap(s, S::AnisotropicRotation, uniform(2, 2, {0.7f}));
    });
}

// The lookup scales the position by the texture size, rounds to the nearest index and wraps it;
// flipping negates v first.
TEST(SvbrdfSampling, NearestTexelWrapsAndFlipsV)
{
    utils::Texture<float> texture(4, 4, 1, 1);
    // A texel holds its own index, row · 4 + column, so the value read back tells which texel was
    // hit.
    for (std::uint64_t i = 0; i < 16; ++i)
        texture.data()[i] = static_cast<float>(i);
    struct Case
    {
        float u, v;
        bool flipV;
        float texel;
        const char* why;
    };
    // In the fourth case u = -0.8 gives -3.2, rounds to -3 and wraps to column 1, while v = 1.3
    // gives 5.2, rounds to 5 and wraps to row 1: texel 5. With the flip, v = 0.25 becomes -1 and
    // wraps to row 3.
    const Case cases[] = {
        {0.999f, 0.0f, false, 0, "the rounded column 4 wraps to 0"},
        {0.1f, 0.0f, false, 0, "0.4 rounds down"},
        {0.2f, 0.0f, false, 1, "0.8 rounds up"},
        {-0.8f, 1.3f, false, 1 * 4 + 1, "outside [0, 1) wraps"},
        {0.0f, 0.25f, true, 3 * 4, "flipped: v 0.25 reads row 3"},
        {0.0f, 0.25f, false, 1 * 4, "unflipped: row 1"},
        {std::nanf(""), 0.5f, false, 2 * 4, "a NaN position reads column 0"},
    };
    for (const Case& c : cases) {
        const float uv[2] = {c.u, c.v};
        EXPECT_EQ(*detail::nearestTexel(texture, c.flipV, uv), c.texel) << c.why;
    }
}

// The two formulas must meet when both widths are equal. The clamp check expects about 3.7e-11;
// EXPECT_FLOAT_EQ compares relative to the magnitude, so an exponential that had underflowed to 0
// would fail.
TEST(WardLobeDensity, AnisotropicWithEqualWidthsIsTheIsotropicLobe)
{
    // The pair is deliberately off the mirror configuration: tan² of the half vector's angle is
    // about 0.011, which at width 0.2 gives an exponent near -0.28, so the exponential takes part
    // in the comparison.
    const auto g = direction(30, 20);
    const auto s = direction(40, 190);
    // The tolerance is a fraction of the expected density, not an absolute error, because lobe
    // densities vary over many orders of magnitude.
    EXPECT_NEAR(wardAnisotropicPdf(0.2f, 0.2f, g.data(), s.data()), wardIsotropicPdf(0.2f, g.data(), s.data()),
                1e-4f * wardIsotropicPdf(0.2f, g.data(), s.data()));
    // The exponent is clamped at -30 for a half vector far outside the lobe.
    EXPECT_FLOAT_EQ(wardAnisotropicLobeDensity(0.01f, 0.02f, 1.0f, 1.0f, 100.0f, 1.0f, 0.0f),
                    std::exp(-30.0f) * 0.25f / (0.01f * pi * 0.02f));
}

// A width of 0 would divide by zero in the plain formula, so the pdf functions have to keep their
// result finite and non-negative themselves, with one width at 0 as well as with both.
TEST(WardLobeDensity, ZeroWidthLobesHaveAFiniteDensity)
{
    const auto g = direction(30, 20);
    // Same polar angle and opposite azimuth, so the half vector is the normal itself, the peak of
    // the lobe; the other direction misses it slightly.
    const auto mirror = direction(30, 200);
    const auto other = direction(40, 190);
    for (const auto* s : {&mirror, &other}) {
        for (const float pdf : {wardIsotropicPdf(0.0f, g.data(), s->data()),
                                wardAnisotropicPdf(0.0f, 0.0f, g.data(), s->data()),
                                wardAnisotropicPdf(0.0f, 0.2f, g.data(), s->data())}) {
            EXPECT_TRUE(std::isfinite(pdf));
            EXPECT_GE(pdf, 0.0f);
        }
    }
    // Finite alone is not enough: the density must still peak at the mirror direction.
    EXPECT_GT(wardIsotropicPdf(0.0f, g.data(), mirror.data()), wardIsotropicPdf(0.0f, g.data(), other.data()));
    std::array<float, 3> sampled{};
    // At zero width the half vector stays on the normal whatever the random numbers, so the draw
    // must be the mirror direction.
    const float density = sampleWardAnisotropic(0.0f, 0.0f, 0.3f, 0.6f, g.data(), sampled.data());
    EXPECT_TRUE(std::isfinite(density));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(sampled[k], mirror[k], 1e-3f) << "the mirror direction";
}

// Covers how build turns colour means into part weights, and the order of the six isotropic
// channels.
TEST(WardSamplerCPU, BuildsWeightsNormalsAndIsotropicWidthsPerPixel)
{
    const auto decoder = twoPixelWard(isotropicWard, {0.15f});
    WardSamplerCPU sampler;
    ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr));
    const utils::Texture<float>& t = sampler.texture();
    ASSERT_EQ(t.width(), 2u);
    ASSERT_EQ(t.height(), 1u);
    ASSERT_EQ(t.channels(), 6u);
    EXPECT_FALSE(sampler.isAnisotropic());
    // Pixel 0: equal means share evenly; the uniform normal is (0, 0, 1).
    const float* p = t.data();
    // The channels of a pixel lie together: p[0] to p[5] belong to pixel 0, and pixel 1 starts at
    // p[6].
    EXPECT_EQ(std::vector<float>(p, p + 3), (std::vector<float>{0, 0, 1}));
    EXPECT_FLOAT_EQ(p[3], 0.5f);
    EXPECT_FLOAT_EQ(p[4], 0.5f);
    EXPECT_NEAR(p[5], 0.15f, 1e-6f);
    // Pixel 1 is black: diffuse only.
    EXPECT_FLOAT_EQ(p[6 + 3], 1.0f);
    EXPECT_FLOAT_EQ(p[6 + 4], 0.0f);

    // A white diffuse texel keeps about 9 percent for the lobe.
    const auto diffuseOnly = uniformWard(isotropicWard, 1.0f, 0.0f, {0.15f});
    // This build replaces the texture, so p must not be read from here on; the checks fetch data()
    // again.
    ASSERT_TRUE(sampler.build(nullptr, diffuseOnly.get(), nullptr));
    // The weights are 1 and 0.1 over their sum 1.1, about 0.909 and 0.091, so the lobe is still
    // drawn now and then although the specular map is black.
    EXPECT_FLOAT_EQ(sampler.texture().data()[3], 1.0f / 1.1f);
    EXPECT_FLOAT_EQ(sampler.texture().data()[4], 0.1f / 1.1f);
}

// One NaN among four widths must leave the build successful and the other pixels untouched.
TEST(WardSamplerCPU, NonFiniteWidthsBecomeAWarningAndADefaultPerPixel)
{
    const auto decoder = svbrdfDecoder(isotropicWard, 1, [](brdf::svbrdf& s) {
        setMap(s, S::DiffuseColor, uniform(2, 2, {0.5f, 0.5f, 0.5f}));
        setMap(s, S::SpecularColor, uniform(2, 2, {0.5f, 0.5f, 0.5f}));
        // Only column 1 of row 0 is NaN, which tells x from y in both the message and the texel
        // that is replaced.
        setMap(s, S::Lobes, image(2, 2, 1, [](std::uint64_t x, std::uint64_t y, std::uint64_t) {
                   return x == 1 && y == 0 ? std::nanf("") : 0.2f;
               }));
    });
    WardSamplerCPU sampler;
    const testing::LogCapture log = samplerLog();
    ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr));
    // Comparing the entire text also proves that the three finite pixels log nothing.
    EXPECT_EQ(log.text(), "warning|Pixel 1,0 in Ward sampler has !finite alpha\n");
    EXPECT_FLOAT_EQ(sampler.texture()(1, 0, 0, 5), 0.3f);
    // The mirrored position, column 0 of row 1, keeps its width; a swap of the two indices would
    // show here.
    EXPECT_NEAR(sampler.texture()(0, 1, 0, 5), 0.2f, 1e-6f);
}

// The widths 0.1 and 0.3 and the helper's rotation 0.4 all differ, so a swap between channels 5, 6
// and 7 cannot pass unnoticed.
TEST(WardSamplerCPU, AnisotropicTexelsKeepBothWidthsAndTheRotation)
{
    const auto decoder = twoPixelWard(anisotropicWard, {0.1f, 0.3f});
    WardSamplerCPU sampler;
    ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr));
    ASSERT_EQ(sampler.texture().channels(), 8u);
    EXPECT_TRUE(sampler.isAnisotropic());
    const float* p = sampler.texture().data();
    EXPECT_FLOAT_EQ(p[5], 0.1f);
    EXPECT_FLOAT_EQ(p[6], 0.3f);
    EXPECT_FLOAT_EQ(p[7], 0.4f);
}

// Ties sample and pdf together in three ways: the density returned with a draw equals the pdf, the
// pdf integrates to the expected mass, and the share of successful draws matches that same mass.
TEST(WardSamplerCPU, SampleGivesThePdfWhichIntegratesToOne)
{
    struct Case
    {
        int model;
        float diffuse;
        std::vector<float> lobe;
        float theta, phi;
        // Expected mass of the pdf over the hemisphere: 1 unless part of the lobe reflects below
        // the horizon.
        double integral;
        const char* why;
    };
    // A wide lobe at normal incidence loses what it reflects below the
    // horizon: the half vectors beyond 45 degrees, exp(-1 / alpha²) of them.
    const Case cases[] = {
        {isotropicWard, 0.5f, {0.2f}, 0, 0, 1.0, "normal incidence, half diffuse"},
        {isotropicWard, 0.0f, {0.05f}, 40, 30, 1.0, "narrow lobe, oblique"},
        {anisotropicWard, 0.3f, {0.1f, 0.25f}, 0, 0, 1.0, "anisotropic, normal incidence"},
        {anisotropicWard, 0.0f, {0.04f, 0.08f}, 35, 200, 1.0, "narrow anisotropic lobe, oblique"},
        {isotropicWard, 0.0f, {0.6f}, 0, 0, 1.0 - std::exp(-1.0 / 0.36), "wide lobe at normal incidence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The colours add up to 1, so a diffuse value of 0 leaves the specular colour at 1.
        const auto decoder = uniformWard(c.model, c.diffuse, 1.0f - c.diffuse, c.lobe);
        WardSamplerCPU sampler;
        ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr));
        const auto given = direction(c.theta, c.phi);
        const float uv[2] = {0.3f, 0.6f};
        // Draws that end below the horizon give nothing, as many as the pdf
        // misses.
        const int drawn = checkSampleDensityIsPdf(sampler, given.data(), uv, 3000, 2e-3f);
        // For the wide lobe about 187 of the 3000 draws should be lost; the tolerance of 0.02
        // allows 60 either way.
        EXPECT_NEAR(drawn / 3000.0, c.integral, 0.02);
        EXPECT_NEAR(integratedPdf(sampler, given.data(), uv), c.integral, 0.01);
    }
}

// With diffuse weight 1 and specular weight 0 the mixture must reduce to the plain cosine density.
TEST(WardSamplerCPU, ABlackTexelDrawsCosineDirectionsOnly)
{
    const auto decoder = twoPixelWard(isotropicWard, {0.2f});
    WardSamplerCPU sampler;
    ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr));
    // On a map two pixels wide u = 0.5 gives column 1, the black pixel.
    const float black[2] = {0.5f, 0.0f};
    const auto given = direction(30, 0);
    std::vector<std::vector<float>> drawn;
    // No draw may be lost: the normal is (0, 0, 1), so cosine directions stay above both horizons.
    EXPECT_EQ(checkSampleDensityIsPdf(sampler, given.data(), black, 200, 1e-5f, &drawn), 200);
    for (const auto& s : drawn)
        EXPECT_FLOAT_EQ(sampler.pdf(s.data(), given.data(), black, nullptr), s[2] / pi);
}

// Both directions are tested on both sides of the horizon. Positions are null throughout, which
// the lookup has to accept; the maps are uniform, so the texel chosen does not matter.
TEST(WardSamplerCPU, DirectionsBelowTheSurfaceGiveNothing)
{
    const auto decoder = uniformWard(isotropicWard, 0.5f, 0.5f, {0.2f});
    WardSamplerCPU sampler;
    // Starts with values that are not the result for a missing direction, so the later comparison
    // proves that sample wrote it.
    float s[3] = {1, 1, 1};
    // An empty texture must be caught before any texel is looked up.
    EXPECT_EQ(sampler.sample(0.5f, 0.5f, 0.5f, direction(0, 0).data(), nullptr, s, nullptr), 0.0f) << "before a build";
    ASSERT_TRUE(sampler.build(nullptr, decoder.get(), nullptr));
    // A polar angle of 100° is 10° below the surface.
    const auto below = direction(100, 0);
    EXPECT_EQ(sampler.sample(0.5f, 0.5f, 0.5f, below.data(), nullptr, s, nullptr), 0.0f);
    EXPECT_EQ(std::vector<float>(s, s + 3), (std::vector<float>{0, 0, -1}));
    // pdf takes the sampled direction first: here the given one is below, in the next check the
    // sampled one.
    EXPECT_EQ(sampler.pdf(direction(30, 0).data(), below.data(), nullptr, nullptr), 0.0f);
    EXPECT_EQ(sampler.pdf(below.data(), direction(30, 0).data(), nullptr, nullptr), 0.0f);
    // A grazing given direction with a wide lobe reflects some draws below.
    int none = 0;
    const auto grazing = direction(85, 0);
    for (int i = 0; i < 100; ++i) {
        float out[3];
        // u0 = 0.9 exceeds the diffuse weight of 0.5, so these draws come from the lobe; u1 runs
        // from 0.005 to 0.995 and sweeps the half vector's polar angle.
        if (sampler.sample(0.9f, (i + 0.5f) / 100, 0.5f, grazing.data(), nullptr, out, nullptr) == 0.0f) {
            ++none;
            EXPECT_EQ(out[2], -1.0f);
        }
    }
    // Guards the loop itself: with no lost draw its inner check would never have run.
    EXPECT_GT(none, 0);
}

// Separates the two ways to fail: no SVBRDF decoder is silent, while an SVBRDF decoder without its
// maps logs an error. The order matters, since the log has to be still empty after the first call.
TEST(WardSamplerCPU, BuildNeedsAnSvbrdfDecoderWithItsMaps)
{
    WardSamplerCPU sampler;
    const testing::LogCapture log = samplerLog();
    EXPECT_FALSE(sampler.build(nullptr, nullptr, nullptr));
    EXPECT_EQ(log.text(), "");
    SvbrdfCPU unloaded;
    EXPECT_FALSE(sampler.build(nullptr, &unloaded, nullptr));
    EXPECT_NE(log.text().find("error|Creating from CPU decoder failed"), std::string::npos) << log.text();
}

// A representation with a stored Ward sampler texture of the given shape.
struct StoredWardSampler
{
    StoredWardSampler(hsize_t height, hsize_t width, hsize_t channels, int rank = 3)
    {
        node = file.addRepresentation<ymf::YmfTabulatedBrdfNode>();
        auto* sampler = node->createSampler("com.vemko.WardSampler");
        std::vector<float> values(height * width * channels, 0.0f);
        for (hsize_t i = 0; i < height * width; ++i) {
            values[i * channels + 2] = 1.0f;
            values[i * channels + 3] = 0.4f;
            values[i * channels + 4] = 0.6f;
            values[i * channels + 5] = 0.1f + 0.1f * static_cast<float>(i);
        }
        const hsize_t dims[3] = {height, width, channels};
        if (rank == 3) {
            sampler->writeDataset("ndsa", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 3, dims);
        } else {
            // Any other rank stores the same values as a flat, one-dimensional dataset, to test
            // the check of the shape.
            const hsize_t flat = values.size();
            sampler->writeDataset("ndsa", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &flat);
        }
    }
    // node is a plain pointer obtained from file, so it must not be used after this struct is
    // gone.
    SmallMaterial file;
    ymf::YmfRepresentationNode* node = nullptr;
};

// The stored dataset is ordered height, width, channels, and its values must arrive in the same
// texel layout that build produces.
TEST(WardSamplerCPU, LoadsAStoredTextureInItsTexelLayout)
{
    StoredWardSampler stored(2, 3, 6);
    WardSamplerCPU sampler;
    ASSERT_TRUE(sampler.load(stored.node, nullptr));
    EXPECT_EQ(sampler.texture().width(), 3u);
    EXPECT_EQ(sampler.texture().height(), 2u);
    // Row 1, column 2 holds texel 5: alpha 0.6.
    const auto given = direction(20, 0);
    const auto s = direction(25, 180);
    // 2/3 · 3 is column 2 and 0.5 · 2 is row 1, so the index is 1 · 3 + 2 = 5 and alpha is 0.1 +
    // 0.5.
    const float uv[2] = {2.0f / 3.0f, 0.5f};
    sampler.setTextureOrigin(ymf::TextureOrigin::TOP_LEFT);
    // The expected value is the mixture written out with the stored weights 0.4 and 0.6; the
    // normal is (0, 0, 1), so the directions need no change of frame.
    EXPECT_FLOAT_EQ(sampler.pdf(s.data(), given.data(), uv, nullptr),
                    0.4f * s[2] / pi + 0.6f * wardIsotropicPdf(0.6f, given.data(), s.data()));

    // An eight-channel texture reads as isotropic into a new sampler.
    StoredWardSampler eight(1, 1, 8);
    WardSamplerCPU fresh;
    EXPECT_TRUE(fresh.load(eight.node, nullptr));
    EXPECT_FALSE(fresh.isAnisotropic());

    FactorizedSamplerCPU factorized;
    // The kind of the stored node decides: the other samplers must refuse it even though the
    // dataset itself is valid.
    EXPECT_FALSE(factorized.load(stored.node, nullptr));
    GGXSamplerCPU ggx;
    EXPECT_FALSE(ggx.load(stored.node, nullptr));
}

// A refused load has to return false, log an error naming the dataset and keep the texture the
// sampler had.
TEST(WardSamplerCPU, RefusesStoredTexturesThatDoNotFitTheTexelLayout)
{
    const auto anisotropicDecoder = uniformWard(anisotropicWard, 0.5f, 0.5f, {0.1f, 0.2f});
    struct Case
    {
        const char* why;
        // A function rather than a finished object, so a material file is created only when its
        // case runs.
        std::function<std::unique_ptr<StoredWardSampler>()> store;
        bool anisotropic;
    };
    const Case cases[] = {
        {"too few channels", [] { return std::make_unique<StoredWardSampler>(2, 2, 5); }, false},
        {"six channels for an anisotropic sampler", [] { return std::make_unique<StoredWardSampler>(2, 2, 6); }, true},
        {"not three-dimensional", [] { return std::make_unique<StoredWardSampler>(2, 2, 6, 1); }, false},
        {"declared far beyond what is stored",
         [] {
             auto stored = std::make_unique<StoredWardSampler>(1, 1, 6);
             auto* node = stored->node->getSampler();
             // The shape claims 6 · 2^40 floats, or 24 TiB, while no values are written; chunked
             // storage makes such a declaration possible. load has to refuse it instead of
             // allocating by the declared size.
             const hsize_t dims[3] = {1u << 20, 1u << 20, 6};
             const hsize_t chunk[3] = {1, 64, 6};
             node->writeDataset("ndsa", nullptr, H5T_NATIVE_FLOAT, sizeof(float), 3, dims, chunk);
             return stored;
         },
         false},
    };
    for (const Case& c : cases) {
        const auto stored = c.store();
        WardSamplerCPU sampler;
        if (c.anisotropic) {
            // A build with two widths turns the sampler anisotropic, and only then does load ask
            // for eight channels and find six too few.
            ASSERT_TRUE(sampler.build(nullptr, anisotropicDecoder.get(), nullptr));
        }
        const std::uint64_t before = sampler.texture().elementCount();
        // Captured after the optional build, so the text checked comes from load alone.
        const testing::LogCapture log = samplerLog();
        EXPECT_FALSE(sampler.load(stored->node, nullptr)) << c.why;
        EXPECT_NE(log.text().find("error|WardSampler data \"ndsa\""), std::string::npos) << c.why << log.text();
        EXPECT_EQ(sampler.texture().elementCount(), before) << c.why;
    }
}

// The same node is used with both decoders, so the specular model alone decides which sampler is
// created.
TEST(WardSamplerCPU, CreatedForSvbrdfDecodersByTheirSpecularModel)
{
    SmallMaterial file;
    auto* node = file.addRepresentation<ymf::YmfTabulatedBrdfNode>();
    const auto ward = uniformWard(isotropicWard, 0.5f, 0.5f, {0.2f});
    const auto ggx = svbrdfDecoder(isotropicGGX, 1, [](brdf::svbrdf& s) {
        setMap(s, S::DiffuseColor, uniform(2, 2, {0.5f, 0.5f, 0.5f}));
        setMap(s, S::SpecularColor, uniform(2, 2, {0.5f, 0.5f, 0.5f}));
        setMap(s, S::Lobes, uniform(2, 2, {0.2f}));
    });
    const SamplerPtr forWard = createSampler(node, ward.get(), nullptr);
    const SamplerPtr forGGX = createSampler(node, ggx.get(), nullptr);
    ASSERT_TRUE(forWard && forGGX);
    // typeid of the dereferenced pointer compares the exact dynamic type; a class derived from the
    // expected one would fail.
    EXPECT_EQ(typeid(*forWard), typeid(WardSamplerCPU));
    EXPECT_EQ(typeid(*forGGX), typeid(GGXSamplerCPU));
    // Neither stores anything.
    EXPECT_EQ(node->getSampler(), nullptr);
}

} // namespace KELMIRO::decode::ward_sampler_test
