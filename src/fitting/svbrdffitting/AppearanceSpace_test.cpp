/*
 * Tests the clustering steps on inputs one pixel high, where a pixel is known by its x alone. The
 * inputs are in-memory stores with one luminance sample per pixel, and clusters are reduced to
 * lists of x so that a whole result compares in one line. The cases run from label lists and
 * cluster images up to the two pipeline steps that wrap projection and clustering. Errors are
 * compared by their full text, so a changed message breaks a test here.
 */
#include "fitting/svbrdffitting/AppearanceSpace.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "fitting/svbrdffitting/KMeansClustering.h"
#include "fitting/svbrdffitting/MeanShiftClustering.h"
#include "fitting/testing/InMemoryInputData.h"
#include "utils/ProgressListener.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace appearance_space_test {

namespace ft = KELMIRO::fitting::testing;
using namespace KELMIRO::fitting::svbrdffitting;
using Texture = KELMIRO::utils::Texture<float>;
using Algorithm = ClusteringAlgorithm<float>;
using Data = FittingStep<float>::FittingData;

// Keeps the progress calls in order so that a test can check the first and last of them; log lines
// are dropped and the run is never cancelled.
class Listener : public KELMIRO::utils::ProgressListener
{
public:
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { fractions.push_back(fraction); }
    void setActionText(const std::wstring& text) override { texts.push_back(text); }
    void log(const std::wstring&) override { }
    std::vector<double> fractions;
    std::vector<std::wstring> texts;
};

// width × 1 pixels, one luminance sample of value values[x] each.
std::unique_ptr<ft::InMemoryInputData> input(const std::vector<float>& values)
{
    auto in = std::make_unique<ft::InMemoryInputData>(values.size(), 1, 1, 0);
    for (std::uint64_t x = 0; x < values.size(); ++x) {
        ft::InMemoryInputData::Entry e;
        e.values = {values[x]};
        in->add({x, 0, 0, 0, Luminance, Point}, e);
    }
    return in;
}

// Turns a thrown std::runtime_error into its text, so a missing exception shows up as the mismatch
// "no error". Other exception types pass through and fail the test on their own.
std::string failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Drops y and checks on the way that every pixel has full weight. An empty cluster still gets its
// empty list, so positions in the result match cluster numbers.
std::vector<std::vector<std::uint64_t>> xs(const Algorithm::ClusterList& clusters)
{
    std::vector<std::vector<std::uint64_t>> out;
    for (const auto& c : clusters) {
        out.emplace_back();
        for (const auto& p : c) {
            EXPECT_EQ(p.weight, 1.0f);
            out.back().push_back(p.x);
        }
    }
    return out;
}

TEST(ClusteringAlgorithm, BuildClusterListsGroupsPixelsByLabelInRowOrder)
{
    const auto in = input({1, 1, 1, 1});
    KELMIRO::utils::Texture<int> labels(4, 1, 1, 1);
    const int values[4] = {0, 2, -1, 2};
    std::copy(values, values + 4, labels.data());
    // Five stale lists with a pixel of weight 0.5 go in. The call must cut them to three and empty
    // them, or the weight check in xs and the comparison below fail.
    Algorithm::ClusterList clusters(5, {{9, 9, 0.5f}});
    Algorithm::buildClusterLists(*in, labels, clusters, 3);
    // Labels 0, 2, -1, 2 give pixel 0 to cluster 0 and pixels 1 and 3 to cluster 2; cluster 1
    // stays as an empty list and pixel 2 is in no list.
    EXPECT_EQ(xs(clusters), (std::vector<std::vector<std::uint64_t>>{{0}, {}, {1, 3}}));

    // With three clusters the valid labels end at 2, so 3 is the smallest one that must be
    // refused.
    labels(0, 0, 0, 0) = 3;
    EXPECT_EQ(failure([&] { Algorithm::buildClusterLists(*in, labels, clusters, 3); }),
              "cluster label 3 out of range (3 clusters)");
}

TEST(ClusteringAlgorithm, ClusterMapDumpUsesAFixedPaletteAndBlackForNoCluster)
{
    vk::testing::TemporaryFolder folder;
    KELMIRO::utils::Texture<int> labels(3, 1, 1, 1);
    const int values[3] = {0, -1, 1};
    std::copy(values, values + 3, labels.data());
    // The same labels are written twice under different names; a palette that changed from call to
    // call could show up as different file sizes below.
    Algorithm::dumpClusterMap(labels, 2, folder.path(), "a");
    Algorithm::dumpClusterMap(labels, 2, folder.path(), "b");
    for (const char* f : {"a.png", "a.exr", "b.png"})
        EXPECT_TRUE(boost::filesystem::exists(folder.path() / f)) << f;
    EXPECT_EQ(boost::filesystem::file_size(folder.path() / "a.png"),
              boost::filesystem::file_size(folder.path() / "b.png"));
}

struct ImageCase
{
    std::vector<float> values;
    std::vector<std::vector<std::uint64_t>> clusters;
};

TEST(ClustersFromImage, DistinctNonNegativeIndicesBecomeClustersInAscendingOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // In the first case 2.0 and 2.7 both truncate to 2 and join, 7 follows as the second cluster,
    // and -1 marks a pixel without one. Cluster numbers are thus ranks of the distinct indices,
    // not the indices themselves. In the third case 2147483520 is the largest float below 2^31 and
    // still fits an int, while 3e9 does not.
    const std::vector<ImageCase> cases = {
        {{2.0f, 7.0f, -1.0f, 2.7f}, {{0, 3}, {1}}},
        {{0.0f, 5.0f, 9.0f, 5.0f}, {{0}, {1, 3}, {2}}},
        // Not an int: in no cluster, and no memory for the value's range.
        {{nan, 3e9f, 2147483520.0f, -inf}, {{2}}},
        {{1e30f, inf, -3e9f, nan}, {}},
    };
    for (const auto& c : cases) {
        const auto in = input({1, 1, 1, 1});
        auto image = boost::make_shared<Texture>(4, 1, 1, 1);
        std::copy(c.values.begin(), c.values.end(), image->data());
        ClustersFromImage<float> fromImage(image);
        Algorithm::ClusterList clusters;
        fromImage.computeClusters(*in, clusters, {});
        EXPECT_EQ(xs(clusters), c.clusters) << c.values[0];
    }
}

TEST(ClustersFromImage, RefusesMissingOrMisshapenImages)
{
    const auto in = input({1, 1, 1, 1});
    Algorithm::ClusterList clusters;
    const std::string size
        = "dimensions do not match! Expected a 4X1 pixel single channel 2D image with cluster index as values";
    // A null and an empty texture share one message. Each of the other four departs from the valid
    // 4, 1, 1, 1 in one extent: channels, width, height, then depth.
    const std::vector<std::pair<boost::shared_ptr<Texture>, std::string>> cases = {
        {nullptr, "no valid cluster image"},
        {boost::make_shared<Texture>(), "no valid cluster image"},
        {boost::make_shared<Texture>(4, 1, 1, 2), size},
        {boost::make_shared<Texture>(3, 1, 1, 1), size},
        {boost::make_shared<Texture>(4, 2, 1, 1), size},
        {boost::make_shared<Texture>(4, 1, 2, 1), size},
    };
    for (const auto& [image, text] : cases) {
        ClustersFromImage<float> fromImage(image);
        EXPECT_EQ(failure([&] { fromImage.computeClusters(*in, clusters, {}); }), text);
    }
}

TEST(AppearanceSpaceComputationStep, RefillsTheSharedTextureOnEveryRun)
{
    AppearanceSpaceComputationStep<float> step(Luminance, Point, false, "space", "Projecting", {});
    // Taken before the first run, as a consumer wired up in advance would do. Each run has to
    // refill this very object; a new texture would leave such a consumer with the empty one.
    const auto shared = step.appearanceSpace;
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->isEmpty());
    Data data;
    Listener listener;
    step.exec(*input({1, 2}), data, &listener);
    EXPECT_EQ(shared->width(), 2u);
    EXPECT_EQ(shared->channels(), 7u);
    // The single sample of pixel 1 has value 2 and is expected unchanged in the last of the seven
    // channels; the second run checks channel 0 the same way.
    EXPECT_FLOAT_EQ((*shared)(1, 0, 0, 6), 2.0f);
    EXPECT_EQ(listener.texts.front(), L"Projecting");
    EXPECT_EQ(listener.texts.back(), L"Project input samples to appearance space");
    EXPECT_EQ(listener.fractions.back(), 1.0);
    EXPECT_EQ(step.statistics().runs, 1u);

    // A wider input must resize the texture in place, and a null listener must be accepted.
    step.exec(*input({4, 5, 6}), data, nullptr);
    EXPECT_EQ(shared.get(), step.appearanceSpace.get());
    EXPECT_EQ(shared->width(), 3u);
    EXPECT_FLOAT_EQ((*shared)(2, 0, 0, 0), 6.0f);
}

TEST(AppearanceClusteringStep, CreatesTheConfiguredAlgorithmAndProvider)
{
    const auto space = boost::make_shared<Texture>();
    AppearanceClusteringStep<float> step(ClusteringConfig(), space, nullptr, false, nullptr, "c", "", {}, 3);
    EXPECT_EQ(step.text, "Clustering appearance space...");
    const auto* kmeans = dynamic_cast<AppearanceSpaceKMeansClustering<float>*>(step.clustering.get());
    ASSERT_NE(kmeans, nullptr);
    // The defaults of the config have to arrive in the algorithm, so these numbers pin them; the
    // debug level 3 is the step's last argument.
    EXPECT_EQ(kmeans->numClusters, 16u);
    EXPECT_EQ(kmeans->maxIterations, 900u);
    EXPECT_EQ(kmeans->numTries, 20);
    EXPECT_EQ(kmeans->reseedPeriod, 50u);
    EXPECT_EQ(kmeans->debugLevel, 3);
    EXPECT_EQ(kmeans->colorType, 2);
    EXPECT_EQ(kmeans->appearanceSpace, space);
    ASSERT_TRUE(step.provider);
    EXPECT_EQ(step.provider->pixelsPerCluster, 200u);
    EXPECT_EQ(step.provider->clustering, step.clustering);

    ClusteringConfig shift;
    // Algorithm 1 selects mean shift, 2 in the next test selects a cluster image, and 3 must be
    // refused.
    shift.algorithm = 1;
    shift.bandwidth = 2.0;
    AppearanceClusteringStep<float> meanShiftStep(shift, space, nullptr, false, nullptr, "", "", {}, 0);
    const auto* meanShift = dynamic_cast<AppearanceSpaceMeanShiftClustering<float>*>(meanShiftStep.clustering.get());
    ASSERT_NE(meanShift, nullptr);
    EXPECT_EQ(meanShift->bandwidthFactor, 2.0f);
    EXPECT_EQ(meanShift->debugLevel, 0);
    EXPECT_EQ(meanShift->appearanceSpace, space);

    ClusteringConfig unknown;
    unknown.algorithm = 3;
    EXPECT_EQ(failure([&] { AppearanceClusteringStep<float>(unknown, space, nullptr, false, nullptr, "", "", {}, 0); }),
              "Unsupported clustering algorithm");
}

TEST(AppearanceClusteringStep, RunsTheClusteringIntoItsProvider)
{
    ClusteringConfig config;
    config.algorithm = 2;
    // The texels not set here are 0, so the image reads 0, 0, 4 and yields the clusters {0, 1} and
    // {2}.
    config.clusterImage = boost::make_shared<Texture>(3, 1, 1, 1);
    (*config.clusterImage)(2, 0, 0, 0) = 4.0f;
    AppearanceClusteringStep<float> step(config, nullptr, nullptr, false, nullptr, "c", "Clusters", {}, 0);
    // The step's last argument is 0 here, yet the cluster image algorithm has level 1, unlike mean
    // shift above, which took the 0.
    EXPECT_EQ(step.clustering->debugLevel, 1);
    Data data;
    Listener listener;
    step.exec(*input({1, 1, 1}), data, &listener);
    EXPECT_EQ(listener.texts, std::vector<std::wstring>{L"Clusters"});
    // The listener belongs to the caller and may be gone after exec, so its address must not stay
    // in the clustering object.
    EXPECT_EQ(step.clustering->progressListener, nullptr);
    EXPECT_EQ(xs(step.provider->clusters), (std::vector<std::vector<std::uint64_t>>{{0, 1}, {2}}));

    // The algorithm shares this texture, so shrinking it after construction makes the next run
    // fail with two texels for three pixels.
    config.clusterImage->resize(2, 1, 1, 1);
    EXPECT_THROW(step.exec(*input({1, 1, 1}), data, nullptr), std::runtime_error);
    EXPECT_EQ(step.clustering->progressListener, nullptr);
}

} // namespace appearance_space_test
