/*
 * Runs StopDeadline through tables of looks at invented times, so no test thread sleeps and no
 * clock is read. Each case feeds its looks in order to one StopDeadline, because the last
 * progress, the previous look and the targets already named carry over from one look to the next.
 * Copies and expectations are short names and milliseconds in the tables, and become paths and
 * time points only just before the call and the comparison.
 */
#include "node/StopGracePeriod.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAreArray;

// A copy in place over "/out/<name>", its last progress in ms after the stop began.
struct SeenCopy
{
    const char* name;
    int lastProgressMs;
};

// One call of StopDeadline::look and the verdict expected of it; the times count from the start of
// the stop.
struct DeadlineLook
{
    int atMs;
    std::vector<SeenCopy> copies;
    bool overdue;
    int nextLookMs; // while not overdue
    std::vector<std::string> beingFinished;
    std::vector<std::string> cut;
};

struct DeadlineCase
{
    const char* why;
    std::vector<DeadlineLook> looks;
};

// Joins both paths of a copy into one string, so that a mismatch in either shows as readable text
// in the failure message.
std::vector<std::string> targetsOf(const std::vector<vk::InPlaceCopyProgress>& copies)
{
    std::vector<std::string> targets;
    for (const vk::InPlaceCopyProgress& copy : copies)
        targets.push_back(copy.target.string() + " kept in " + copy.kept.string());
    return targets;
}

// Gives for a bare name the string that targetsOf makes of its copy: "a" becomes "/out/a kept in
// /out/.a.1f.kept". The pattern has to match the paths built in the test body.
std::vector<std::string> described(const std::vector<std::string>& names)
{
    std::vector<std::string> targets;
    for (const std::string& name : names)
        targets.push_back("/out/" + name + " kept in /out/." + name + ".1f.kept");
    return targets;
}

// A grace period of 10 s; the stop began at 0.
TEST(StopDeadline, WaitsForCopiesInPlaceWhileTheyMakeProgress)
{
    // In the second case, progress at 9900 moves the deadline to 19900, so the look at 10000 asks
    // for the next one 500 ms later. At 11000 no copy is left, and the last progress seen, 10400,
    // plus 10 s gives 20400. In the fourth, progress at 5000 is older than 9500, one interval
    // before the first look, so the copy holds the stop but is not named.
    const std::vector<DeadlineCase> cases = {
        {"nothing under way: overdue when the period is over", {{10000, {}, true, 0, {}, {}}}},
        {"a copy that progresses holds the stop, named once; its end gives the job a whole period again",
         {
             {10000, {{"a", 9900}}, false, 10500, {"a"}, {}},
             {10500, {{"a", 10400}}, false, 11000, {}, {}},
             {11000, {}, false, 20400, {}, {}},
             {20400, {}, true, 0, {}, {}},
         }},
        {"a copy stalled since before the stop is cut at the period's end",
         {{10000, {{"a", -1000}}, true, 0, {}, {"a"}}}},
        {"a copy that stalls after the stop is given a period from its last progress, and not said to be finished",
         {
             {10000, {{"a", 5000}}, false, 10500, {}, {}},
             {14500, {{"a", 5000}}, false, 15000, {}, {}},
             {15000, {{"a", 5000}}, true, 0, {}, {"a"}},
         }},
        {"a slow copy is said to be finished once it is seen to progress",
         {
             {10000, {{"a", 8000}}, false, 10500, {}, {}},
             {10500, {{"a", 10200}}, false, 11000, {"a"}, {}},
             {11000, {{"a", 10200}}, false, 11500, {}, {}},
         }},
        {"beside a copy that progresses, a stalled one is not said to be finished, and both are cut at the exit",
         {
             {10000, {{"a", 9990}, {"b", -50}}, false, 10500, {"a"}, {}},
             {20000, {{"a", 9990}, {"b", -50}}, true, 0, {}, {"a", "b"}},
         }},
        {"a copy begun after a look at which none ran is seen at the deadline",
         {
             {10000, {{"a", 9990}}, false, 10500, {"a"}, {}},
             {10500, {}, false, 19990, {}, {}},
             {19990, {{"c", 19000}}, false, 20490, {"c"}, {}},
         }},
    };
    // An hour past the clock's epoch, so that times before the stop, such as -1000 ms, are still
    // positive.
    const StopDeadline::Clock::time_point begun{1h};
    const auto at = [&](int ms) { return begun + std::chrono::milliseconds(ms); };
    for (const DeadlineCase& c : cases) {
        SCOPED_TRACE(c.why);
        StopDeadline deadline(10s, begun);
        for (const DeadlineLook& look : c.looks) {
            SCOPED_TRACE(look.atMs);
            std::vector<vk::InPlaceCopyProgress> copies;
            for (const SeenCopy& copy : look.copies)
                copies.push_back({std::filesystem::path("/out") / copy.name,
                                  std::filesystem::path("/out") / ("." + std::string(copy.name) + ".1f.kept"), 1u << 20,
                                  80u << 20, at(copy.lastProgressMs)});
            const StopDeadline::Verdict verdict = deadline.look(copies, at(look.atMs));
            EXPECT_EQ(verdict.overdue, look.overdue);
            // An overdue verdict returns before nextLook is set, so there is nothing to compare.
            if (!look.overdue) {
                EXPECT_EQ(verdict.nextLook - begun, std::chrono::milliseconds(look.nextLookMs));
            }
            // The order counts too: the verdict lists copies in the order they were passed in.
            EXPECT_THAT(targetsOf(verdict.beingFinished), ElementsAreArray(described(look.beingFinished)));
            EXPECT_THAT(targetsOf(verdict.cut), ElementsAreArray(described(look.cut)));
        }
    }
}

} // namespace
