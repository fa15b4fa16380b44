/*
 * Drives a Node through starting, stopping, serving calls and sending notifications, with
 * in-memory transports in place of ports. The driver here only records what the node attaches, so
 * a test moves the bytes itself: it feeds an encoded call, serves the transport so the handler
 * reads it, drains the operation queue, and serves again so the answer goes out. That order
 * matters, because the implementation runs from the queue and there is no answer before it has
 * run. Debug lines and failure texts are compared as whole lists, so an unexpected extra report
 * fails a test as well.
 */
#include "distribution/Node.h"

#include "distribution/OperationQueue.h"
#include "distribution/ProtocolErrors.h"
#include "distribution/ProtocolNotifications.h"
#include "distribution/RpcErrors.h"
#include "distribution/testing/NodeTestSupport.h"
#include "distribution/testing/ProtocolTestSupport.h"
#include "distribution/testing/RpcTestSupport.h"
#include "vk/serialization/CombinedArchiving.h"
#include "vk/serialization/PolymorphicArchiving.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Carries no data; it exists to select the archiving specialisation below, whose write throws.
struct Unwritable
{
};

} // namespace

// An argument that fails while its call is being written.
template <>
struct vk::serialization::ValueArchiving<Unwritable>
{
    static constexpr std::uint64_t minSize = 0;
    // An int does not derive from std::exception, so only a catch-all or a catch of int sees it.
    static void write(Archiver&, const Unwritable&) { throw 42; }
    static void read(Unarchiver&, Unwritable&) {}
};

namespace {

using Distribution::DebugCategory;
using Distribution::Node;
using Distribution::Testing::RecordingDebugListener;
using Rpc::Testing::Bytes;
using Rpc::Testing::MemoryNetworkTransport;
using Rpc::Testing::parseBlocks;
using Rpc::Testing::pump;
using Strings = std::vector<std::string>;

// The call fails while its argument is encoded, so no message of it may reach a transport.
struct CannotWrite : Rpc::Function<void(const Unwritable&)>
{
    std::string name() const override { return "CannotWrite"; }
};

struct RefuseJob : Rpc::Function<void()>
{
    std::string name() const override { return "RefuseJob"; }
};

// Opens what it attaches and keeps it with its handler; the test moves the bytes.
class RecordingDriver : public Rpc::NetworkTransportEventDriver
{
public:
    // There is no result to return: a failed attach shows only in the transport staying closed and
    // no entry being added.
    void attach(std::weak_ptr<Rpc::EventDrivenNetworkTransport> transport,
                std::weak_ptr<Rpc::EventDrivenNetworkTransportHandler> handler) override
    {
        const auto opened = transport.lock();
        if (!opened)
            return;
        // Waits so that isOpen() gives the final answer. Using wait() and not get() means that an
        // exception stored in the future is not thrown here.
        opened->open().wait();
        if (!opened->isOpen())
            return;
        std::lock_guard lock(mutex);
        // The raw pointer is only an identity to compare with, and the handler stays weak, so an
        // entry keeps neither object alive.
        entries.push_back({opened.get(), std::move(handler)});
    }

    void detach(std::weak_ptr<Rpc::EventDrivenNetworkTransport> transport) override
    {
        const auto closing = transport.lock();
        if (!closing)
            return;
        {
            std::lock_guard lock(mutex);
            std::erase_if(entries, [&](const Entry& entry) { return entry.transport == closing.get(); });
            // Counts calls for a living transport, even one without an entry, so it can grow when
            // nothing was erased.
            ++detachCount;
        }
        // Closing comes after the lock is released, so code reached from close() can use this
        // driver without locking the mutex twice.
        closing->close();
    }

    // No thread waits in this driver, so there is nothing to wake.
    void wake() override {}
    bool handleWaitingInput(std::chrono::steady_clock::time_point) override { return true; }

    // Returns null both for a transport that is not attached and for a handler that has been
    // destroyed. Otherwise the caller shares ownership and keeps the handler alive.
    std::shared_ptr<Rpc::EventDrivenNetworkTransportHandler> handlerOf(const Rpc::EventDrivenNetworkTransport& transport)
    {
        std::lock_guard lock(mutex);
        for (const Entry& entry : entries)
            if (entry.transport == &transport)
                return entry.handler.lock();
        return nullptr;
    }

    std::size_t attached() const
    {
        std::lock_guard lock(mutex);
        return entries.size();
    }

    int detaches() const
    {
        std::lock_guard lock(mutex);
        return detachCount;
    }

private:
    struct Entry
    {
        const Rpc::EventDrivenNetworkTransport* transport;
        std::weak_ptr<Rpc::EventDrivenNetworkTransportHandler> handler;
    };

    // Mutable so that the const counters can lock it.
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    int detachCount = 0;
};

// A port that is taken: opening it leaves it closed.
class UnopenableTransport : public MemoryNetworkTransport
{
public:
    UnopenableTransport() { close(); }

    // The future is ready at once and holds no error, so the failure can be seen only through
    // isOpen().
    std::future<void> open() override
    {
        std::promise<void> done;
        done.set_value();
        return done.get_future();
    }
};

// Makes a new transport on each call, with receiving switched off, as the tests feed nothing into
// it.
std::shared_ptr<MemoryNetworkTransport> notificationPort()
{
    auto transport = std::make_shared<MemoryNetworkTransport>();
    transport->receives = false;
    return transport;
}

// The bytes of one call of F as a master sends them.
template <class F, class... Args>
Bytes invocationOf(Args&&... args)
{
    // This transport is just a buffer for the encoded bytes. The endpoint is new each time, so its
    // numbering of transactions starts afresh.
    auto transport = std::make_shared<MemoryNetworkTransport>();
    auto caller = std::make_shared<Rpc::Endpoint>(transport);
    auto unanswered = caller->asynchronousRemoteCall<F>(std::forward<Args>(args)...);
    pump(*transport, *caller);
    return transport->takeSent();
}

class NodeOverMemory : public testing::Test
{
protected:
    void SetUp() override
    {
        // Turns any exception into text: what() for a std::exception, while "?" remains for
        // everything else, such as the int thrown by Unwritable.
        node.setFailureHandler([this](const Node& failing, std::exception_ptr error) {
            std::string text = "?";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                text = failure.what();
            } catch (...) {
            }
            // Text and node are added under one lock, so equal indexes in the two lists belong to
            // the same failure.
            std::lock_guard lock(mutex);
            failures.push_back(text);
            failedNodes.push_back(&failing);
        });
    }

    // Reads the members at the time of the call, so a test can replace the transports before
    // starting again.
    bool start() { return node.start(queue, rpc, notification); }

    void runQueued()
    {
        // Asks the queue again after each operation, so work queued by a running operation is run
        // too. The loop ends when nothing in the queue can run.
        while (auto next = queue->dequeueRunnableOperation())
            next();
    }

    // Lets the handler of the transport receive and send as the driver would.
    void serve(MemoryNetworkTransport& transport)
    {
        const auto handler = driver->handlerOf(transport);
        // A fatal assertion returns only from this helper; the calling test goes on.
        ASSERT_TRUE(handler);
        pump(transport, *handler);
    }

    Strings failureTexts()
    {
        std::lock_guard lock(mutex);
        return failures;
    }

    // The listener and the driver are declared before the node because its constructor takes them,
    // and so they are also destroyed after it.
    RecordingDebugListener listener;
    std::shared_ptr<RecordingDriver> driver = std::make_shared<RecordingDriver>();
    Node node{driver, &listener};
    // Without a delegate nobody is told of new operations; the tests drain the queue with
    // runQueued().
    std::shared_ptr<OperationQueue> queue = std::make_shared<OperationQueue>(nullptr);
    std::shared_ptr<MemoryNetworkTransport> rpc = std::make_shared<MemoryNetworkTransport>();
    std::shared_ptr<MemoryNetworkTransport> notification = notificationPort();
    std::mutex mutex;
    Strings failures;
    std::vector<const Node*> failedNodes;
};

TEST_F(NodeOverMemory, StartsOnlyWhenStoppedAndStopsOnlyWhenRunning)
{
    node.stop();
    EXPECT_EQ(driver->detaches(), 0) << "stop on a stopped node does nothing";

    ASSERT_TRUE(start());
    EXPECT_TRUE(node.isRunning());
    // Holding the first executor keeps its address in use, so the comparison after the restart
    // cannot match by chance.
    const auto servingExecutor = driver->handlerOf(*rpc);
    ASSERT_TRUE(servingExecutor);

    // Offers fresh transports, so attaching them by mistake would raise the count above two.
    EXPECT_FALSE(node.start(queue, std::make_shared<MemoryNetworkTransport>(), notificationPort()));
    EXPECT_TRUE(node.isRunning());
    EXPECT_EQ(driver->attached(), 2u);
    EXPECT_EQ(driver->handlerOf(*rpc), servingExecutor) << "the second start changed nothing";

    node.stop();
    EXPECT_FALSE(node.isRunning());
    EXPECT_EQ(driver->attached(), 0u);
    EXPECT_FALSE(rpc->isOpen());
    EXPECT_FALSE(notification->isOpen());
    node.stop();
    // One detach for each of the two transports of the single successful start; the refused start
    // and the extra stops add none.
    EXPECT_EQ(driver->detaches(), 2);

    ASSERT_TRUE(start()) << "a stopped node starts again";
    EXPECT_NE(driver->handlerOf(*rpc), servingExecutor) << "with a new executor";
    // Closes the transport without calling stop(), so isRunning() has to take the transport's
    // state into account.
    rpc->close();
    EXPECT_FALSE(node.isRunning()) << "a closed transport means not running";
}

// All cases use the same node, so anything left over from one failure would disturb the next case
// or the final start.
TEST_F(NodeOverMemory, FailedStartLeavesNothingBehind)
{
    struct Case
    {
        const char* why;
        std::shared_ptr<MemoryNetworkTransport> rpc;
        std::shared_ptr<MemoryNetworkTransport> notification;
    };
    // In the second case the RPC transport can open before the notification port fails, so start()
    // must leave it closed again.
    const std::vector<Case> cases = {
        {"the RPC port does not open", std::make_shared<UnopenableTransport>(), notificationPort()},
        {"the notification port does not open", std::make_shared<MemoryNetworkTransport>(),
         std::make_shared<UnopenableTransport>()},
        {"there is no RPC transport", nullptr, notificationPort()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(node.start(queue, c.rpc, c.notification));
        EXPECT_FALSE(node.isRunning());
        EXPECT_EQ(driver->attached(), 0u);
        if (c.rpc) {
            EXPECT_FALSE(c.rpc->isOpen());
        }
        // A failing start may itself detach what it attached, so only the growth caused by stop()
        // is checked.
        const int detachesAfterStart = driver->detaches();
        node.stop();
        EXPECT_EQ(driver->detaches(), detachesAfterStart) << "stop after a failed start does nothing";
    }
    EXPECT_TRUE(start()) << "a later start succeeds";
    // A failed start is told by its return value alone, not through the failure handler.
    EXPECT_EQ(failureTexts(), Strings{});
}

TEST_F(NodeOverMemory, ServesCallsAfterTheirExecuteLine)
{
    Strings linesSeenByTheCall;
    // Copies the debug lines while the implementation runs, which proves that the execute line
    // came before the call.
    node.registerExecutorImplementationFor<Rpc::Testing::Touch>([&] { linesSeenByTheCall = listener.texts(); });
    ASSERT_TRUE(start());
    EXPECT_EQ(node.lastCallTime(), 0);

    rpc->feed(invocationOf<Rpc::Testing::Touch>());
    serve(*rpc);
    // The time is set once the request has been read, before the queued implementation runs.
    EXPECT_NE(node.lastCallTime(), 0);
    runQueued();
    serve(*rpc);

    EXPECT_EQ(linesSeenByTheCall, Strings{"execute Touch"});
    EXPECT_EQ(listener.messages().front().first, DebugCategory::Rpc);
    const auto answers = parseBlocks(rpc->takeSent());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].typeIndex, 2u) << "a value result";
    // The throwaway endpoint numbered its first call 1, and the answer carries that number back.
    EXPECT_EQ(answers[0].transaction, 1u);

    node.stop();
    EXPECT_EQ(node.lastCallTime(), 0) << "no executor, no last call";
}

TEST_F(NodeOverMemory, AnswersProtocolErrorsWithTheIndexesThatFollowThePacketsAndRpcErrors)
{
    // The node's own strategies come after the protocol errors, as the slave
    // adds its strategies after construction.
    node.addArchivingStrategy(
        std::make_shared<vk::serialization::PolymorphicArchiving<Distribution::Protocol::ProcessingParameters,
                                                                 std::tuple<Distribution::Testing::NamedParameters>>>());
    EXPECT_EQ(node.archivingStrategy()->typeCount(), 6u);
    // The exception must become the answer; it must not escape through runQueued().
    node.registerExecutorImplementationFor<RefuseJob>([] { throw Distribution::Protocol::ErrorAlreadyProcessing(); });
    ASSERT_TRUE(start());

    rpc->feed(invocationOf<RefuseJob>());
    serve(*rpc);
    runQueued();
    serve(*rpc);

    const auto answers = parseBlocks(rpc->takeSent());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].typeIndex, 3u) << "an exception result";
    // Decodes with a chain from the test support, not the node's own, so a shift in the node's
    // type indexes would show here.
    const auto error = Distribution::Testing::readAll<std::exception_ptr>(
        Distribution::Testing::Bytes(answers[0].afterPacket.begin(), answers[0].afterPacket.end()),
        Distribution::Testing::rpcTransportChain());
    EXPECT_THROW(std::rethrow_exception(error), Distribution::Protocol::ErrorAlreadyProcessing);
}

TEST_F(NodeOverMemory, SendsNotificationsOnlyWhileRunning)
{
    const auto nodeId = Distribution::Testing::countingUuid(1);
    const auto jobId = Distribution::Testing::countingUuid(100);
    using Distribution::Protocol::Notifications::JobCannotBegin;

    node.notify<JobCannotBegin>(nodeId, jobId);
    EXPECT_EQ(listener.texts(), Strings{}) << "dropped without a trace";
    EXPECT_EQ(failureTexts(), Strings{});

    // On a stopped node notify() drops the message silently, while invoke() both reports the
    // failure and throws it.
    EXPECT_THROW(node.invoke<JobCannotBegin>(nodeId, jobId), Rpc::BrokenTransport);
    EXPECT_EQ(listener.texts(), Strings{"Exception RPC connection failed."});
    EXPECT_EQ(failureTexts(), Strings{"RPC connection failed."});

    ASSERT_TRUE(start());
    node.notify<JobCannotBegin>(nodeId, jobId);
    // The lines add up over the test, so the earlier exception line is still first. The invoke
    // line appears before the transport is served.
    EXPECT_EQ(listener.texts(), (Strings{"Exception RPC connection failed.", "invoke JobCannotBegin"}));
    serve(*notification);
    const auto sent = parseBlocks(notification->takeSent());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "JobCannotBegin");
    EXPECT_EQ(sent[0].transaction, Rpc::Transport::noTransaction) << "no answer expected";

    node.stop();
    node.notify<JobCannotBegin>(nodeId, jobId);
    EXPECT_EQ(listener.texts().size(), 2u);
}

TEST_F(NodeOverMemory, ReportsANotificationThatCannotBeSentAndDropsIt)
{
    ASSERT_TRUE(start());
    // The error stays inside notify() but reaches both the listener and the failure handler.
    node.notify<CannotWrite>(Unwritable{});
    EXPECT_EQ(listener.texts(), (Strings{"invoke CannotWrite", "Exception"}))
        << "an error that is no std::exception has no text";
    EXPECT_EQ(failureTexts(), Strings{"?"});
    EXPECT_THROW(node.invoke<CannotWrite>(Unwritable{}), int) << "invoke passes the error on";
    // Serving after both failures shows that no partly written message was left to send.
    serve(*notification);
    EXPECT_EQ(notification->takeSent(), Bytes{});
}

TEST_F(NodeOverMemory, ReportsFailuresOfTheTransportsOfTheCurrentStartOnly)
{
    ASSERT_TRUE(start());
    // Keeps the first transport and executor alive past stop(), so that a late event from them can
    // be delivered below.
    const auto earlierRpc = rpc;
    const auto earlierExecutor = driver->handlerOf(*earlierRpc);
    node.stop();
    rpc = std::make_shared<MemoryNetworkTransport>();
    notification = notificationPort();
    ASSERT_TRUE(start());

    // An event from the earlier start must not be reported as a failure of the present one.
    earlierExecutor->connectionClosed(*earlierRpc);
    EXPECT_EQ(failureTexts(), Strings{});
    EXPECT_EQ(listener.texts(), Strings{});

    driver->handlerOf(*rpc)->connectionClosed(*rpc);
    driver->handlerOf(*notification)->connectionClosed(*notification);
    EXPECT_EQ(failureTexts(), (Strings{"RPC connection closed.", "RPC connection closed."}));
    EXPECT_EQ(listener.texts(), (Strings{"Exception RPC connection closed.", "Exception RPC connection closed."}));
    EXPECT_EQ(failedNodes, (std::vector<const Node*>{&node, &node}));
    // The closing was only announced by hand and both transports are still open, so the node
    // counts as running.
    EXPECT_TRUE(node.isRunning()) << "the node itself stops nothing";
}

} // namespace
