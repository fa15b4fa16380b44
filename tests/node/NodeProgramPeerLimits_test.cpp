// The node program under hostile or broken peers on its RPC port: its memory,
// its CPU time and its one master connection stay bounded.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "distribution/ProtocolFunctions.h"
#include "distribution/Socket.h"
#include "node/testing/NodeTestSupport.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "test-master/TestMaster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Distribution::Socket;
using Distribution::Testing::TestMaster;
using NodeProgramTesting::connectWhenReady;
using NodeProgramTesting::masterSettings;
using NodeTesting::patience;
using testing::HasSubstr;

constexpr std::uint64_t mebibyte = 1024 * 1024;
constexpr std::uint64_t residentLimit = 256 * mebibyte;

// Resident memory of a process in bytes (VmRSS), 0 when unknown.
std::uint64_t residentBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// User and system CPU time a process has used so far.
std::chrono::duration<double> cpuTime(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name in parentheses may hold blanks; the fields follow its end.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int index = 3; index <= 13; ++index)
        fields >> field;
    fields >> user >> system;
    return std::chrono::duration<double>(static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK)));
}

// Keeps the largest resident size seen while a test drives the node.
class ResidentWatch
{
public:
    explicit ResidentWatch(pid_t pid) : pid(pid) {}

    void sample()
    {
        if (Clock::now() - last < 20ms)
            return;
        last = Clock::now();
        largest = std::max(largest, residentBytes(pid));
    }

    // Samples for the given time.
    void sampleFor(std::chrono::milliseconds time)
    {
        const auto end = Clock::now() + time;
        while (Clock::now() < end) {
            sample();
            std::this_thread::sleep_for(20ms);
        }
    }

    std::uint64_t peak() const { return largest; }

private:
    pid_t pid;
    Clock::time_point last{};
    std::uint64_t largest = 0;
};

// How a call that was sent stands: still pending, answered, or failed and why.
template <class T>
std::function<std::string()> outcomeOf(std::future<T> sent)
{
    auto future = std::make_shared<std::future<T>>(std::move(sent));
    return [future]() -> std::string {
        if (future->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return "pending";
        try {
            future->get();
            return "answered";
        } catch (const std::exception& error) {
            return std::string("failed: ") + error.what();
        }
    };
}

class NodeProgramPeerLimitsTest : public testing::Test
{
protected:
    void startNode(std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments{"--server", "127.0.0.1", "--port", std::to_string(port)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        node = std::make_unique<NodeProcess>(arguments, folder.path());
    }

    // A master that gives up on a call soon, so that it can retry while
    // another peer holds the node's one RPC connection.
    TestMaster::Settings quickMaster() const
    {
        auto settings = masterSettings(port);
        settings.callTimeout = 500;
        return settings;
    }

    // Connects a master as soon as the node serves one and answers its ping.
    bool masterIsServed(std::chrono::milliseconds limit)
    {
        TestMaster master(quickMaster());
        return connectWhenReady(master, *node, limit);
    }

    // A raw loop-back connection to the RPC port that does what the test says.
    Socket connectPeer() const
    {
        Socket peer = Socket::createTcp();
        EXPECT_TRUE(peer.isValid() && peer.connect(INADDR_LOOPBACK, port));
        return peer;
    }

    void stopNode()
    {
        node->signal(SIGINT);
        EXPECT_EQ(node->waitForExit(patience), std::optional<int>(0)) << node->errors();
    }

    NodeTesting::TemporaryFolder folder;
    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    std::unique_ptr<NodeProcess> node;
};

TEST_F(NodeProgramPeerLimitsTest, FloodOfTinyBlocksWhoseAnswersAreNeverReadKeepsMemoryBounded)
{
    startNode();
    ASSERT_TRUE(masterIsServed(patience)) << node->output() << node->errors();
    ResidentWatch watch(node->processId());

    // Blocks of the two length words only: each is answered with an error,
    // and the peer never reads an answer.
    Socket peer = connectPeer();
    ASSERT_TRUE(peer.setBlocking(false));
    std::vector<std::uint64_t> blocks(2 * 65536, 16);
    const std::size_t batch = blocks.size() * sizeof(std::uint64_t); // 1 MiB
    const auto* bytes = reinterpret_cast<const char*>(blocks.data());
    std::uint64_t sent = 0;
    std::size_t offset = 0;
    const auto end = Clock::now() + 15s;
    while (sent < 1024 * mebibyte && Clock::now() < end) {
        const ssize_t n = peer.send(bytes + offset, batch - offset);
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
            offset = (offset + static_cast<std::size_t>(n)) % batch;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            std::this_thread::sleep_for(5ms);
        } else {
            break; // the node closed the connection
        }
        watch.sample();
    }
    watch.sampleFor(200ms);
    EXPECT_LT(watch.peak(), residentLimit) << sent << " bytes sent";
    // TCP made the sender wait long before it got everything out.
    EXPECT_LT(sent, 1024 * mebibyte);

    peer = Socket();
    EXPECT_TRUE(masterIsServed(patience)) << node->output();
    stopNode();
}

// Takes about 25 s: each oversized block breaks the connection, and the node
// starts again 10 s later.
TEST_F(NodeProgramPeerLimitsTest, OversizedStringAndJobPathBreakTheConnectionWithoutBeingHeld)
{
    // Without debug output: the operator always sees why a connection broke.
    startNode();
    ASSERT_TRUE(masterIsServed(patience)) << node->output() << node->errors();
    ResidentWatch watch(node->processId());

    // Each case sends its call and hands back how the call stands, so that a
    // connection the node did not break says whether the block ever left.
    using Outcome = std::function<std::string()>;
    const std::vector<std::pair<std::string, std::function<Outcome(TestMaster&)>>> cases = {
        // Above the 64 MiB limit, yet small enough for the master to build
        // well within the node's 10 s handshake limit on a loaded machine.
        {"96 MiB master name",
         [](TestMaster& master) {
             return outcomeOf(master.send<Distribution::Protocol::Slave::GetHandshakeInfo>(
                 std::string(96 * mebibyte, 'm'), boost::uuids::random_generator()()));
         }},
        // After the handshake, so that the seconds the master takes to build
        // this block do not race the handshake limit.
        {"100 MiB job path",
         [](TestMaster& master) {
             master.handshake();
             auto parameters = std::make_shared<Libraries::Devices::Postprocessing::Distributed::ProcessingParametersWrapper>();
             parameters->jobName = L"long path";
             parameters->outputDirectory = std::string(100 * mebibyte, 'p');
             return outcomeOf(master.send<Distribution::Protocol::Slave::StartProcessingJob>(
                 boost::uuids::random_generator()(), Distribution::Protocol::JobParameters{parameters}));
         }},
    };
    for (const auto& [what, sendIt] : cases) {
        SCOPED_TRACE(what);
        {
            TestMaster master(masterSettings(port));
            ASSERT_TRUE(connectWhenReady(master, *node)) << node->output();
            const Outcome call = sendIt(master);
            // Until the node drops the connection, which it does once it has
            // broken it (bounded: a node that takes the block does not). The
            // bound is generous: on a loaded machine the master may still be
            // writing the block long after the call was sent.
            const auto end = Clock::now() + 60s;
            while (master.isConnected() && Clock::now() < end)
                watch.sampleFor(20ms);
            EXPECT_FALSE(master.isConnected()) << "the master's call: " << call() << "\n" << node->output();
        }
        EXPECT_LT(watch.peak(), residentLimit);
        // The node answers again once it has started anew.
        EXPECT_TRUE(masterIsServed(patience)) << node->output();
    }
    stopNode();
    const std::string output = node->output();
    EXPECT_THAT(output, HasSubstr("WARN - "));
    EXPECT_THAT(output, HasSubstr(" Connection from 127.0.0.1:"));
    EXPECT_THAT(output, HasSubstr(" broken: block of "));
    EXPECT_THAT(output, HasSubstr("exceeds the limit of 67108864 bytes."));
}

// Peers that hold the connection without sending; a suite of its own, so
// that each CTest entry of these real-time trials stays short.
class NodeProgramSilentPeerTest : public NodeProgramPeerLimitsTest
{
};

TEST_F(NodeProgramSilentPeerTest, IdlePeerLosesTheRpcPortToAMasterAfterTheHandshakeLimit)
{
    startNode();
    ASSERT_TRUE(masterIsServed(patience)) << node->output() << node->errors();

    // Connected but silent: it holds the node's one RPC connection.
    Socket idle = connectPeer();
    const auto idleSince = Clock::now();
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(masterIsServed(10s + 1s)) << node->output();
    const auto waited = Clock::now() - idleSince;
    // The idle peer did hold the port until its time ran out.
    EXPECT_GT(waited, 5s);

    // Closed by the node: the end of the stream, not "nothing yet".
    ASSERT_TRUE(idle.setBlocking(false));
    std::array<char, 16> buffer{};
    EXPECT_EQ(idle.receive(buffer.data(), buffer.size()), 0) << "the idle peer is still connected";
    stopNode();
    EXPECT_THAT(node->output(), HasSubstr(" closed: no handshake within 10000 ms."));
}

TEST_F(NodeProgramSilentPeerTest, PeerStallingInTheMiddleOfABlockCostsNoCpu)
{
    startNode();
    ASSERT_TRUE(masterIsServed(patience)) << node->output() << node->errors();

    // The head of a block of 1000 bytes, then nothing.
    Socket peer = connectPeer();
    const std::array<std::uint64_t, 3> head{1000, 1000, 0};
    ASSERT_EQ(peer.send(head.data(), sizeof head), static_cast<ssize_t>(sizeof head));
    std::this_thread::sleep_for(100ms);
    const auto before = cpuTime(node->processId());
    std::this_thread::sleep_for(5s);
    const auto used = cpuTime(node->processId()) - before;
    EXPECT_LT(used.count(), 0.2);
    stopNode();
}

} // namespace
