/*
 * Exercises the accumulating, merging and resetting of fit statistics through GoogleTest, with a
 * new object in every test, so the tests share no state and can run in any order. Numbers go in
 * through addRun, addTime and addTimers, sometimes pass through merge or reset, and are then read
 * back from the public fields. Doubles are compared without tolerance, so the checked sums use
 * values that binary floating point adds exactly, such as 0.5 and 0.25.
 */
#include "fitting/utils/FittingStatistics.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace KELMIRO::fitting::utils {
namespace {

void expectInitial(const FittingStatistics& s)
{
    EXPECT_EQ(s.runs, 0u);
    // The largest 64-bit value, so the iteration count of a first run can only lower or equal it.
    EXPECT_EQ(s.minIterations, ~std::uint64_t{0});
    EXPECT_EQ(s.maxIterations, 0u);
    EXPECT_EQ(s.minError, DBL_MAX);
    // DBL_MIN is the smallest positive normal double, not the most negative one; it can start a
    // maximum because only positive errors are recorded.
    EXPECT_EQ(s.maxError, DBL_MIN);
    EXPECT_EQ(s.totalError, 0.0);
    EXPECT_EQ(s.errorCount, 0u);
}

// The starting minima and maxima of an empty node must pass through merge as neutral values, not
// as a recorded error.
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
    // The limit 2^1023 is about 8.99e307, so 9e307 is refused although it is finite, and 8e307
    // still counts.
    const Case cases[] = {{0.0, false},   {-1.0, false},   {NAN, false}, {INFINITY, false},
                          {DBL_MAX, false}, {9e307, false}, {8e307, true}, {0.25, true}};
    for (const Case& c : cases) {
        FittingStatistics s;
        // A refused error drops out of the error count alone; the run and its seconds are still
        // added.
        s.addRun(1.5, 0.0, c.error, 0, 1);
        EXPECT_EQ(s.errorCount, c.counted ? 1u : 0u) << c.error;
        EXPECT_EQ(s.runs, 1u);
        EXPECT_EQ(s.minIterations, 0u);  // a run with 0 iterations counts
        EXPECT_EQ(s.seconds, 1.5);
    }
    FittingStatistics s;
    s.addRun(1, 0, 0.5, 7, 1);
    // The last argument raises only the run count, 1 + 2 = 3. Iterations and errors are added once
    // per call: 7 + 3 = 10, not 7 + 2 * 3 = 13.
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
    // Comparing addresses shows that the lookup found the existing node, and that appending "lobe"
    // did not move it.
    EXPECT_EQ(&tree.child("Fresnel"), &fresnel);
    EXPECT_EQ(tree.children.front().first, "FRESNEL");

    FittingStatistics other;
    other.child("sheen").addRun(0, 0, 0.3, 1, 1);
    // Added after "sheen" and in other case, yet it must join the existing "lobe", which keeps its
    // place and spelling; only "sheen" is appended.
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
    // A zero duration still creates its timer, so the name appears in the list below.
    s.addTime("normal-init-lls-fit-success", 0.0);
    EXPECT_EQ(s.timer("normal-init-diffuse").total, 2.0);
    EXPECT_EQ(s.timer("normal-init-diffuse").count, 2);
    std::vector<std::string> names;
    for (const auto& [name, t] : s.timers)
        names.push_back(name);
    // Timer names sort by character code, which puts the capital W before the lowercase names.
    EXPECT_EQ(names, (std::vector<std::string>{"Wallclock", "normal-init-diffuse", "normal-init-lls-fit-success"}));
    // Asking for an unknown name inserts it with zero values, so this comes after the names are
    // compared.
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
        // Writes the total directly, so the count stays 0; the next pass must see this timer
        // vanish on reset too.
        s.timer("another").total += 1.0;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"another", "mean specular term"}));
    EXPECT_EQ(s.timer("another").count, 0);
}

TEST(FittingStatisticsTest, AddedTimersSumByNameWhateverTheNodeHeldBefore)
{
    using Timers = std::map<std::string, FittingStatistics::Timer>;
    // The negative zero tells adding from copying: 0.0 + -0.0 gives 0.0, while a copied total
    // would keep its sign.
    const Timers step{{"b", {2.0, 2}}, {"d", {-0.0, 1}}};
    struct Case
    {
        const char* why;
        std::function<void(FittingStatistics&)> before;
        Timers expected;
    };
    const Case cases[] = {
        {"fresh node", [](FittingStatistics&) {}, {{"b", {2.0, 2}}, {"d", {0.0, 1}}}},
        {"timers of their own",
         [](FittingStatistics& s) {
             s.addTime("a", 1.0);
             s.addTime("b", 1.0);
             s.addTime("c", 1.0);
         },
         {{"a", {1.0, 1}}, {"b", {3.0, 3}}, {"c", {1.0, 1}}, {"d", {0.0, 1}}}},
        {"reset after the same names",
         [&](FittingStatistics& s) {
             // Brings "b" to a total of 4.0 and a count of 4 before the reset; none of it may show
             // in the expected 2.0 and 2.
             s.addTimers(step);
             s.addTimers(step);
             s.reset();
         },
         {{"b", {2.0, 2}}, {"d", {0.0, 1}}}},
        {"reset after other names",
         [](FittingStatistics& s) {
             s.addTime("b", 5.0);
             // "c" is not among the added names, so it must stay absent after the reset.
             s.addTime("c", 5.0);
             s.reset();
         },
         {{"b", {2.0, 2}}, {"d", {0.0, 1}}}},
    };
    for (const auto& c : cases) {
        FittingStatistics s;
        c.before(s);
        s.addTimers(step);
        // With equal sizes, finding every expected name below also rules out extra timers.
        ASSERT_EQ(s.timers.size(), c.expected.size()) << c.why;
        for (const auto& [name, t] : c.expected) {
            EXPECT_EQ(s.timers.at(name).total, t.total) << c.why << ", " << name;
            // Needed besides the comparison above, since -0.0 == 0.0 holds.
            EXPECT_FALSE(std::signbit(s.timers.at(name).total)) << c.why << ", " << name;
            EXPECT_EQ(s.timers.at(name).count, t.count) << c.why << ", " << name;
        }
    }
}

} // namespace
} // namespace KELMIRO::fitting::utils
