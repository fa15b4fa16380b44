/*
 * Tests the appearance-space mean shift from whole clustering runs down to single shifted points.
 * The first tests cluster a small rendered image with known material bands, or random points from
 * fixed seeds, and check cluster counts and memberships. The later ones call the shift, the
 * merging of modes, the dimension reduction and the raw writer directly. Each stdout capture is
 * retrieved before the next one starts, since GoogleTest allows one at a time.
 */
#include "fitting/svbrdffitting/MeanShiftClustering.h"

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <omp.h>

#include "brdf/BrdfModelInfo.h"
#include "fitting/testing/SyntheticSvbrdfInput.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace mean_shift_clustering_test {

namespace ft = KELMIRO::fitting::testing;
using namespace KELMIRO::fitting::svbrdffitting;
using MeanShiftClustering = AppearanceSpaceMeanShiftClustering<float>;

// Materials in column bands of 4 columns; flat gives one material.
std::unique_ptr<ft::InMemoryInputData> bands(std::uint64_t height, bool flat)
{
    auto model = KELMIRO::brdf::BrdfModelInfo::fromModelId(8).createModel();
    std::vector<float> lobe(static_cast<std::size_t>(model->getNumberOfLobeParameters()));
    model->initDefaultLobeParameters(lobe.data());
    ft::SyntheticMaps maps;
    maps.width = 12;
    maps.height = height;
    const std::array<float, 3> diffuse[3] = {{0.5f, 0.2f, 0.1f}, {0.1f, 0.4f, 0.2f}, {0.2f, 0.2f, 0.6f}};
    const std::array<float, 3> specular[3] = {{0.3f, 0.3f, 0.3f}, {0.6f, 0.5f, 0.4f}, {0.15f, 0.2f, 0.25f}};
    const float factors[3] = {0.7f, 1.0f, 1.4f};
    // Each factor scales a fresh copy of the default lobe, so the factors do not multiply up from
    // one material to the next.
    for (int m = 0; m < 3; ++m) {
        std::vector<float> l = lobe;
        l[0] *= factors[m];
        maps.materials.push_back(ft::syntheticMaterial(diffuse[m], specular[m], l));
    }
    // Pixels are appended row by row; integer division maps columns 0-3 to material 0, 4-7 to 1
    // and 8-11 to 2.
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < 12; ++x)
            maps.materialOf.push_back(flat ? 0 : static_cast<int>(x / 4));
    return ft::renderSyntheticInput(*model, maps, ft::hemisphereGeometries(30));
}

TEST(AppearanceSpaceMeanShiftClustering, RecoversThreeMaterials)
{
    const auto in = bands(3, false);
    auto meanShift = boost::make_shared<MeanShiftClustering>(-1.0, 0);
    meanShift->colorType = Trichromatic;
    EXPECT_EQ(meanShift->tessellation->numClusters, 1000u);
    ClusteringAlgorithm<float>::ClusterList clusters;
    meanShift->computeClusters(*in, clusters, {});
    // 36 pixels: one cell per pixel, and the smaller tessellation stays.
    EXPECT_EQ(meanShift->tessellation->numClusters, 36u);
    ASSERT_EQ(clusters.size(), 3u);
    std::set<std::uint64_t> materials;
    // A band has 4 × 3 = 12 pixels, so a cluster of 12 from one band is the whole band. The set
    // catches two clusters that report the same band.
    for (const auto& c : clusters) {
        ASSERT_EQ(c.size(), 12u);
        for (const auto& p : c)
            EXPECT_EQ(p.x / 4, c.front().x / 4);
        materials.insert(c.front().x / 4);
    }
    EXPECT_EQ(materials.size(), 3u);
}

TEST(AppearanceSpaceMeanShiftClustering, FallsBackToOneClusterWithAWarning)
{
    const std::string warning = "  WARNING: No stable modes found in mean-shift! Falling back to a single cluster.";
    // A flat material: pilot bandwidth 0.
    {
        const auto in = bands(2, true);
        MeanShiftClustering meanShift(-1.0, 0);
        meanShift.colorType = Trichromatic;
        ClusteringAlgorithm<float>::ClusterList clusters;
        testing::internal::CaptureStdout();
        meanShift.computeClusters(*in, clusters, {});
        EXPECT_NE(testing::internal::GetCapturedStdout().find(warning), std::string::npos);
        ASSERT_EQ(clusters.size(), 1u);
        EXPECT_EQ(clusters[0].size(), 24u);
    }
    // 40 points, each its own mode holding 2.5 % of them: none is stable.
    {
        RowMatrix points(40, 7);
        // Coordinates are whole numbers, so distinct points lie at least 1 apart, a thousand times
        // the 1e-3 passed as bandwidth.
        std::mt19937 engine(3);
        for (Eigen::Index i = 0; i < points.size(); ++i)
            points.data()[i] = static_cast<float>(engine() % 1000);
        MeanShiftClustering meanShift(1e-3, 0);
        std::vector<int> labels;
        testing::internal::CaptureStdout();
        EXPECT_EQ(meanShift.runMeanShift(points, labels, {}), 1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(warning), std::string::npos);
        EXPECT_EQ(labels, std::vector<int>(40, 0));
    }
}

// Three blobs of 100 points in 7 dimensions plus 4 stray points.
RowMatrix blobs()
{
    RowMatrix points(304, 7);
    std::mt19937 engine(11);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    // Integer division gives blob 0, 1 or 2, centred at -5 times that number in even dimensions
    // and +5 times in odd ones: point 150 lies near (-5, 5, -5, ...). Neighbouring centres are 5 ·
    // sqrt(7), about 13.2, apart against a noise of 0.3. Rows 300 to 303 scatter around 3 in every
    // dimension.
    for (Eigen::Index i = 0; i < points.rows(); ++i)
        for (Eigen::Index c = 0; c < 7; ++c)
            points(i, c) = (i < 300 ? static_cast<float>((i / 100) * 5 * ((c % 2) ? 1 : -1)) : 3.0f) + noise(engine);
    return points;
}

TEST(AppearanceSpaceMeanShiftClustering, SmallModesJoinTheNearestStableOneAndRunsRepeatAtAnyThreadCount)
{
    const RowMatrix points = blobs();
    const int threads = omp_get_max_threads();
    std::vector<int> first;
    int count = 0;
    // The single-threaded run comes first and sets the reference; 2 appears twice so that a repeat
    // at the same thread count is compared too.
    for (const int n : {1, 2, 8, 2}) {
        omp_set_num_threads(n);
        MeanShiftClustering meanShift(-1.0, 0);
        std::vector<int> labels;
        testing::internal::CaptureStdout();
        const int s = meanShift.runMeanShift(points, labels, {});
        testing::internal::GetCapturedStdout();
        if (first.empty()) {
            first = labels;
            count = s;
        }
        EXPECT_EQ(labels, first) << n;
        EXPECT_EQ(s, count) << n;
    }
    // The setting would outlast the test, and it is put back before the ASSERT because a failing
    // ASSERT leaves the function.
    omp_set_num_threads(threads);
    ASSERT_EQ(count, 3);
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(first[static_cast<std::size_t>(b * 100 + i)], first[static_cast<std::size_t>(b * 100)]);
    // The stray points (1 % each) belong to a stable cluster.
    for (int i = 300; i < 304; ++i)
        EXPECT_LT(first[static_cast<std::size_t>(i)], 3);
}

TEST(MeanShift, RecordsConvergenceStepLimitAndMissingSupport)
{
    const float points[4] = {0, 0, 1, 0};
    const float bandwidths[2] = {1, 1};
    // Starts at the mode, far away, and between the points.
    float shifted[6] = {0.5f, 0.0f, 1e6f, 1e6f, 0.2f, 0.0f};
    // At (0.5, 0) both points weigh the same, so the mean is the start itself and step 0 is
    // already below the tolerance. At (1e6, 1e6) the weights vanish. From (0.2, 0) the point moves
    // to the midpoint.
    MeanShift<float> meanShift(1e-3f, 50, true);
    meanShift.shift_points(points, bandwidths, 2, 2, shifted, 3);
    EXPECT_EQ(meanShift.iterations[0], 0);
    EXPECT_EQ(meanShift.iterations[1], -2);
    EXPECT_EQ(shifted[2], 1e6f);
    EXPECT_GT(meanShift.iterations[2], 0);
    EXPECT_NEAR(shifted[4], 0.5f, 1e-3f);

    float unmoved[2] = {0.2f, 0.0f};
    // With a limit of 0 no step is taken, so the point counts as stopped by the limit.
    MeanShift<float> none(1e-3f, 0, true);
    none.shift_points(points, bandwidths, 2, 2, unmoved, 1);
    EXPECT_EQ(none.iterations[0], -1);
    EXPECT_EQ(unmoved[0], 0.2f);
}

TEST(MeanShiftClustering, MergeModesTestsAgainstTheFirstPointOfAMode)
{
    RowMatrix shifted(4, 1);
    // 1.7 is only 0.8 away from 0.9, but 1.7 from the 0 that began mode 0, so it opens mode 1. The
    // later 0.5 still joins mode 0, whose mean becomes (0 + 0.9 + 0.5) / 3.
    shifted << 0.0f, 0.9f, 1.7f, 0.5f;
    std::vector<int> labels;
    std::vector<std::vector<int>> members;
    RowMatrix modes;
    MeanShiftClustering::mergeModes(shifted, 1.0f, labels, members, modes);
    EXPECT_EQ(labels, (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(members, (std::vector<std::vector<int>>{{0, 1, 3}, {2}}));
    EXPECT_FLOAT_EQ(modes(0, 0), 1.4f / 3.0f);
    EXPECT_FLOAT_EQ(modes(1, 0), 1.7f);
}

TEST(MeanShiftClustering, ReductionKeepsTheLargestVarianceFirstAndRawFilesHaveTheirHeader)
{
    vk::testing::TemporaryFolder folder;
    std::vector<float> centres;
    for (int i = 0; i < 1000; ++i)
        for (int c = 0; c < 8; ++c)
            centres.push_back(c == 3 ? static_cast<float>(i % 10) * 10.0f : static_cast<float>((i * 7 + c) % 3));
    RowMatrix reduced;
    MeanShiftClustering::reduceDimensions(centres, 8, reduced, 7, folder.path());
    ASSERT_EQ(reduced.rows(), 1000);
    ASSERT_EQ(reduced.cols(), 7);
    // Dimension 3 spans 0 to 90 and the others 0 to 2, so it dominates the first principal axis,
    // and rows 0 and 1 differ by 10 in it. The sign of a principal axis is arbitrary, hence the
    // absolute value.
    EXPECT_NEAR(std::abs(reduced(1, 0) - reduced(0, 0)), 10.0f, 1e-2f);

    writeRawMatrix(reduced, (folder.path() / "x.raw").string());
    std::ifstream file((folder.path() / "x.raw").string(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_EQ(bytes.size(), 12u + 1000u * 7u * 4u);
    std::int32_t header[3];
    std::memcpy(header, bytes.data(), 12);
    EXPECT_EQ(header[0], 1000);
    EXPECT_EQ(header[1], 7);
    EXPECT_EQ(header[2], 4);
    float second;
    // Byte 16 holds the second float after the 12-byte header: element (0, 1) in row-major order,
    // where column-major storage would have (1, 0).
    std::memcpy(&second, bytes.data() + 16, 4);
    EXPECT_EQ(second, reduced(0, 1));
    for (const char* f : {"meanshift-tesselation.raw", "meanshift-dimred-XtX.raw", "meanshift-dimred-rotation-V.raw"})
        EXPECT_TRUE(boost::filesystem::exists(folder.path() / f)) << f;

    // Ten centres of 3 dimensions cannot be reduced to 7, and the output stays empty.
    RowMatrix none;
    MeanShiftClustering::reduceDimensions(std::vector<float>(30, 1.0f), 3, none, 7, {});
    EXPECT_EQ(none.size(), 0);
}

} // namespace mean_shift_clustering_test
