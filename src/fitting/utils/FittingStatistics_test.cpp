#include "fitting/utils/FittingStatistics.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace KELMIRO::fitting::utils {
namespace {

void expectInitial(const FittingStatistics& s)
{
    EXPECT_EQ(s.runs, 0u);
    EXPECT_EQ(s.minIterations, ~std::uint64_t{0});
    EXPECT_EQ(s.maxIterations, 0u);
    EXPECT_EQ(s.minError, DBL_MAX);
    EXPECT_EQ(s.maxError, DBL_MIN);
    EXPECT_EQ(s.totalError, 0.0);
    EXPECT_EQ(s.errorCount, 0u);
}

TEST(FittingStatisticsTest, FreshNodesMergeToTheInitialValues)
{
    FittingStatistics a;
    const FittingStatistics b;
    a.merge(b);
    expectInitial(a);
}

TEST(FittingStatisticsTest, OnlyFinitePositiveErrorsBelowTheLimitCount)
{
    struct Case
    {
        double error;
        bool counted;
    };
    const Case cases[] = {{0.0, false},   {-1.0, false},   {NAN, false}, {INFINITY, false},
                          {DBL_MAX, false}, {9e307, false}, {8e307, true}, {0.25, true}};
    for (const Case& c : cases) {
        FittingStatistics s;
        s.addRun(1.5, 0.0, c.error, 0, 1);
        EXPECT_EQ(s.errorCount, c.counted ? 1u : 0u) << c.error;
        EXPECT_EQ(s.runs, 1u);
        EXPECT_EQ(s.minIterations, 0u);  // a run with 0 iterations counts
        EXPECT_EQ(s.seconds, 1.5);
    }
    FittingStatistics s;
    s.addRun(1, 0, 0.5, 7, 1);
    s.addRun(2, 0, 0.25, 3, 2);
    EXPECT_EQ(s.runs, 3u);
    EXPECT_EQ(s.minIterations, 3u);
    EXPECT_EQ(s.maxIterations, 7u);
    EXPECT_EQ(s.totalIterations, 10u);
    EXPECT_EQ(s.minError, 0.25);
    EXPECT_EQ(s.maxError, 0.5);
    EXPECT_EQ(s.totalError, 0.75);
    EXPECT_EQ(s.seconds, 3.0);
}

TEST(FittingStatisticsTest, ChildrenAreFoundRegardlessOfCaseAndMergedByName)
{
    FittingStatistics tree;
    FittingStatistics& fresnel = tree.child("FRESNEL");
    tree.child("lobe").addRun(0, 0, 0.1, 2, 1);
    EXPECT_EQ(&tree.child("Fresnel"), &fresnel);
    EXPECT_EQ(tree.children.front().first, "FRESNEL");

    FittingStatistics other;
    other.child("sheen").addRun(0, 0, 0.3, 1, 1);
    other.child("LOBE").addRun(0, 0, 0.05, 4, 1);
    other.addTime("wallclock", 2.0);
    tree.merge(other);

    std::vector<std::string> names;
    for (const auto& [name, node] : tree.children)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"FRESNEL", "lobe", "sheen"}));
    const FittingStatistics& lobe = tree.child("lobe");
    EXPECT_EQ(lobe.runs, 2u);
    EXPECT_EQ(lobe.minError, 0.05);
    EXPECT_EQ(lobe.errorCount, 2u);
    EXPECT_EQ(lobe.maxIterations, 4u);
    EXPECT_EQ(tree.timers.at("wallclock").count, 1);

    tree.reset();
    EXPECT_EQ(tree.children.size(), 3u);
    expectInitial(tree.child("lobe"));
    EXPECT_TRUE(tree.timers.empty());
}

TEST(FittingStatisticsTest, TimersAccumulateAndIterateByName)
{
    FittingStatistics s;
    s.addTime("normal-init-diffuse", 1.0);
    s.addTime("normal-init-diffuse", 1.0);
    s.addTime("Wallclock", 0.5);
    s.addTime("normal-init-lls-fit-success", 0.0);
    EXPECT_EQ(s.timer("normal-init-diffuse").total, 2.0);
    EXPECT_EQ(s.timer("normal-init-diffuse").count, 2);
    std::vector<std::string> names;
    for (const auto& [name, t] : s.timers)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Wallclock", "normal-init-diffuse", "normal-init-lls-fit-success"}));
    EXPECT_EQ(s.timer("absent").count, 0);
}

TEST(FittingStatisticsTest, TimersOfEarlierRunsComeBackAtZeroAfterAReset)
{
    FittingStatistics s;
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& [name, t] : s.timers)
            out.push_back(name);
        return out;
    };
    s.addTime("mean specular term", 3.0);
    s.addTime("degenerated diffuse term", 1.0);
    for (int run = 0; run < 3; ++run) {
        s.reset();
        EXPECT_TRUE(s.timers.empty()) << run;
        s.addTime("mean specular term", 0.5);
        EXPECT_EQ(s.timer("mean specular term").total, 0.5) << run;
        EXPECT_EQ(s.timer("mean specular term").count, 1) << run;
        EXPECT_EQ(names(), (std::vector<std::string>{"mean specular term"})) << run;
        s.timer("another").total += 1.0;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"another", "mean specular term"}));
    EXPECT_EQ(s.timer("another").count, 0);
}

} // namespace
} // namespace KELMIRO::fitting::utils
