#include "distribution/testing/TestPorts.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Distribution::Testing {
namespace {

// Test programs run by the hundred, each claiming ports: the claims must not
// pile up in the temporary folder.
TEST(TestPortsTest, ClaimsLeaveNothingInTheTemporaryFolder)
{
    const vk::testing::StdTemporaryFolder temporary;
    const vk::testing::ChildOutcome child = vk::testing::runInChildProcess([&] {
        ::setenv("TMPDIR", temporary.path().c_str(), 1);
        freeConsecutiveTcpPorts(3);
        freeUdpPort();
        return std::string();
    });
    EXPECT_EQ(child.status, 0) << child.report;
    EXPECT_EQ(vk::testing::namesIn(temporary.path()), std::vector<std::string>{});
}

// Drawn at random from some 12,000 ports, 500 ports would meet one another
// with a chance above 99.99 % if a claim did not hold.
TEST(TestPortsTest, NoPortIsHandedOutTwice)
{
    const vk::testing::ChildOutcome child = vk::testing::runInChildProcess([] {
        std::set<std::uint16_t> handed;
        for (int n = 0; n < 500; ++n)
            if (const std::uint16_t port = freeUdpPort(); !handed.insert(port).second)
                return "port " + std::to_string(port) + " was handed out twice";
        return std::string();
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report, "");
}

} // namespace
} // namespace Distribution::Testing
