/*
 * Runs TestMaster against a real NodeExecutor in the same process and checks calls, errors,
 * notifications, time-outs and reconnects over loop-back sockets. A fixture test registers its
 * handlers on the node, starts it, copies the chosen ports into the settings and then connects, in
 * that order. Calls leave from the test thread and the handlers run on the worker thread; their
 * effects come back as answers, as recorded notifications or through a list guarded by a mutex.
 * The last two tests do without the fixture: in one nobody listens on the port, in the other the
 * test plays the node itself with hand-built bytes.
 */
#include "test-master/TestMaster.h"

#include "distribution/NodeExecutor.h"
#include "distribution/OperationQueue.h"
#include "distribution/ProtocolErrors.h"
#include "distribution/ProtocolFunctions.h"
#include "distribution/ProtocolNotifications.h"
#include "distribution/QueueingWorkerThread.h"
#include "distribution/ScopedOperationInputQueue.h"
#include "distribution/Socket.h"
#include "distribution/testing/ProtocolTestSupport.h"
#include "distribution/testing/RpcTestSupport.h"
#include "distribution/testing/SocketTestSupport.h"
#include "vk/base/SafeThread.h"
#include "vk/serialization/PolymorphicArchiving.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Distribution::NodeExecutor;
using Distribution::Testing::countingUuid;
using Distribution::Testing::NamedParameters;
using Distribution::Testing::patience;
using Distribution::Testing::ReceivedNotification;
using Distribution::Testing::TestMaster;
using Distribution::Testing::waitUntil;
namespace Protocol = Distribution::Protocol;
namespace Slave = Distribution::Protocol::Slave;
namespace Notifications = Distribution::Protocol::Notifications;
using boost::uuids::uuid;
using namespace std::chrono_literals;

// Each call builds a new strategy, so node and master get one each. The tuple names the concrete
// types that can travel behind a ProcessingParameters pointer, here NamedParameters alone.
std::shared_ptr<vk::serialization::ArchivingStrategy> parametersStrategy()
{
    return std::make_shared<
        vk::serialization::PolymorphicArchiving<Protocol::ProcessingParameters, std::tuple<NamedParameters>>>();
}

// A node on loop-back ports chosen by the system, serving its calls on a
// worker thread as the slave does.
class TestMasterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The worker is given a function that makes its thread, so the body it has to run is moved
        // into a named SafeThread.
        worker.start([](std::function<void()> body) { return vk::SafeThread("master-test-work", std::move(body)); });
        // Built but not started, because the tests add handlers and strategies before they call
        // start.
        node = std::make_shared<NodeExecutor>(0, std::make_unique<ScopedOperationInputQueue>(queue), nullptr);
    }

    void TearDown() override
    {
        // The node holds the input end of the queue, so it is released before the worker behind
        // that queue stops. The other way round, a node still taking calls would have no thread to
        // run them.
        node.reset();
        worker.stop();
    }

    // Call this after start: with start(0, 0) the system picks the ports at that moment, and the
    // settings take a copy of them.
    TestMaster::Settings settingsFor(const NodeExecutor& running) const
    {
        TestMaster::Settings settings;
        settings.rpcPort = running.rpcPort();
        settings.notificationPort = running.notificationPort();
        return settings;
    }

    // Queue and worker refer to each other. Members are built in the order of declaration, so the
    // queue receives the address of a worker that does not exist yet and may do no more than store
    // it; the worker then gets the finished queue. The node comes last and is therefore destroyed
    // first.
    std::shared_ptr<OperationQueue> queue = std::make_shared<OperationQueue>(&worker);
    QueueingWorkerThread worker{queue};
    std::shared_ptr<NodeExecutor> node;
};

TEST_F(TestMasterTest, PingsAndReadsTheNodeInformation)
{
    ASSERT_TRUE(node->start(0, 0));
    TestMaster master(settingsFor(*node));
    ASSERT_TRUE(master.connect());

    // Negative values, zero and the smallest 32-bit integer show that sign and full width survive
    // both directions.
    for (const std::int32_t value : {12345, -5, 0, INT32_MIN})
        EXPECT_EQ(master.ping(value), value);
    const auto [host, version, names] = master.getNodeInformation();
    EXPECT_EQ(host, node->hostName());
    EXPECT_EQ(version, 7);
    // No handler is registered in this test, so the list holds just the two functions that the
    // node brings along itself.
    EXPECT_EQ(names, (std::vector<std::string>{"GetNodeInformation", "Ping"}));
}

TEST_F(TestMasterTest, TypedCallsCarryTheirArgumentsAndResults)
{
    const uuid nodeId = countingUuid(1);
    const uuid jobId = countingUuid(40);
    const Protocol::JobProgress running{Protocol::JobState::running, 0.25};
    // The text holds a character outside ASCII, so a conversion that keeps only plain letters
    // would fail the comparisons below.
    const Protocol::LogMessage message{boost::posix_time::ptime(boost::gregorian::date(2024, 5, 6)), 2, L"step f\u00e4iled"};
    std::vector<std::string> seen;
    std::mutex seenMutex;
    // Handlers call this on the worker thread while the list belongs to the test thread, hence the
    // lock here and again before the final comparison.
    const auto see = [&](std::string what) {
        std::lock_guard lock(seenMutex);
        seen.push_back(std::move(what));
    };
    // The node needs the strategy to rebuild the parameters it receives and to write those in its
    // job details. The master is given the same one below, as the type indexes must agree on both
    // ends.
    node->addArchivingStrategy(parametersStrategy());
    node->registerExecutorImplementationFor<Slave::GetHandshakeInfo>(
        [&](const std::string& name, const uuid& master) {
            see("handshake " + name + (master == countingUuid(90) ? " from master 90" : " from someone else"));
            return Protocol::HandshakeInfo(nodeId, 7, jobId, running);
        });
    node->registerExecutorImplementationFor<Slave::StartProcessingJob>(
        [&](const uuid& job, const Protocol::JobParameters& parameters) {
            // A null pointer passes through dynamic_cast as null, so a job sent without parameters
            // ends in the "without parameters" text instead of failing.
            const auto* named = dynamic_cast<const NamedParameters*>(parameters.parameters.get());
            see(std::string("start ") + (job == jobId ? "job 40" : "another job") +
                (named && named->name == L"copy" ? " with copy" : " without parameters"));
        });
    node->registerExecutorImplementationFor<Slave::StopJob>([&] { see("stop"); });
    node->registerExecutorImplementationFor<Slave::GetCurrentProgress>([] { return 0.75; });
    // The second, default-built message checks that a record with nothing filled in makes the
    // round trip too.
    node->registerExecutorImplementationFor<Slave::GetCurrentLogMessages>(
        [&] { return std::vector<Protocol::LogMessage>{message, {}}; });
    node->registerExecutorImplementationFor<Slave::GetCurrentJobDetails>([&] {
        Protocol::JobParameters parameters{Distribution::Testing::namedParameters(L"copy")};
        return std::make_shared<Protocol::JobDetails::element_type>(jobId, parameters, running,
                                                                    std::vector<Protocol::LogMessage>{message});
    });
    node->registerExecutorImplementationFor<Slave::GetIdentifier>([&] { return nodeId; });
    ASSERT_TRUE(node->start(0, 0));

    TestMaster::Settings settings = settingsFor(*node);
    settings.name = "master of tests";
    settings.identifier = countingUuid(90);
    settings.archivingStrategies = {parametersStrategy()};
    TestMaster master(settings);
    ASSERT_TRUE(master.connect());

    EXPECT_EQ(master.handshake(), Protocol::HandshakeInfo(nodeId, 7, jobId, running));
    master.startProcessingJob(jobId, {Distribution::Testing::namedParameters(L"copy")});
    // Takes the other branch of both choices in the handler: identifier 41 is not 40, and {}
    // carries no parameters, which gives "start another job without parameters".
    master.startProcessingJob(countingUuid(41), {});
    master.stopJob();
    EXPECT_EQ(master.getCurrentProgress(), 0.75);
    EXPECT_EQ(master.getCurrentLogMessages(), (std::vector<Protocol::LogMessage>{message, {}}));
    const Protocol::JobDetails details = master.getCurrentJobDetails();
    ASSERT_TRUE(details);
    const auto& [job, parameters, progress, messages] = *details;
    EXPECT_EQ(job, jobId);
    // The cast succeeds only if the master rebuilt the concrete type and not just some object of
    // the base class.
    const auto* named = dynamic_cast<const NamedParameters*>(parameters.parameters.get());
    ASSERT_NE(named, nullptr) << "the master reads parameters through the strategies it was given";
    EXPECT_EQ(named->name, L"copy");
    EXPECT_EQ(progress, running);
    EXPECT_EQ(messages, std::vector<Protocol::LogMessage>{message});
    EXPECT_EQ(master.getIdentifier(), nodeId);

    std::lock_guard lock(seenMutex);
    // Four entries for eight calls: the handlers for progress, messages, details and identifier
    // record nothing. The order also shows that the calls were served one after the other.
    EXPECT_EQ(seen, (std::vector<std::string>{"handshake master of tests from master 90", "start job 40 with copy",
                                              "start another job without parameters", "stop"}));
}

TEST_F(TestMasterTest, RebuildsTheNodesProtocolErrorsWithTheirTexts)
{
    // The handlers throw on the node's side. The error travels back as the answer, and the master
    // throws an object of the same type out of its own call.
    node->registerExecutorImplementationFor<Slave::StartProcessingJob>(
        [](const uuid&, const Protocol::JobParameters&) { throw Protocol::ErrorAlreadyProcessing(); });
    node->registerExecutorImplementationFor<Slave::StopJob>(
        [] { throw Protocol::ErrorMissingProcessingHandler(); });
    ASSERT_TRUE(node->start(0, 0));
    TestMaster master(settingsFor(*node));
    ASSERT_TRUE(master.connect());

    // Written out instead of using EXPECT_THROW because the text of the error is checked as well.
    // ADD_FAILURE does not leave the test, so the checks after the block still run.
    try {
        master.startProcessingJob(countingUuid(1), {});
        ADD_FAILURE() << "the start was not refused";
    } catch (const Protocol::ErrorAlreadyProcessing& error) {
        EXPECT_STREQ(error.what(), "Cannot start job; slave is already processing.");
    }
    EXPECT_THROW(master.stopJob(), Protocol::ErrorMissingProcessingHandler);
    EXPECT_EQ(master.ping(3), 3) << "the connection goes on after an error";
}

TEST_F(TestMasterTest, RecordsTheNodesNotificationsInOrder)
{
    ASSERT_TRUE(node->start(0, 0));
    TestMaster master(settingsFor(*node));
    ASSERT_TRUE(master.connect());
    // Once the node has answered, it has accepted the notification connection too.
    ASSERT_EQ(master.ping(1), 1);

    const uuid nodeId = countingUuid(1);
    const uuid jobId = countingUuid(50);
    const Protocol::LogMessage message{boost::posix_time::ptime(boost::gregorian::date(2023, 1, 2)), 0, L"copied"};
    node->notify<Notifications::JobDidBegin>(nodeId, jobId, std::string("node-host"), std::uint32_t{55000});
    node->notify<Notifications::JobDidLogMessage>(nodeId, jobId, std::uint64_t{2}, message);
    node->notify<Notifications::JobProgressDidChange>(nodeId, jobId, 0.5);
    node->notify<Notifications::JobDidFinish>(nodeId, jobId, Protocol::JobFinishType::aborted);
    node->notify<Notifications::JobCannotBegin>(nodeId, countingUuid(60));

    // Waits for the notification that was sent last. They are recorded in order of arrival, so
    // once this one is there the four before it are too, and the whole list can be compared.
    ASSERT_TRUE(master.waitForNotification("JobCannotBegin", patience));
    // Fields that are not named keep their defaults, so the comparison also fails if a
    // notification fills in a field that belongs to another kind, such as a progress in
    // "JobDidFinish".
    const std::vector<ReceivedNotification> expected = {
        {.name = "JobDidBegin", .node = nodeId, .job = jobId, .hostName = "node-host", .rpcPort = 55000},
        {.name = "JobDidLogMessage", .node = nodeId, .job = jobId, .messageIndex = 2, .message = message},
        {.name = "JobProgressDidChange", .node = nodeId, .job = jobId, .progress = 0.5},
        {.name = "JobDidFinish", .node = nodeId, .job = jobId, .finishType = Protocol::JobFinishType::aborted},
        {.name = "JobCannotBegin", .node = nodeId, .job = countingUuid(60)},
    };
    EXPECT_EQ(master.notifications(), expected);

    master.clearNotifications();
    // "JobDidFinish" was recorded before the clear, so finding nothing shows that a wait looks at
    // the present record and not at earlier arrivals.
    EXPECT_FALSE(master.waitForNotification("JobDidFinish", 50ms));
    EXPECT_TRUE(master.waitForNotifications("JobDidLogMessage", 2, 50ms).empty());
}

TEST_F(TestMasterTest, ListensToNotificationsWithoutTakingTheRpcPort)
{
    ASSERT_TRUE(node->start(0, 0));
    TestMaster listener(settingsFor(*node));
    // The listener connects before the master does. If it took the node's RPC port, the ping of
    // the master below would not be answered.
    ASSERT_TRUE(listener.connect(TestMaster::Ports::notificationsOnly));
    TestMaster master(settingsFor(*node));
    ASSERT_TRUE(master.connect());
    ASSERT_EQ(master.ping(1), 1) << "the node serves one master; the listener is none";

    // The node accepts the listener on its own thread; notifications before
    // that reach nobody, so a few tries are bounded in count and time.
    for (int attempt = 0; attempt < 50 && listener.notifications().empty(); ++attempt) {
        node->notify<Notifications::JobProgressDidChange>(countingUuid(1), countingUuid(2), 0.125);
        listener.waitForNotification("JobProgressDidChange", 100ms);
    }
    const auto received = listener.waitForNotification("JobProgressDidChange", patience);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->progress, 0.125);
}

TEST_F(TestMasterTest, FailsCallsThatCannotBeAnsweredInTime)
{
    // The figures are chosen to test the endpoint's own limit: the answer is ready after 800 ms,
    // the call may take 200 ms, and the outer deadline in call() lies at 200 + 1000 = 1200 ms.
    // Without the endpoint's time-out the answer would arrive before that deadline and the call
    // would succeed.
    node->registerExecutorImplementationFor<Slave::StopJob>([] { std::this_thread::sleep_for(800ms); });
    ASSERT_TRUE(node->start(0, 0));
    TestMaster::Settings settings = settingsFor(*node);
    settings.callTimeout = 200;
    TestMaster master(settings);

    // Before connect there is no endpoint, so the call fails at once and does not use up its
    // time-out.
    EXPECT_THROW(master.ping(1), Rpc::BrokenTransport) << "no connection yet";
    ASSERT_TRUE(master.connect());
    try {
        master.stopJob();
        ADD_FAILURE() << "the slow call was answered";
    } catch (const Rpc::TransportTimeout& error) {
        EXPECT_STREQ(error.what(), "RPC connection timed out.");
    }
}

TEST_F(TestMasterTest, NoticesThatTheNodeDroppedIt)
{
    ASSERT_TRUE(node->start(0, 0));
    TestMaster master(settingsFor(*node));
    ASSERT_TRUE(master.connect());
    ASSERT_EQ(master.ping(1), 1);

    node->resetTransports();
    // Two separate waits, because isConnected turns false with the first closed connection and
    // isDropped turns true with the second. The ping may follow only after both: over a connection
    // not yet seen closed it would wait for its time-out instead of failing with BrokenTransport.
    EXPECT_TRUE(waitUntil([&] { return !master.isConnected(); }));
    EXPECT_TRUE(waitUntil([&] { return master.isDropped(); }));
    EXPECT_THROW(master.ping(2), Rpc::BrokenTransport);

    // The node was not restarted, so the ports in the master's settings still hold, and connect
    // replaces the dropped connections without a disconnect before it.
    ASSERT_TRUE(master.connect()) << "a dropped master connects again";
    EXPECT_EQ(master.ping(3), 3);
}

TEST(TestMaster, CannotConnectWhereNoNodeListens)
{
    // A port that was just free: nobody listens there any more.
    std::uint16_t freePort = 0;
    {
        // The probe has no queue and serves nothing; it is started to have the system pick a port
        // and is destroyed at the end of the block.
        auto probe = std::make_shared<NodeExecutor>(0, nullptr, nullptr);
        ASSERT_TRUE(probe->start(0, 0));
        freePort = probe->rpcPort();
    }
    TestMaster::Settings settings;
    settings.rpcPort = freePort;
    // Both ports are the closed one, so connect already fails at the notification port, which it
    // tries first.
    settings.notificationPort = freePort;
    TestMaster master(settings);
    EXPECT_FALSE(master.connect());
    EXPECT_FALSE(master.isConnected());
    EXPECT_THROW(master.getIdentifier(), Rpc::BrokenTransport);
}

TEST(TestMaster, ReadsANotificationBlockAndAnswersNothing)
{
    // A bare listener in place of a node's notification port, so the test
    // sees every byte the master sends back.
    Distribution::Socket listener = Distribution::Socket::createTcp();
    // The backlog lets the system complete a connection before accept is called. That is why
    // connect can return true below although this same thread accepts only afterwards.
    ASSERT_TRUE(listener.bind(INADDR_LOOPBACK, 0) && listener.listen(1));
    TestMaster::Settings settings;
    settings.notificationPort = listener.localPort().value_or(0);
    TestMaster master(settings);
    ASSERT_TRUE(master.connect(TestMaster::Ports::notificationsOnly));
    Distribution::Testing::LoopbackClient node(listener.accept());
    ASSERT_TRUE(node.isConnected());

    // The name has 12 characters, so the second trailer written below is 24 + 12 = 36.
    const std::string name = "JobDidFinish";
    // Null flag, Invocation (type index 1, versions 1 and 1, no transaction,
    // Packet trailer 8, the name, Invocation trailer 24 + n), then the node,
    // the job and "failed".
    const auto body = Distribution::Testing::ByteBuilder()
                          .u8(0)
                          .u64(1)
                          .i32(1)
                          .i32(1)
                          .u64(UINT64_MAX)
                          .i32(8)
                          .text(name)
                          .i32(static_cast<std::int32_t>(24 + name.size()))
                          .uuid(countingUuid(1))
                          .uuid(countingUuid(2))
                          .enumeration(1)
                          .bytes();
    const auto block = Rpc::Testing::block(body);
    node.send(std::string(block.begin(), block.end()));

    const auto finished = master.waitForNotification("JobDidFinish", patience);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->node, countingUuid(1));
    EXPECT_EQ(finished->job, countingUuid(2));
    EXPECT_EQ(finished->finishType, Protocol::JobFinishType::failed);
    // Asking for a single byte is enough to catch any reply. The notification has been recorded by
    // now, so a reply to it would have had 300 ms to arrive.
    EXPECT_EQ(node.receive(1, 300ms), "") << "a master answers no notification";
}

} // namespace
