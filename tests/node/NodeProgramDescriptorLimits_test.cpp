// The node program at its limit of open files: it says so once, rests instead
// of retrying at full speed, keeps serving its master, and accepts again once
// descriptors are free.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "distribution/Socket.h"
#include "node/testing/NodeTestSupport.h"
#include "test-master/TestMaster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Distribution::Socket;
using Distribution::Testing::TestMaster;
using NodeProgramTesting::connectWhenReady;
using NodeProgramTesting::masterSettings;
using NodeProgramTesting::waitUntil;
using NodeTesting::patience;
using testing::HasSubstr;

// Room for what the node holds once it serves a master, which depends on the
// host (its libraries and threads), and for peers; the test connects peers
// until the limit is reached, however many that takes.
constexpr rlim_t openFileLimit = 64;

std::size_t openDescriptors(pid_t pid)
{
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? 0 : static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

// User and system CPU time of a process so far, in seconds.
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name in parentheses may hold blanks; fields 3 to 13 come before
    // utime (14) and stime (15).
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 13; ++index)
        fields >> field;
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST(NodeProgramDescriptorLimits, ListenerAtTheLimitRestsSaysSoOnceAndAcceptsAgainWhenDescriptorsAreFree)
{
    NodeTesting::TemporaryFolder folder;
    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    const std::uint16_t notificationPort = port + 1;
    NodeProcess node({"--server", "127.0.0.1", "--port", std::to_string(port)}, folder.path(),
                     NodeProcess::Options{.openFiles = openFileLimit});
    const pid_t pid = node.processId();

    // Connected and known before the limit is reached: it must go on being served.
    auto first = std::make_unique<TestMaster>(masterSettings(port));
    ASSERT_TRUE(connectWhenReady(*first, node, patience)) << node.output() << node.errors();
    first->handshake();
    const std::size_t servingOneMaster = openDescriptors(pid);
    ASSERT_LT(servingOneMaster, openFileLimit) << "the node needs more descriptors to serve one master";

    // Peers of the notification port, which takes any number, one after the
    // other (a burst would overflow the listener's queue): the node accepts
    // them until it has no descriptor left, and the last few wait in the queue.
    std::vector<Socket> peers;
    const auto connectPeer = [&] {
        Socket peer = Socket::createTcp();
        EXPECT_TRUE(peer.isValid() && peer.connect(INADDR_LOOPBACK, notificationPort));
        peers.push_back(std::move(peer));
    };
    while (openDescriptors(pid) < openFileLimit) {
        ASSERT_LT(peers.size(), openFileLimit) << "the node does not take descriptors for its peers";
        const std::size_t before = openDescriptors(pid);
        connectPeer();
        ASSERT_TRUE(waitUntil([&] { return openDescriptors(pid) > before; }, patience))
            << before << " descriptors open\n"
            << node.output();
    }
    for (int waiting = 0; waiting < 3; ++waiting)
        connectPeer();

    // A node that retried the waiting connections at full speed would use a
    // whole core.
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSeconds(pid);
    std::this_thread::sleep_for(3s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(cpuSeconds(pid) - cpuBefore, 0.5 * wall);
    EXPECT_EQ(first->ping(7), 7) << "the master connected before is still served";

    peers.clear();
    first.reset();
    ASSERT_TRUE(waitUntil([&] { return openDescriptors(pid) < servingOneMaster; }, patience));
    TestMaster second(masterSettings(port));
    EXPECT_TRUE(connectWhenReady(second, node, patience)) << node.output();
    // Its notification connection is taken once the listener's rest is over.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors(pid) >= servingOneMaster; }, patience));
    second.disconnect();

    node.signal(SIGINT);
    EXPECT_EQ(node.waitForExit(patience), std::optional<int>(0)) << node.errors();
    const std::string output = node.output();
    EXPECT_EQ(NodeProgramTesting::countOf(output, "Too many open files"), 1u) << output;
    EXPECT_THAT(output, HasSubstr("WARN - "));
    EXPECT_THAT(output,
                HasSubstr(" Cannot accept connections on port " + std::to_string(notificationPort)
                          + ": Too many open files; "));
    EXPECT_THAT(output, HasSubstr(" Accepting connections on port " + std::to_string(notificationPort) + " again."));
}

} // namespace
