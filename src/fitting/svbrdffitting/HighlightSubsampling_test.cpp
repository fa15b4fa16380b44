/*
 * Tests highlight sampling through the provider's public getSampleIndices on a rendered strip of
 * four equal pixels with 90 geometries each. The fixture renders the input from the same material
 * values that it hands over as fitted maps, and all pixels form one cluster. It also computes the
 * half-vector angle on its own, so the tests can tell which side a sample belongs to without
 * asking the provider. The tests cover the split and its budget, the fallback to uniform samples
 * and the refusal of unusable data.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "brdf/BrdfModelInfo.h"
#include "fitting/svbrdffitting/ClusteringAlgorithm.h"
#include "fitting/testing/SyntheticSvbrdfInput.h"

namespace highlight_subsampling_test {

namespace ft = KELMIRO::fitting::testing;
using namespace KELMIRO::fitting::svbrdffitting;
using Texture = KELMIRO::utils::Texture<float>;
using Data = FittingStep<float>::FittingData;
using Provider = ClusteredSampleIndexProvider<float>;

// Puts all pixels into cluster 0, so a request for item 0 covers the whole input and the expected
// counts follow from the image size.
class OneCluster : public ClusteringAlgorithm<float>
{
public:
    void computeClusters(const SvbrdfInputData<float>& input, ClusterList& clusters,
                         const boost::filesystem::path&) override
    {
        clusters.assign(1, {});
        for (std::uint64_t y = 0; y < input.getHeight(); ++y)
            for (std::uint64_t x = 0; x < input.getWidth(); ++x)
                clusters[0].push_back({x, y, 1.0f});
    }
};

// Makes a 4 x 1 map whose texels are all equal, with one channel per given value. The width must
// match the fixture's input, as narrower maps are refused.
boost::shared_ptr<Texture> map(std::vector<float> texel)
{
    auto t = boost::make_shared<Texture>(4, 1, 1, texel.size());
    KELMIRO::utils::fillTexels(*t, texel);
    return t;
}

// Bundles the model, input, maps and provider of one test. The provider gets the model as a raw
// pointer, so the fixture has to keep the model alive; tests may change the members before they
// ask for samples.
struct Fixture
{
    Fixture()
    {
        // The same lobe parameters go into the rendered material and into the lobe map, so the
        // sampling works with the true width.
        std::vector<float> lobe(static_cast<std::size_t>(model->getNumberOfLobeParameters()));
        model->initDefaultLobeParameters(lobe.data());
        ft::SyntheticMaps maps;
        maps.width = 4;
        maps.height = 1;
        maps.materials.push_back(ft::syntheticMaterial({0.3f, 0.3f, 0.3f}, {0.5f, 0.5f, 0.5f}, lobe));
        maps.materialOf.assign(4, 0);
        input = ft::renderSyntheticInput(*model, maps, ft::hemisphereGeometries(90));
        data.normal = map({0, 0, 1});
        data.diffuse = map({0.3f});
        data.specular = map({0.5f});
        data.lobe = map(lobe);
        provider = boost::make_shared<Provider>(boost::make_shared<OneCluster>(), model.get(), 0, 1, false, nullptr,
                                                boost::filesystem::path());
        provider->init(*input);
        // Repeats the cap used by the sampling code. If that changes, this value must follow, or
        // lobes() draws the border at another angle.
        widthRad = std::min(model->getLobeWidth(lobe.data()), 0.17453292f);
    }

    std::vector<SampleIndex> samples(std::int32_t strategy, std::int32_t colorType = Trichromatic)
    {
        SamplingOptions options;
        options.colorType = colorType;
        options.lightType = Point;
        options.strategy = strategy;
        std::vector<SampleIndex> out;
        // Runs with two threads, and without the optional sample-set info and progress listener.
        provider->getSampleIndices(0, *input, data, out, options, 2, nullptr, nullptr);
        return out;
    }

    // Half-vector angle over the lobe width of a sample.
    float lobes(const SampleIndex& index) const
    {
        float v[3];
        input->getViewDirection(index, v);
        SampleLight light;
        input->getLight(index, light);
        // Looks at the first light direction only, which suffices as long as each synthetic light
        // has a single one.
        const auto& l = light.directions.front();
        float h[3] = {v[0] + l[0], v[1] + l[1], v[2] + l[2]};
        const float n = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        // The normal map is (0, 0, 1) everywhere, so the z component of the normalized half vector
        // is the cosine of the wanted angle.
        return std::acos(std::clamp(h[2] / n, -1.0f, 1.0f)) / widthRad;
    }

    std::unique_ptr<KELMIRO::brdf::LambertBasedBrdfModel<float>> model
        = KELMIRO::brdf::BrdfModelInfo::fromModelId(8).createModel();
    std::unique_ptr<ft::InMemoryInputData> input;
    Data data;
    boost::shared_ptr<Provider> provider;
    float widthRad = 0.0f;
};

TEST(HighlightSubsampling, SplitsSamplesAtThreeLobeWidths)
{
    Fixture f;
    std::uint64_t outsideCount = 0;
    for (std::uint64_t x = 0; x < 4; ++x)
        for (std::uint64_t s = 0; s < 90; ++s)
            outsideCount += f.lobes({x, 0, s, 0, Trichromatic, Point}) > 3.0f ? 1 : 0;
    // All 4 x 90 = 360 samples must turn up on one side or the other, so the highlights are what
    // the independent count leaves.
    const auto inside = f.samples(SAMPLES_HIGHLIGHT);
    ASSERT_EQ(inside.size(), 360u - outsideCount);
    for (const auto& s : inside)
        EXPECT_LE(f.lobes(s), 3.0f);
    // Unlimited budget: every highlight sample, then at most as many outside.
    ASSERT_GT(outsideCount, 0u);
    // Needed for the next size check: outside samples are capped at the number of highlights, and
    // only when they are fewer do all of them come back.
    ASSERT_LT(outsideCount, inside.size());
    const auto both = f.samples(SAMPLES_HIGHLIGHT_AND_NOHIGHLIGHT);
    ASSERT_EQ(both.size(), inside.size() + outsideCount);
    // Highlights are written first, so everything from inside.size() onwards must lie beyond the
    // limit.
    for (std::size_t k = inside.size(); k < both.size(); ++k)
        EXPECT_GT(f.lobes(both[k]), 3.0f);

    // A budget of one pixel: 45 highlight and 45 or fewer outside samples.
    f.provider->pixelsPerCluster = 1;
    // One pixel allows 90 samples, and the combined strategy halves this to 45 for each side.
    const auto budget = f.samples(SAMPLES_HIGHLIGHT_AND_NOHIGHLIGHT);
    ASSERT_EQ(budget.size(), 45u + std::min<std::uint64_t>(45u, outsideCount));
    for (std::size_t k = 0; k < 45; ++k)
        EXPECT_LE(f.lobes(budget[k]), 3.0f);
}

TEST(HighlightSubsampling, FewNoHighlightSamplesFallBackToUniformPixels)
{
    // The wide lobe leaves fewer than 100 samples outside the highlights.
    Fixture f;
    f.provider->pixelsPerCluster = 1;
    const auto fallback = f.samples(SAMPLES_NOHIGHLIGHT);
    // Also requires the uniform choice to be repeatable, because the two lists come from separate
    // calls and are compared element by element.
    EXPECT_EQ(fallback, f.samples(SAMPLES_UNIFORM));
    ASSERT_EQ(fallback.size(), 90u);
}

TEST(HighlightSubsampling, RefusesIntegralDataAndMissingModelOrMaps)
{
    Fixture f;
    // Builds a fresh fixture for each case so that one broken member cannot affect the next, and
    // returns the error text. The text for a missing exception matches none of the expected
    // messages.
    const auto failure = [&](auto&& prepare) {
        Fixture g;
        prepare(g);
        try {
            g.samples(SAMPLES_HIGHLIGHT);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_THROW(f.samples(SAMPLES_HIGHLIGHT, Luminance), std::runtime_error);
    // Both the colour type and the model are wrong here; the message shows that the colour type is
    // tested first.
    try {
        f.provider->brdfModel = nullptr;
        f.samples(SAMPLES_HIGHLIGHT, Luminance);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Subsampling strategy not intended for integral fitting!");
    }
    EXPECT_EQ(failure([](Fixture& g) { g.provider->brdfModel = nullptr; }),
              "Brdf model required for subsampling strategies SAMPLES_NOHIGHLIGHT and SAMPLES_HIGHLIGHT!");
    EXPECT_EQ(failure([](Fixture& g) { g.data.lobe.reset(); }), "Sample retrieval failed due to missing fitting data.");

    // Maps with too few channels or texels are refused before any is read.
    const struct
    {
        // The name as it must appear in the error text, which shows that the right map was refused
        // and not just some map.
        const char* name;
        void (*prepare)(Fixture&);
    } shortMaps[] = {
        {"normal", [](Fixture& g) { g.data.normal = map({0, 1}); }},
        {"lobe", [](Fixture& g) { g.data.lobe = boost::make_shared<Texture>(1, 1, 1, 1); }},
        {"diffuse", [](Fixture& g) { g.data.diffuse = boost::make_shared<Texture>(2, 1, 1, 1); }},
    };
    // The normal map has two channels instead of three, the lobe map has a single texel, and the
    // diffuse map is two pixels wide where four are needed.
    for (const auto& c : shortMaps) {
        const std::string error = failure(c.prepare);
        EXPECT_NE(error.find(std::string("the ") + c.name + " map"), std::string::npos) << c.name << ": " << error;
    }
}

} // namespace highlight_subsampling_test
