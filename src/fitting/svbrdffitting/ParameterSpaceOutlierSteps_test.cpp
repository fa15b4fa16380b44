/*
 * Checks how parameter outliers are found and repaired on a 6 × 4 scene held in memory. Scene
 * supplies constant maps and one fixed cluster, and the tests alter single texels, run a step
 * through exec() and then read back the maps and the count printed to standard output. One test
 * replaces a value outlier from its cluster, one restores a changed pixel from a buffer filled by
 * the store step, and the last covers a missing provider, a cluster without outliers and the
 * checks made while copying pixels.
 */
#include "fitting/svbrdffitting/ParameterSpaceOutlierSteps.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "fitting/testing/InMemoryInputData.h"

namespace parameter_space_outlier_steps_test {

using namespace KELMIRO::fitting::svbrdffitting;
using KELMIRO::fitting::testing::InMemoryInputData;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;
using Spatial = SampleIndexProvider<float>::SpatialIndex;
using Handle = ParameterSpaceHandleOutliersStep<float>;

// Serves fixed pixel lists as work items, so a test decides exactly which pixels form a cluster.
// getSampleIndices() leaves its output untouched, which makes this provider usable only where the
// pixel positions are enough.
class ListProvider final : public SampleIndexProvider<float>
{
public:
    explicit ListProvider(std::vector<std::vector<Spatial>> items)
        : items(std::move(items))
    {
    }
    // init() is empty here, so only reset() makes the items available again once they have been
    // handed out.
    void reset() override { next = 0; }
    void init(const SvbrdfInputData<float>&) override { }
    bool nextWorkItem(std::uint64_t& item) override { return takeWorkItem(next, item); }
    void getSampleIndices(std::uint64_t, const SvbrdfInputData<float>&, const Data&, std::vector<SampleIndex>&,
                          const SamplingOptions&, int, SampleSetInfo*, KELMIRO::utils::ProgressListener*) const override
    {
    }
    // at() throws std::out_of_range for an item beyond the list instead of reading past it.
    void getSpatialIndices(std::uint64_t item, std::vector<Spatial>& pixels) const override { pixels = items.at(item); }
    std::uint64_t size() const override { return items.size(); }

    std::vector<std::vector<Spatial>> items;
    std::uint64_t next = 0;
};

InMemoryInputData::Entry entry(std::vector<float> values, float weight = 1.0f)
{
    InMemoryInputData::Entry e;
    e.light = InMemoryInputData::pointLight({0.0f, 0.0f, 1.0f});
    e.values = std::move(values);
    e.weight = weight;
    return e;
}

// The channel count is the length of the texel, so {0.3f} gives a one-channel map and {0, 0, 1} a
// three-channel one.
boost::shared_ptr<Texture> uniform(std::uint64_t w, std::uint64_t h, std::vector<float> texel)
{
    auto t = boost::make_shared<Texture>(w, h, 1, texel.size());
    KELMIRO::utils::fillTexels(*t, texel);
    return t;
}

// 6 × 4 pixels with one sample each; columns 0-4 form the only cluster
// (20 pixels), column 5 belongs to none.
struct Scene
{
    Scene()
        : input(6, 4, 1, 0)
    {
        for (std::uint64_t y = 0; y < 4; ++y)
            for (std::uint64_t x = 0; x < 6; ++x)
                input.add({x, y, 0, 0, Trichromatic, Point}, entry({0.1f, 0.1f, 0.1f}));
        std::vector<Spatial> cluster;
        for (std::uint64_t y = 0; y < 4; ++y)
            for (std::uint64_t x = 0; x < 5; ++x)
                cluster.push_back({x, y, 1.0f});
        provider = boost::make_shared<ListProvider>(std::vector<std::vector<Spatial>>{cluster});
        data.normal = uniform(6, 4, {0, 0, 1});
        // Texel (0, 0) is raised to 0.7 below, which marks it: a pixel copied from there can be
        // told from a copy of any other.
        data.diffuse = uniform(6, 4, {0.2f, 0.2f, 0.2f});
        data.specular = uniform(6, 4, {0.1f, 0.1f, 0.1f});
        data.lobe = uniform(6, 4, {0.3f});
        data.fresnel = uniform(6, 4, {0.04f});
        (*data.diffuse)(0, 0, 0, 0) = 0.7f;
    }

    boost::shared_ptr<Handle> step(int criterion)
    {
        auto s = boost::make_shared<Handle>(criterion, 4, std::string(), "outliers");
        s->setClusterProvider(provider);
        return s;
    }

    InMemoryInputData input;
    boost::shared_ptr<ListProvider> provider;
    Data data;
};

// Passes only if exec() throws a std::runtime_error with exactly this text. FAIL() returns from
// the function, which therefore has to be void, and it ends only this helper, not the calling
// test.
void expectError(FittingStep<float>& step, Scene& scene, const char* text)
{
    try {
        step.exec(scene.input, scene.data, nullptr);
        FAIL() << text;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

TEST(ParameterSpaceHandleOutliersStep, ValueOutlierTakesTheClosestPixelOfItsCluster)
{
    // With 19 cluster pixels at 0.04 and one at 0.9, the mean is 0.083 and the standard deviation
    // about 0.187, so the altered pixel lies about 4.4 deviations out, above the default
    // sigmaFactor of 3. A lone outlier among n pixels reaches at most sqrt(n - 1) deviations, so a
    // cluster of 10 or fewer could not exceed 3.
    Scene scene;
    (*scene.data.fresnel)(2, 1, 0, 0) = 0.9f;
    (*scene.data.fresnel)(5, 2, 0, 0) = 0.9f; // in no cluster
    auto step = scene.step(1);
    testing::internal::CaptureStdout();
    step->exec(scene.input, scene.data, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found 1 outliers\n");
    // Every candidate has the same normal: the first one in row order wins.
    EXPECT_FLOAT_EQ((*scene.data.fresnel)(2, 1, 0, 0), 0.04f);
    // Diffuse was not altered at (2, 1), yet it changes too: the whole parameter set is taken from
    // the matching pixel, not just the value that stood out.
    EXPECT_FLOAT_EQ((*scene.data.diffuse)(2, 1, 0, 0), 0.7f);
    EXPECT_FLOAT_EQ((*scene.data.fresnel)(5, 2, 0, 0), 0.9f);
}

TEST(ParameterSpaceHandleOutliersStep, ChangeOutliersAreRestoredFromTheBufferAfterTheFirstIteration)
{
    Scene scene;
    auto buffer = boost::make_shared<ParameterSpaceBuffer<float>>();
    ParameterSpaceStoreStep<float> store;
    auto step = scene.step(0);
    expectError(store, scene, "No ParameterSpaceBuffer set!");
    expectError(*step, scene, "No ParameterSpaceBuffer set!");
    store.setParameterSpaceBuffer(buffer);
    step->setParameterSpaceBuffer(buffer);
    // The store step has to run before the fresnel value is altered, so that the buffer holds 0.04
    // to restore.
    store.exec(scene.input, scene.data, nullptr);
    (*scene.data.fresnel)(3, 3, 0, 0) = 0.5f;

    testing::internal::CaptureStdout();
    step->exec(scene.input, scene.data, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FLOAT_EQ((*scene.data.fresnel)(3, 3, 0, 0), 0.5f);

    // The same change that was left alone in the run above must be found once the iteration is no
    // longer the first.
    scene.data.iteration = 1;
    testing::internal::CaptureStdout();
    step->exec(scene.input, scene.data, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found 1 outliers\n");
    EXPECT_FLOAT_EQ((*scene.data.fresnel)(3, 3, 0, 0), 0.04f);

    // A buffer of another size.
    buffer->normal = uniform(2, 2, {0, 0, 1});
    expectError(*step, scene, "Mismatching parameter space buffer!");
}

TEST(ParameterSpaceHandleOutliersStep, NeedsItsClustersAndCopiesOnlyMatchingMaps)
{
    Scene scene;
    Handle bare(1, 2, std::string(), "bare");
    expectError(bare, scene, "No cluster sample provider given!");

    // Uniform clusters have no variance: nothing is an outlier.
    auto step = scene.step(1);
    testing::internal::CaptureStdout();
    step->exec(scene.input, scene.data, nullptr);
    // The pixel with diffuse 0.7 is still in the cluster, so the expected zero also demands that
    // this difference alone is not reported.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found 0 outliers\n");

    Data other = scene.data;
    other.diffuse = uniform(6, 4, {0.5f});
    try {
        // This call has two mismatches, one source for two targets and three diffuse channels
        // against one. The expected text requires the pixel counts to be compared first.
        copyParameterPixels<float>(scene.data, {{0, 0}}, other, {{1, 1}, {2, 2}});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Mismatch in source and target pixel count!");
    }
    try {
        copyParameterPixels<float>(scene.data, {{0, 0}}, other, {{1, 1}});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Mismatch in texture channel count!");
    }
}

} // namespace parameter_space_outlier_steps_test
