/*
 * Checks how the sample index providers cut an image into work items and which samples they list
 * for each. The tests build an in-memory input, set up a provider, then take item numbers or name
 * them directly and compare the listed pixels and samples with values worked out by hand.
 * FixedClusters replaces a real clustering algorithm, so cluster sizes and their unsorted order
 * are known in advance. The last test draws items from several threads at once.
 */
#include "fitting/svbrdffitting/SampleIndexProvider.h"

#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "fitting/svbrdffitting/ClusteringAlgorithm.h"
#include "fitting/testing/InMemoryInputData.h"

namespace sample_index_provider_test {

using namespace KELMIRO::fitting::svbrdffitting;
using KELMIRO::fitting::testing::InMemoryInputData;
using Data = FittingStep<float>::FittingData;
using Spatial = SampleIndexProvider<float>::SpatialIndex;

// Every pixel has `lights` trichromatic point-light samples.
std::unique_ptr<InMemoryInputData> input(std::uint64_t width, std::uint64_t height, std::uint64_t lights)
{
    auto in = std::make_unique<InMemoryInputData>(width, height, lights, 0);
    // The sample number runs fastest, so the samples of one pixel are added next to each other; a
    // 3 by 2 image with 2 lights gets 12 samples.
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            for (std::uint64_t s = 0; s < lights; ++s) {
                InMemoryInputData::Entry e;
                e.light = InMemoryInputData::pointLight({0, 0, 1});
                e.values = {1.0f, 1.0f, 1.0f};
                in->add({x, y, s, 0, Trichromatic, Point}, e);
            }
    return in;
}

// Hands out fixed clusters.
class FixedClusters : public ClusteringAlgorithm<float>
{
public:
    explicit FixedClusters(ClusterList c)
        : fixed(std::move(c))
    {
    }
    void computeClusters(const SvbrdfInputData<float>&, ClusterList& clusters, const boost::filesystem::path&) override
    {
        clusters = fixed;
    }
    ClusterList fixed;
};

std::vector<Spatial> row(std::uint64_t count, std::uint64_t y = 0)
{
    std::vector<Spatial> pixels;
    for (std::uint64_t x = 0; x < count; ++x)
        pixels.push_back({x, y, 1.0f});
    return pixels;
}

// Collapses runs of equal x, so neighbouring samples of one pixel count once. The row is ignored,
// which suits samples taken from a cluster that lies in a single row.
std::vector<std::uint64_t> sampledColumns(const std::vector<SampleIndex>& samples)
{
    std::vector<std::uint64_t> xs;
    for (const SampleIndex& s : samples)
        if (xs.empty() || xs.back() != s.x)
            xs.push_back(s.x);
    return xs;
}

TEST(SampleIndexProvider, PerPixelItemsWalkTheImageInRows)
{
    const auto in = input(3, 2, 2);
    PerPixelSampleIndexProvider<float> provider(3, 2, true);
    provider.init(*in);
    EXPECT_EQ(provider.size(), 6u);
    std::uint64_t item = 99;
    for (std::uint64_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(provider.nextWorkItem(item));
        EXPECT_EQ(item, i);
    }
    EXPECT_FALSE(provider.nextWorkItem(item));

    std::vector<Spatial> pixels;
    // Items count along the rows: in an image 3 pixels wide, item 4 is x = 4 % 3 = 1 and y = 4 / 3
    // = 1.
    provider.getSpatialIndices(4, pixels);
    ASSERT_EQ(pixels.size(), 1u);
    EXPECT_EQ(std::make_pair(pixels[0].x, pixels[0].y), std::make_pair(std::uint64_t(1), std::uint64_t(1)));
    EXPECT_EQ(pixels[0].weight, 1.0f);

    in->flagSample({1, 1, 0, 0, Trichromatic, Point});
    std::vector<SampleIndex> samples;
    provider.getSampleIndices(4, *in, Data(), samples, SamplingOptions(), 1, nullptr, nullptr);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].sample, 1u);
    // Without removal the flagged sample stays in the list. The vector still holds one sample from
    // the call before, so a size of 2 also shows that the list is replaced, not appended to.
    PerPixelSampleIndexProvider<float> keeping(3, 2, false);
    keeping.getSampleIndices(4, *in, Data(), samples, SamplingOptions(), 1, nullptr, nullptr);
    EXPECT_EQ(samples.size(), 2u);
}

TEST(SampleIndexProvider, SingleClusterListsEveryValidPixelOnceInRows)
{
    auto in = input(3, 2, 1);
    auto mask = std::make_shared<vk::Image<float>>(3, 2, 1, 1);
    mask->fill(1.0f);
    (*mask)(1, 0, 0, 0) = 0.0f;
    SingleClusterSampleIndexProvider<float> provider(nullptr, 0, 0);
    provider.init(*in);
    // A second init has to rebuild the cluster; if it appended, the pixel count below would be 12
    // instead of 6.
    provider.init(*in);
    ASSERT_EQ(provider.size(), 1u);
    std::vector<Spatial> pixels;
    provider.getSpatialIndices(0, pixels);
    ASSERT_EQ(pixels.size(), 6u);
    // Each row has 3 pixels, so index 3 is the first pixel of the second row.
    EXPECT_EQ(pixels[3].x, 0u);
    EXPECT_EQ(pixels[3].y, 1u);

    in->mask = mask;
    provider.init(*in);
    provider.getSpatialIndices(0, pixels);
    EXPECT_EQ(pixels.size(), 5u);
}

TEST(SampleIndexProvider, ClustersComeLargestFirstAndSubsampleByStrategy)
{
    const auto in = input(1000, 2, 1);
    // The clusters are given as 11, 1000 and 3 pixels so that the expected order 1000, 11, 3 can
    // come only from sorting in init.
    auto clustering = boost::make_shared<FixedClusters>(FixedClusters::ClusterList{row(11, 1), row(1000), row(3, 1)});
    ClusteredSampleIndexProvider<float> provider(clustering, nullptr, 200, 0, true, nullptr, {});
    provider.init(*in);
    ASSERT_EQ(provider.size(), 3u);
    std::vector<Spatial> pixels;
    for (std::uint64_t i = 0; i < 3; ++i) {
        provider.getSpatialIndices(i, pixels);
        EXPECT_EQ(pixels.size(), std::vector<std::size_t>({1000, 11, 3})[i]);
    }

    SamplingOptions uniform;
    std::vector<SampleIndex> samples;
    provider.getSampleIndices(0, *in, Data(), samples, uniform, 1, nullptr, nullptr);
    std::vector<std::uint64_t> expected;
    // A budget of 200 out of 1000 pixels gives a stride of 5, so the columns are 0, 5, 10 and so
    // on up to 995.
    for (std::uint64_t x = 0; x < 1000; x += 5)
        expected.push_back(x);
    EXPECT_EQ(sampledColumns(samples), expected);

    SamplingOptions random;
    random.strategy = SAMPLES_RANDOM;
    std::vector<SampleIndex> first, second;
    provider.getSampleIndices(0, *in, Data(), first, random, 1, nullptr, nullptr);
    provider.getSampleIndices(0, *in, Data(), second, random, 1, nullptr, nullptr);
    EXPECT_EQ(first.size(), 200u);
    // The random choice has to repeat for the same item, otherwise two passes over a cluster would
    // see different samples.
    EXPECT_EQ(first, second);
    const std::vector<std::uint64_t> columns = sampledColumns(first);
    EXPECT_EQ(std::set<std::uint64_t>(columns.begin(), columns.end()).size(), 200u);
    EXPECT_NE(sampledColumns(first), expected);

    // A strategy without a subsampling method works only while nothing is cut.
    SamplingOptions other;
    other.strategy = 3;
    // With a budget of 10, item 1 (11 pixels) has to be cut and throws, while item 2 (3 pixels)
    // fits and is listed whole.
    ClusteredSampleIndexProvider<float> small(clustering, nullptr, 10, 0, true, nullptr, {});
    small.init(*in);
    try {
        small.getSampleIndices(1, *in, Data(), samples, other, 1, nullptr, nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "selected subsampling strategy not yet implemented");
    }
    small.getSampleIndices(2, *in, Data(), samples, other, 1, nullptr, nullptr);
    EXPECT_EQ(samples.size(), 3u);
    // A budget of 0 means no limit, so even the largest cluster passes with the unknown strategy.
    ClusteredSampleIndexProvider<float> unlimited(clustering, nullptr, 0, 0, true, nullptr, {});
    unlimited.init(*in);
    unlimited.getSampleIndices(0, *in, Data(), samples, other, 1, nullptr, nullptr);
    EXPECT_EQ(samples.size(), 1000u);
}

TEST(SampleIndexProvider, WorkItemsReachEveryThreadOnce)
{
    PerPixelSampleIndexProvider<float> provider(100, 100, true);
    provider.reset();
    std::vector<int> taken(10000, 0);
#pragma omp parallel num_threads(4)
    {
        std::uint64_t item = 0;
        // The increment needs no lock as long as each item goes to one thread. An item handed out
        // twice or skipped would leave a count other than 1 and fail the check below.
        while (provider.nextWorkItem(item))
            ++taken[item];
    }
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 1), 10000);
}

} // namespace sample_index_provider_test
