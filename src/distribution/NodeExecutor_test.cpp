#include "distribution/NodeExecutor.h"

#include "distribution/OperationQueue.h"
#include "distribution/OperationQueueDelegate.h"
#include "distribution/ProtocolFunctions.h"
#include "distribution/ProtocolNotifications.h"
#include "distribution/QueueingWorkerThread.h"
#include "distribution/ScopedOperationInputQueue.h"
#include "distribution/SocketNetworkTransportEventDriver.h"
#include "distribution/testing/LoopbackConnectNetworkTransport.h"
#include "distribution/testing/NodeTestSupport.h"
#include "distribution/testing/ProtocolTestSupport.h"
#include "distribution/testing/RpcTestSupport.h"
#include "distribution/testing/SocketTestSupport.h"
#include "vk/base/SafeThread.h"

#include <boost/asio/ip/host_name.hpp>
#include <boost/uuid/uuid.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Distribution::NodeExecutor;
using Distribution::Testing::LoopbackConnectNetworkTransport;
using Distribution::Testing::patience;
using Distribution::Testing::RecordingDebugListener;
using Distribution::Testing::waitUntil;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// A master's connection to the node's RPC port, with a driver of its own.
class Master
{
public:
    explicit Master(std::uint16_t port)
        : transport(std::make_shared<LoopbackConnectNetworkTransport>(port)),
          endpoint(std::make_shared<Rpc::Endpoint>(transport))
    {
        endpoint->setTimeout(5000);
        driver->attach(transport, endpoint);
    }

    ~Master() { driver->detach(transport); }

    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    bool isConnected() const { return transport->isConnected(); }

    template <class F, class... Args>
    std::future<typename F::Result> send(Args&&... args)
    {
        return endpoint->asynchronousRemoteCall<F>(std::forward<Args>(args)...);
    }

    template <class F, class... Args>
    typename F::Result call(Args&&... args)
    {
        auto answer = send<F>(std::forward<Args>(args)...);
        if (answer.wait_for(patience) != std::future_status::ready)
            throw std::runtime_error("the node did not answer");
        return answer.get();
    }

private:
    std::shared_ptr<Distribution::SocketNetworkTransportEventDriver> driver =
        std::make_shared<Distribution::SocketNetworkTransportEventDriver>();
    std::shared_ptr<LoopbackConnectNetworkTransport> transport;
    std::shared_ptr<Rpc::Endpoint> endpoint;
};

// Runs every operation at once, on the thread that queues it.
class ImmediateQueue : public OperationInputQueue
{
public:
    using OperationInputQueue::enqueue;
    void enqueue(OperationInputQueue*, std::shared_ptr<operation> op) override { op->run(); }
};

// A master's connection to the node's notification port.
class NotificationListener
{
public:
    explicit NotificationListener(std::uint16_t port)
        : transport(std::make_shared<LoopbackConnectNetworkTransport>(port))
    {
        registry->registerFunction<Distribution::Protocol::Notifications::JobCannotBegin>(
            [this](const boost::uuids::uuid& node, const boost::uuids::uuid& job) {
                std::lock_guard lock(mutex);
                received.emplace_back(node, job);
            });
        registry->registerFunction<Distribution::Protocol::Notifications::JobDidBegin>(
            [this](const boost::uuids::uuid&, const boost::uuids::uuid&, const std::string& name, std::uint32_t) {
                std::lock_guard lock(mutex);
                begunNames.push_back(name.size());
            });
        executor = std::make_shared<Rpc::Executor>(transport, registry, std::make_shared<ImmediateQueue>());
        driver->attach(transport, executor);
    }

    ~NotificationListener() { driver->detach(transport); }

    std::vector<std::pair<boost::uuids::uuid, boost::uuids::uuid>> jobsThatCannotBegin() const
    {
        std::lock_guard lock(mutex);
        return received;
    }

    // The name lengths of the "JobDidBegin" notifications, in order.
    std::vector<std::size_t> begunJobNameSizes() const
    {
        std::lock_guard lock(mutex);
        return begunNames;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::pair<boost::uuids::uuid, boost::uuids::uuid>> received;
    std::vector<std::size_t> begunNames;
    std::shared_ptr<Distribution::SocketNetworkTransportEventDriver> driver =
        std::make_shared<Distribution::SocketNetworkTransportEventDriver>();
    std::shared_ptr<LoopbackConnectNetworkTransport> transport;
    std::shared_ptr<Rpc::Registry> registry = std::make_shared<Rpc::Registry>();
    std::shared_ptr<Rpc::Executor> executor;
};

// Counts the changes of the operation queue and passes them on to the worker.
class QueueWatch : public OperationQueueDelegate
{
public:
    void operationQueueDidChange() override
    {
        ++changes;
        if (next)
            next->operationQueueDidChange();
    }

    std::atomic<int> changes{0};
    OperationQueueDelegate* next = nullptr;
};

class NodeExecutorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        watch.next = &worker;
        startWorker();
        node = makeNode(0);
    }

    void TearDown() override
    {
        node.reset();
        worker.stop();
    }

    void startWorker()
    {
        worker.start([](std::function<void()> body) { return vk::SafeThread("node-test-worker", std::move(body)); });
    }

    std::shared_ptr<NodeExecutor> makeNode(std::int32_t transportMode)
    {
        return std::make_shared<NodeExecutor>(transportMode, std::make_unique<ScopedOperationInputQueue>(queue),
                                              &listener);
    }

    RecordingDebugListener listener;
    QueueWatch watch;
    std::shared_ptr<OperationQueue> queue = std::make_shared<OperationQueue>(&watch);
    QueueingWorkerThread worker{queue};
    std::atomic<int> touches{0};
    std::shared_ptr<NodeExecutor> node;
};

TEST_F(NodeExecutorTest, AnswersPingAndNodeInformationOverAConnection)
{
    node->registerExecutorImplementationFor<Rpc::Testing::Touch>([this] { ++touches; });
    ASSERT_TRUE(node->start(0, 0));
    EXPECT_EQ(node->lastCallTime(), 0);
    Master master(node->rpcPort());

    EXPECT_EQ(master.call<Distribution::Protocol::Ping>(12345), 12345);
    EXPECT_NE(node->lastCallTime(), 0);

    // Registered while running: the answer lists what is registered when it is made.
    node->registerExecutorImplementationFor<Rpc::Testing::Echo>([](std::int32_t value) { return value; });
    const auto [host, version, names] = master.call<Distribution::Protocol::GetNodeInformation>();
    EXPECT_EQ(host, boost::asio::ip::host_name());
    EXPECT_EQ(node->hostName(), host);
    EXPECT_EQ(version, 7);
    EXPECT_EQ(names, (Strings{"Echo", "GetNodeInformation", "Ping", "Touch"}));
    EXPECT_EQ(listener.texts(), (Strings{"execute Ping", "execute GetNodeInformation"}));
}

TEST_F(NodeExecutorTest, StartsOnceAndReportsThePortsTheSystemChose)
{
    node->stop();
    EXPECT_EQ(node->rpcPort(), 0);
    EXPECT_EQ(node->notificationPort(), 0);

    ASSERT_TRUE(node->start(0, 0));
    const std::uint16_t rpcPort = node->rpcPort();
    const std::uint16_t notificationPort = node->notificationPort();
    EXPECT_NE(rpcPort, 0);
    EXPECT_NE(notificationPort, 0);
    EXPECT_NE(rpcPort, notificationPort);
    EXPECT_TRUE(node->isRunning());

    EXPECT_FALSE(node->start(0, 0));
    EXPECT_TRUE(node->isRunning());
    EXPECT_EQ(node->rpcPort(), rpcPort);
    EXPECT_EQ(node->notificationPort(), notificationPort);
    Master master(rpcPort);
    EXPECT_EQ(master.call<Distribution::Protocol::Ping>(3), 3) << "the first start still serves";

    node->stop();
    EXPECT_FALSE(node->isRunning());
    EXPECT_EQ(node->rpcPort(), 0);
    EXPECT_EQ(node->notificationPort(), 0);
    node->stop();
    EXPECT_TRUE(node->start(0, 0));
}

TEST_F(NodeExecutorTest, StartOnATakenPortFailsAndLeavesThePortsZero)
{
    NodeExecutor other(0, nullptr, nullptr);
    ASSERT_TRUE(other.start(0, 0));
    struct Case
    {
        const char* why;
        std::uint16_t rpcPort;
        std::uint16_t notificationPort;
    };
    const std::vector<Case> cases = {
        {"the RPC port is taken", other.rpcPort(), 0},
        {"the notification port is taken", 0, other.notificationPort()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(node->start(c.rpcPort, c.notificationPort));
        EXPECT_FALSE(node->isRunning());
        EXPECT_EQ(node->rpcPort(), 0);
        EXPECT_EQ(node->notificationPort(), 0);
        node->stop();
    }
    EXPECT_TRUE(node->start(0, 0)) << "free ports work afterwards";
}

TEST_F(NodeExecutorTest, ResetTransportsKeepsTheNodeRunningAndDropsQueuedCalls)
{
    node->registerExecutorImplementationFor<Rpc::Testing::Touch>([this] { ++touches; });
    ASSERT_TRUE(node->start(0, 0));
    const std::uint16_t port = node->rpcPort();
    // Without a worker the received calls stay queued.
    worker.stop();
    Master first(port);
    const int changesBefore = watch.changes.load();
    auto unanswered = first.send<Rpc::Testing::Touch>();
    ASSERT_TRUE(waitUntil([&] { return watch.changes.load() > changesBefore; })) << "the call is queued";

    node->resetTransports();
    EXPECT_TRUE(node->isRunning());
    EXPECT_EQ(node->rpcPort(), port);
    EXPECT_TRUE(waitUntil([&] { return !first.isConnected(); })) << "the master was dropped";

    startWorker();
    Master second(port);
    EXPECT_EQ(second.call<Distribution::Protocol::Ping>(7), 7) << "a master can connect again at once";
    // Calls run in arrival order, so the dropped call would have run by now.
    EXPECT_EQ(touches.load(), 0);
    EXPECT_NE(unanswered.wait_for(0ms), std::future_status::ready) << "never answered";
}

TEST_F(NodeExecutorTest, ServesOneMasterAtATimeOrManyInTurn)
{
    struct Case
    {
        const char* why;
        std::int32_t transportMode;
        bool secondServed;
    };
    const std::vector<Case> cases = {
        {"one peer", 0, false},
        {"round robin", NodeExecutor::roundRobinTransportMode, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto served = makeNode(c.transportMode);
        ASSERT_TRUE(served->start(0, 0));
        Master first(served->rpcPort());
        ASSERT_EQ(first.call<Distribution::Protocol::Ping>(1), 1);
        Master second(served->rpcPort());
        if (c.secondServed) {
            auto a = first.send<Distribution::Protocol::Ping>(10);
            auto b = second.send<Distribution::Protocol::Ping>(20);
            ASSERT_EQ(a.wait_for(patience), std::future_status::ready);
            ASSERT_EQ(b.wait_for(patience), std::future_status::ready);
            EXPECT_EQ(a.get(), 10);
            EXPECT_EQ(b.get(), 20);
        } else {
            EXPECT_TRUE(waitUntil([&] { return !second.isConnected(); })) << "a second master is turned away";
            EXPECT_EQ(first.call<Distribution::Protocol::Ping>(2), 2);
        }
    }
}

TEST_F(NodeExecutorTest, SendsNotificationsToListenersWhileRunning)
{
    const auto nodeId = Distribution::Testing::countingUuid(1);
    const auto jobId = Distribution::Testing::countingUuid(50);
    using Distribution::Protocol::Notifications::JobCannotBegin;
    ASSERT_TRUE(node->start(0, 0));
    NotificationListener master(node->notificationPort());

    // A notification reaches only the peers accepted so far; the node accepts
    // the listener on its own thread, so the first tries may go to nobody.
    for (int attempt = 0; attempt < 50 && master.jobsThatCannotBegin().empty(); ++attempt) {
        node->notify<JobCannotBegin>(nodeId, jobId);
        waitUntil([&] { return !master.jobsThatCannotBegin().empty(); }, 100ms);
    }
    ASSERT_FALSE(master.jobsThatCannotBegin().empty());
    EXPECT_EQ(master.jobsThatCannotBegin().front(), std::make_pair(nodeId, jobId));
    const Strings lines = listener.texts();
    EXPECT_EQ(lines, Strings(lines.size(), "invoke JobCannotBegin"));

    node->stop();
    node->notify<JobCannotBegin>(nodeId, jobId);
    EXPECT_EQ(listener.texts().size(), lines.size()) << "nothing is sent while stopped";
}

TEST_F(NodeExecutorTest, ClosesANotificationListenerThatDoesNotReadWhileTheOthersKeepReceiving)
{
    Distribution::PeerLimits limits;
    limits.maximumUnhandledBytes = 1 << 20;
    node->setPeerLimits(limits);
    ASSERT_TRUE(node->start(0, 0));
    // The node accepts one connection per cycle, in the order they came: once
    // the healthy listener hears something, the stalled one is a peer too.
    Distribution::Testing::LoopbackClient stalled(node->notificationPort());
    NotificationListener healthy(node->notificationPort());
    const auto nodeId = Distribution::Testing::countingUuid(1);
    const auto jobId = Distribution::Testing::countingUuid(50);
    for (int attempt = 0; attempt < 50 && healthy.jobsThatCannotBegin().empty(); ++attempt) {
        node->notify<Distribution::Protocol::Notifications::JobCannotBegin>(nodeId, jobId);
        waitUntil([&] { return !healthy.jobsThatCannotBegin().empty(); }, 100ms);
    }
    ASSERT_FALSE(healthy.jobsThatCannotBegin().empty());

    // About 20 MiB: more than the socket buffers take for a listener that
    // never reads, and far more than the limit.
    const std::string name(64 * 1024, 'n');
    constexpr std::size_t notifications = 300;
    for (std::size_t i = 0; i < notifications; ++i) {
        node->notify<Distribution::Protocol::Notifications::JobDidBegin>(nodeId, jobId, name,
                                                                         static_cast<std::uint32_t>(i));
        ASSERT_TRUE(waitUntil([&] { return healthy.begunJobNameSizes().size() == i + 1; })) << i;
    }
    EXPECT_EQ(healthy.begunJobNameSizes(), std::vector<std::size_t>(notifications, name.size()));
    EXPECT_TRUE(stalled.waitForClose()) << "the node closed the listener that fell behind";

    std::vector<std::string> closedLines;
    for (const std::string& text : listener.texts())
        if (text.find("bytes of notifications not yet sent") != std::string::npos)
            closedLines.push_back(text);
    ASSERT_EQ(closedLines.size(), 1u);
    EXPECT_EQ(closedLines[0].rfind("Connection from 127.0.0.1:", 0), 0u) << closedLines[0];
    EXPECT_NE(closedLines[0].find(" closed: "), std::string::npos) << closedLines[0];
    EXPECT_NE(closedLines[0].find("(limit 1048576)."), std::string::npos) << closedLines[0];
    EXPECT_TRUE(node->isRunning());
}

TEST_F(NodeExecutorTest, ReportsAClosedMasterConnectionToTheFailureHandler)
{
    Rpc::Testing::FailureLog failures;
    failures.attachTo(*node);
    ASSERT_TRUE(node->start(0, 0));
    {
        Master master(node->rpcPort());
        ASSERT_EQ(master.call<Distribution::Protocol::Ping>(5), 5);
    }
    ASSERT_TRUE(waitUntil([&] { return !failures.texts().empty(); }));
    EXPECT_EQ(failures.texts(), Strings{"RPC connection closed."});
    EXPECT_EQ(listener.texts(), (Strings{"execute Ping", "Exception RPC connection closed."}));
    EXPECT_TRUE(node->isRunning());
}

} // namespace
