/*
 * Checks the one-dimensional k-means for repeatable re-seeding, its pass limit, tie breaking and
 * argument checks. The helper runs it from four evenly spaced centres with labels of -1; the tie
 * test sets up two centres of its own so that the means can be worked out by hand.
 */
#include "decode/common/KMeansClustering.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kmeans_clustering_test {

using KELMIRO::decode::kMeansClustering;

struct Result
{
    bool converged;
    std::array<float, 4> centres;
    std::vector<std::int32_t> labels;
};

Result cluster(const std::vector<float>& points, int maxIterations)
{
    // The -1 matters for the last point alone, as the clustering resets the other labels to 0.
    Result result{false, {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}, std::vector<std::int32_t>(points.size(), -1)};
    result.converged = kMeansClustering(points, result.centres, result.labels, maxIterations);
    return result;
}

TEST(KMeansClustering, TwoValuesFillTwoClustersAndReseedTheOthersAlikeOnEveryRun)
{
    const std::vector<float> points = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    // The values 0 and 1 lie exactly on centres 0 and 3, so a re-seeded centre cannot take them:
    // no distance is below 0.
    const Result first = cluster(points, 100);
    EXPECT_TRUE(first.converged);
    EXPECT_EQ(first.labels, (std::vector<std::int32_t>{0, 0, 3, 0, 3}));
    EXPECT_EQ(first.centres[0], 0.0f);
    EXPECT_EQ(first.centres[3], 1.0f);
    // Two passes re-seed the empty centres from MT19937 started at 5489:
    // its third and fourth outputs are 3890346734 and 3586334585.
    EXPECT_FLOAT_EQ(first.centres[1], 3890346734.0f * 0x1p-32f);
    // The first pass uses outputs one and two, and the second pass overwrites them; the final
    // centres are about 0.906 and 0.835.
    EXPECT_FLOAT_EQ(first.centres[2], 3586334585.0f * 0x1p-32f);

    const Result second = cluster(points, 100);
    EXPECT_EQ(second.centres, first.centres);
    EXPECT_EQ(second.labels, first.labels);
}

TEST(KMeansClustering, StopsUnconvergedBeforeTheIterationLimit)
{
    struct Case
    {
        int maxIterations;
        bool converged;
        const char* why;
    };
    const Case cases[] = {
        {1, false, "no pass at all"},
        {2, false, "one pass changes the labels the caller gave"},
        {3, true, "the second pass changes nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The first pass moves one centre exactly onto 0.5, so the second finds the same labels
        // again.
        const Result result = cluster({0.0f, 0.5f, 1.0f}, c.maxIterations);
        EXPECT_EQ(result.converged, c.converged);
        EXPECT_EQ(result.labels[0], 0);
        if (c.maxIterations == 1) {
            EXPECT_EQ(result.labels[2], -1) << "the last point keeps its label";
        }
    }
}

TEST(KMeansClustering, NearestCentreWinsAndTheLowerIndexBreaksTies)
{
    std::array<float, 2> centres = {0.0f, 1.0f};
    std::vector<std::int32_t> labels = {5, 5, 5};
    const std::vector<float> points = {0.5f, 0.9f, 0.1f};
    // A limit of 2 allows one pass. The point 0.5 is equally far from both centres and goes to
    // centre 0, whose mean becomes (0.5 + 0.1) / 2 = 0.3.
    kMeansClustering(points, centres, labels, 2);
    EXPECT_EQ(labels, (std::vector<std::int32_t>{0, 1, 0}));
    EXPECT_FLOAT_EQ(centres[0], 0.3f);
    EXPECT_FLOAT_EQ(centres[1], 0.9f);
}

TEST(KMeansClustering, RefusesMissingPointsOrLabels)
{
    std::array<float, 2> centres = {0.0f, 1.0f};
    std::vector<std::int32_t> labels(2);
    // Points and labels are both empty here, so their counts match and the missing points cause
    // the error.
    EXPECT_THROW(kMeansClustering(std::vector<float>{}, centres, std::span<std::int32_t>(), 100),
                 std::invalid_argument);
    EXPECT_THROW(kMeansClustering(std::vector<float>{1.0f}, centres, labels, 100), std::invalid_argument);
}

} // namespace kmeans_clustering_test
