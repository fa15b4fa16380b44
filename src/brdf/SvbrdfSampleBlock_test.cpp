/*
 * Checks how an svbrdf evaluates its parameters at one position into a flat block of floats. A
 * Block sizes its buffer from the svbrdf, fills it with a marker value and derives pointers into
 * it, so it has to be built after the model and the clear coat are set. The tests assign uniform,
 * spatial or coating resources, sample, and compare fixed entries as well as the places the layout
 * points to. Log output is captured where a test cares about warnings, which are issued once per
 * svbrdf.
 */
#include "brdf/Svbrdf.h"

#include "brdf/ClearCoatModels.h"
#include "brdf/testing/LibraryLogCapture.h"
#include "ymf/resource/Resource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace svbrdf_sample_block_test {

using namespace KELMIRO::brdf;
using LogCapture = KELMIRO::brdf::testing::LibraryLogCapture;
using ymf::resource::Resource;
using ymf::resource::ResourceType;

constexpr std::array<double, 2> somewhere{3.7, 1.2};

// The layout holds pointers into values, so values must stay declared before it, and a copied
// Block would still point into the buffer of its source.
struct Block
{
    // The block size is in bytes. The fill of -7 is a value no test expects from the sampler, so
    // an entry that still holds it was not written.
    explicit Block(const svbrdf& s)
        : values(s.sampleBlockSize() / sizeof(float), -7.0f)
        , layout(svbrdf::sampleBlockLayout(values.data(), s.brdfModel.get(), s.clearCoatTransmissionModel.get(),
                                           s.clearCoatReflectionModel.get(), 3))
    {
    }
    void sample(const svbrdf& s, bool withClearCoat = false, bool onlyNeededDefaults = true,
                std::array<double, 2> position = somewhere)
    {
        s.sampleParameters(position, ymf::TextureOrigin::TOP_LEFT, values.data(), 0, false, withClearCoat,
                           onlyNeededDefaults);
    }
    float* end() { return values.data() + values.size(); }
    std::vector<float> values;
    SampleBlockLayout layout;
};

std::unique_ptr<svbrdf> withModel(int id)
{
    auto s = std::make_unique<svbrdf>();
    s->createBrdfModel(BrdfModelInfo::fromModelId(id), 0);
    return s;
}

// The image covers 10 x 10 physical units. With 2 x 2 texels each is 5 units wide, so position (7,
// 2) falls into column 7 / 5 = 1 and row 2 / 5 = 0.
std::shared_ptr<Resource> spatial(const ResourceType& type, svbrdf::Level image)
{
    auto r
        = std::make_shared<Resource>(1, type, Resource::PhysicalSize{10.0, 10.0}, ymf::TextureOrigin::TOP_LEFT, false);
    r->appendLayer(std::make_shared<Resource::Layer>(1, std::move(image)), {}, {});
    return r;
}

// With this coat the block gains a roughness entry; the default coat has none.
ClearCoatSpec roughCoat()
{
    ClearCoatSpec spec = svbrdf::defaultClearCoatSpec();
    spec.specularModel = ymf::SpecularModel::GGX;
    spec.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    return spec;
}

// The buffer is a single float, so the sampler must return before its first write even when the
// clear coat and all defaults are asked for.
TEST(SvbrdfSampleBlock, NoModelNoBlock)
{
    svbrdf s;
    EXPECT_EQ(s.sampleBlockSize(), 0u);
    float untouched = 5.0f;
    s.sampleParameters(somewhere, ymf::TextureOrigin::TOP_LEFT, &untouched, 0, false, true, false);
    EXPECT_EQ(untouched, 5.0f);
}

// Size and layout are computed separately and must agree. The last entry depends on the coat: the
// three coat transmission values by default, one roughness value behind them for a rough coat, and
// the base transmission colour when the coat has no transmission entry.
TEST(SvbrdfSampleBlock, LayoutEndsAtTheBlockSize)
{
    for (int id : {6, 45, 46, 59, 63, 70}) {
        const auto sOwner = withModel(id);
        svbrdf& s = *sOwner;
        Block smooth(s);
        ASSERT_TRUE(smooth.layout.coatTransmission) << id;
        EXPECT_EQ(smooth.layout.coatTransmission + 3, smooth.end()) << id;
        EXPECT_FALSE(smooth.layout.coatRoughness);
        EXPECT_EQ(smooth.layout.sheenColor != nullptr, s.brdfModel->hasSheenLobe()) << id;

        // Changing the coat changes the block size, hence a new Block after each setClearCoat.
        s.setClearCoat(roughCoat(), true);
        Block rough(s);
        ASSERT_TRUE(rough.layout.coatRoughness) << id;
        EXPECT_EQ(rough.layout.coatRoughness + 1, rough.end()) << id;

        ClearCoatSpec simple = svbrdf::defaultClearCoatSpec();
        simple.transmissionModel = ymf::TransmissionModel::NonRefractiveDirac;
        simple.transmissionVariant = ymf::TransmissionVariant::DSPBR2020x;
        s.setClearCoat(simple, true);
        Block plain(s);
        EXPECT_FALSE(plain.layout.coatTransmission);
        EXPECT_EQ(plain.layout.transmission + 3, plain.end()) << id;
    }
}

TEST(SvbrdfSampleBlock, DefaultsOfAModelWithoutResources)
{
    const auto sOwner = withModel(45);
    svbrdf& s = *sOwner;
    // This kind of model has its specular colour divided by F0. The default F0 is 1, so the colour
    // expected below is still 1.
    ASSERT_FALSE(s.brdfModel->isFresnelNormalized());
    Block b(s);
    b.sample(s, false, false);
    EXPECT_EQ(b.values[0], 1.0f);
    // In order: normal (0, 0, 1), the entry fed by parameter 7, the specular amount, the coat
    // normal (0, 0, 1), the coat entry at 9 and the internal reflection.
    EXPECT_EQ((std::vector<float>(b.values.begin() + 1, b.values.begin() + 11)),
              (std::vector<float>{0, 0, 1, 0, 1, 0, 0, 1, 1, 0}));
    for (int i = 0; i < b.layout.lobeCount; ++i)
        EXPECT_EQ(b.layout.lobe[i], 0.5f);
    EXPECT_EQ(b.layout.fresnel[0], 1.0f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(b.layout.diffuse[c], 0.0f);
        EXPECT_EQ(b.layout.specular[c], 1.0f);
        EXPECT_EQ(b.layout.transmission[c], 0.0f);
        EXPECT_EQ(b.layout.coatTransmission[c], 1.0f);
    }
}

// Entries 6 to 10 and the coat transmission keep the marker when neither the coat nor the full
// defaults are requested. The second call on the same buffer then fills them.
TEST(SvbrdfSampleBlock, CoatHeaderIsLeftToTheCallerOnlyWhenNotNeeded)
{
    const auto sOwner = withModel(45);
    svbrdf& s = *sOwner;
    Block b(s);
    b.sample(s, false, true);
    for (int i = 6; i <= 10; ++i)
        EXPECT_EQ(b.values[i], -7.0f) << i;
    EXPECT_EQ(b.layout.coatTransmission[0], -7.0f);
    b.sample(s, false, false);
    EXPECT_EQ(b.values[6], 0.0f);
    EXPECT_EQ(b.values[9], 1.0f);
}

// Without a specular factor, a positive F0 scales the default colour by its inverse: 1 / 0.04 =
// 25. Zero and negative values must not be divided by.
TEST(SvbrdfSampleBlock, SpecularColorUndoesAnUnnormalisedFresnel)
{
    struct Case
    {
        int model;
        float fresnel;
        bool specularFactor;
        float specular;
        const char* why;
    };
    const Case cases[] = {
        {45, 0.04f, false, 25.0f, "1 / F0"},
        {45, 0.0f, false, 1.0f, "F0 of 0 keeps the default"},
        {45, -0.5f, false, 1.0f, "a negative F0 keeps the default"},
        {45, 0.04f, true, 2.0f, "a specular factor keeps the colour"},
        {47, 0.04f, false, 1.0f, "a normalised Fresnel term needs no correction"},
    };
    for (const Case& c : cases) {
        const auto sOwner = withModel(c.model);
        svbrdf& s = *sOwner;
        s.setUniformParameter(6, c.fresnel);
        if (c.specularFactor)
            s.setSpecularFactor(2.0f, 2.0f, 2.0f, s.colorSpec);
        Block b(s);
        LogCapture log;
        b.sample(s);
        EXPECT_EQ(b.layout.fresnel[0], c.fresnel) << c.why;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_FLOAT_EQ(b.layout.specular[ch], c.specular) << c.why;
        EXPECT_EQ(log.text(), "") << c.why;
    }
}

TEST(SvbrdfSampleBlock, ReadsUniformAndSpatialResourcesAndFactors)
{
    const auto sOwner = withModel(46);
    svbrdf& s = *sOwner;
    s.setUniformParameter(25, 1.7f);
    s.setUniformParameter(7, 0.25f);
    s.setUniformParameter(3, 0.5f);
    svbrdf::Level diffuse(2, 2, 1, 3);
    // Channels are interleaved, so texel (1, 0) holds elements 3 to 5, which are 0.3, 0.4 and 0.5.
    for (std::uint64_t i = 0; i < diffuse.elementCount(); ++i)
        diffuse.data()[i] = static_cast<float>(i) / 10.0f;
    s.parameterResource(0) = spatial(ResourceType::Color, diffuse);
    // Tagged with the svbrdf's own colour spec, so that no colour conversion changes the numbers.
    s.parameterResource(0)->setColorSpec(s.colorSpec);
    s.setDiffuseFactor(2.0f, 2.0f, 2.0f, s.colorSpec);
    s.setUniformParameter(5, 0.3f);

    Block b(s);
    b.sample(s, false, true, {7.0, 2.0});
    EXPECT_EQ(b.values[0], 1.0f) << "alpha is clamped";
    EXPECT_EQ(b.values[4], 0.25f);
    EXPECT_EQ(b.values[5], 1.0f) << "specular amount only with energy compensation";
    // Texel (1, 0) of the 2 x 2 diffuse map, doubled by the factor.
    EXPECT_FLOAT_EQ(b.layout.diffuse[0], 0.6f);
    EXPECT_FLOAT_EQ(b.layout.diffuse[2], 1.0f);
    ASSERT_EQ(b.layout.lobeCount, 2);
    EXPECT_EQ(b.layout.lobe[0], 0.3f);
    EXPECT_EQ(b.layout.lobe[1], 0.3f) << "a one-channel resource serves every lobe parameter";

    // Same parameter 3 as above, but this model has energy compensation, so the 0.5 reaches the
    // block.
    const auto eOwner = withModel(60);
    svbrdf& e = *eOwner;
    e.setUniformParameter(3, 0.5f);
    Block be(e);
    be.sample(e);
    EXPECT_EQ(be.values[5], 0.5f);
}

// Both expected angles follow 90 x (theta / 90)^(1 - e). For a tilt of 45 degrees, e = 0.5 gives
// 90 x 0.5^0.5 = 63.64 and e = -1 gives 90 x 0.5^2 = 22.5.
TEST(SvbrdfSampleBlock, NormalIsNormalisedAndExaggerated)
{
    const auto sOwner = withModel(45);
    svbrdf& s = *sOwner;
    s.setParameterTexture(1, svbrdf::Level(1, 1, 1, 3), ymf::TextureOrigin::TOP_LEFT, true);
    s.textures.at("_n")->at(0).data()[2] = 2.0f;
    Block b(s);
    b.sample(s);
    EXPECT_EQ((std::vector<float>(b.values.begin() + 1, b.values.begin() + 4)), (std::vector<float>{0, 0, 1}));

    const float half = std::sqrt(0.5f);
    // Writes straight into the texture the svbrdf holds, so the next sample sees the new normal
    // without setting it again.
    float* n = s.textures.at("_n")->at(0).data();
    n[0] = 0.0f;
    n[1] = half;
    n[2] = half;
    s.normalExaggeration = 0.5f;
    b.sample(s);
    const float theta = std::acos(b.values[3]) * 180.0f / std::numbers::pi_v<float>;
    EXPECT_NEAR(theta, 90.0f * std::sqrt(0.5f), 0.01f);
    EXPECT_NEAR(theta, 63.64f, 0.01f);
    EXPECT_NEAR(b.values[1], 0.0f, 1e-6f);
    EXPECT_GT(b.values[2], 0.0f) << "the azimuth stays";

    s.normalExaggeration = -1.0f;
    b.sample(s);
    EXPECT_NEAR(std::acos(b.values[3]) * 180.0f / std::numbers::pi_v<float>, 22.5f, 0.01f)
        << "a negative exaggeration straightens: 45 degrees become 90 x 0.5^2";
}

TEST(SvbrdfSampleBlock, ClearCoatParameters)
{
    const auto sOwner = withModel(45);
    svbrdf& s = *sOwner;
    s.setClearCoat(roughCoat(), true);
    s.setUniformParameter(24, 1.5f);
    s.coatingResource(19) = s.parameterResource(6);
    auto lobe
        = std::make_shared<Resource>(0, ResourceType::Lobe, Resource::PhysicalSize{}, ymf::TextureOrigin(), false);
    lobe->assignImage({0.3f});
    s.coatingResource(5) = lobe;
    // Copying the resource and then assigning an image must leave the lobe at 0.3, which the
    // roughness check below relies on.
    auto reflection = std::make_shared<Resource>(*lobe);
    reflection->assignImage({0.125f});
    s.coatingResource(20) = reflection;
    auto normal = std::make_shared<Resource>(*lobe);
    // Already of unit length, since 0.36 + 0.64 = 1, so normalising keeps 0.6.
    normal->assignImage({0.0f, 0.6f, 0.8f});
    s.coatingResource(4) = normal;

    Block b(s);
    b.sample(s, true);
    EXPECT_EQ(b.values[9], 1.5f);
    EXPECT_EQ(*b.layout.coatRoughness, 0.3f);
    EXPECT_EQ(b.values[10], 0.125f);
    EXPECT_EQ(b.values[7], 0.6f);
    EXPECT_EQ(b.layout.coatTransmission[1], 1.0f);

    ClearCoatSpec dspbr = roughCoat();
    dspbr.transmissionModel = ymf::TransmissionModel::NonRefractiveDirac;
    dspbr.transmissionVariant = ymf::TransmissionVariant::DSPBR2020x;
    s.setClearCoat(dspbr, true);
    Block d(s);
    d.sample(s, true);
    EXPECT_EQ(d.values[10], 0.0f) << "DSPBR2020x has no internal reflection";
}

// Two theta angles with four parameters for one lobe make a table of 2 x 4 = 8 floats.
std::unique_ptr<svbrdf> gaussianSvbrdf()
{
    BrdfModelInfo info;
    info.model = ymf::SpecularModel::Gaussian;
    info.gaussThetaAngles = {0.0f, 0.5f};
    info.numGaussParams = 4;
    info.numGaussLobes = 1;
    auto s = std::make_unique<svbrdf>();
    s->createBrdfModel(info, 0);
    return s;
}

TEST(SvbrdfSampleBlock, GaussianLobeSlicesFillTheTable)
{
    const auto sOwner = gaussianSvbrdf();
    svbrdf& s = *sOwner;
    Block b(s);
    ASSERT_EQ(b.layout.gaussianLobeCount, 8);
    // One slice per theta angle and one channel per parameter. Slice 0 lands in lobe entries 0 to
    // 3, slice 1 in entries 4 to 7.
    svbrdf::Level table(1, 1, 2, 4);
    for (std::uint64_t i = 0; i < 8; ++i)
        table.data()[i] = static_cast<float>(i + 1);
    s.parameterResource(32) = spatial(ResourceType::Lobe, table);
    LogCapture log;
    b.sample(s);
    EXPECT_EQ((std::vector<float>(b.layout.lobe, b.layout.lobe + 8)), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(log.text(), "");
}

// A rejected Gaussian lobe resource logs its own line ahead of the general one. The svbrdf
// remembers that it has warned, so each case needs a fresh one.
TEST(SvbrdfSampleBlock, BrokenResourcesKeepDefaultsAndWarnOnce)
{
    struct Case
    {
        int slot;
        std::shared_ptr<Resource> resource;
        std::string log;
        const char* why;
    };
    const std::string invalid
        = "warning|Invalid resources for given SVBRDF representation (e.g. wrong number of channels)! Ignoring "
          "respective resources.\n";
    const std::string gaussian = "warning|Invalid GaussianLobe resource\n";
    const Case cases[] = {
        {0, spatial(ResourceType::Color, svbrdf::Level(2, 2, 1, 2)), invalid, "two-channel colour"},
        {32, spatial(ResourceType::Lobe, svbrdf::Level(2, 2, 1, 4)), gaussian + invalid, "one slice of two"},
        {32,
         std::make_shared<Resource>(1, ResourceType::Lobe, Resource::PhysicalSize{1.0, 1.0}, ymf::TextureOrigin(),
                                    false),
         gaussian + invalid, "no channels at all"},
        {32, spatial(ResourceType::Lobe, svbrdf::Level(2, 2, 1, 0)), gaussian + invalid, "zero channels"},
        {1,
         std::make_shared<Resource>(1, ResourceType::Normal, Resource::PhysicalSize{1.0, 1.0}, ymf::TextureOrigin(),
                                    false),
         invalid, "a resource without layers"},
    };
    for (const Case& c : cases) {
        const auto sOwner = gaussianSvbrdf();
        svbrdf& s = *sOwner;
        s.parameterResource(c.slot) = c.resource;
        Block b(s);
        {
            LogCapture log;
            b.sample(s);
            EXPECT_EQ(log.text(), c.log) << c.why;
        }
        EXPECT_EQ(b.layout.diffuse[0], 0.0f) << c.why;
        EXPECT_EQ(b.layout.lobe[0], 0.5f) << c.why;
        // The first capture has ended with its scope, so this one sees the second call alone.
        LogCapture again;
        b.sample(s);
        EXPECT_EQ(again.text(), "") << c.why;
    }
}

// Four threads sample one svbrdf 200 times in total. Each has its own Block, because sampling
// writes to the buffer; what they share is the svbrdf with its warning flag.
TEST(SvbrdfSampleBlock, ConcurrentSamplersWarnOnce)
{
    const auto sOwner = withModel(45);
    svbrdf& s = *sOwner;
    s.parameterResource(0) = spatial(ResourceType::Color, svbrdf::Level(2, 2, 1, 2));
    LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&s] {
            Block b(s);
            for (int i = 0; i < 50; ++i)
                b.sample(s);
        });
    }
    for (auto& t : threads)
        t.join();
    const std::string text = log.text();
    const std::string line = "Invalid resources for given SVBRDF representation";
    const auto first = text.find(line);
    ASSERT_NE(first, std::string::npos);
    // Searching on from just behind the first match must find nothing, which proves a single
    // warning.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos);
    EXPECT_TRUE(s.invalidResourceWarningIssued);
}

} // namespace svbrdf_sample_block_test
