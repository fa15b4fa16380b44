/*
 * Runs a table of paths through the check, among them one that climbs out and comes back down, and
 * the empty path, which has no elements and so never climbs.
 */
#include "basics/RelativePaths.h"

#include <gtest/gtest.h>

namespace {

TEST(StaysInsideFolder, RefusesRootsAndClimbsAboveTheStart)
{
    const struct
    {
        const char* path;
        bool inside;
    } cases[] = {
        {"tool.exe", true},
        {"sub/tool.exe", true},
        {"./sub/../tool.exe", true},
        {"sub/../../tool.exe", false},
        {"../tool.exe", false},
        {"/usr/bin/tool", false},
        {"..", false},
        {"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Libraries::Basics::staysInsideFolder(c.path), c.inside) << c.path;
}

} // namespace
