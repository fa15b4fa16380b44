/*
 * Runs the driver on its real thread against loop-back connections. The fixture attaches a marker
 * transport to a fresh driver; each test then attaches transports or adds a socket of its own and
 * watches the recorded handler calls, the client end of a connection or a delegate. Because the
 * driver works concurrently, an expected effect is awaited with waitUntil, while the absence of
 * one is checked only after letTheDriverCycle has pushed the marker through further cycles.
 */
#include "distribution/SocketNetworkTransportEventDriver.h"

#include "distribution/BufferedSocket.h"
#include "distribution/SocketDelegate.h"
#include "distribution/SocketRoundRobinNetworkTransport.h"
#include "distribution/testing/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace Distribution {
namespace {

using namespace Testing;

// Holds the strong references: the driver keeps transport and handler only weakly, so a test must
// keep this alive for as long as it wants service.
struct Served
{
    std::shared_ptr<SocketRoundRobinNetworkTransport> transport;
    std::shared_ptr<RecordingHandler> handler;
};

class SocketNetworkTransportEventDriverTest : public testing::Test
{
protected:
    Served attachNew(std::uint16_t port = 0)
    {
        // Port 0 lets the system pick a free port, which localPort() then reports.
        Served served{std::make_shared<SocketRoundRobinNetworkTransport>(port, 2000),
                      std::make_shared<RecordingHandler>()};
        // Set before attach, since the driver thread may call the handler as soon as it is
        // attached.
        served.handler->replyRule = [](const std::string& request) { return "re:" + request; };
        driver->attach(served.transport, served.handler);
        return served;
    }

    // Returns once the driver has run at least one whole cycle after the call.
    void letTheDriverCycle()
    {
        // One round is not enough: a cycle already under way may serve the first request after it
        // has passed other transports. The second request is made only once the first was served,
        // so a later cycle serves it, and in between every transport has had its turn.
        for (int i = 0; i < 2; ++i) {
            // Read before the request; a fast driver could otherwise serve it first, and the wait
            // would never see the count rise.
            const int before = marker.handler->sendCalls();
            marker.transport->requestSend();
            ASSERT_TRUE(waitUntil([&] { return marker.handler->sendCalls() > before; }));
        }
    }

    std::shared_ptr<SocketNetworkTransportEventDriver> driver = std::make_shared<SocketNetworkTransportEventDriver>();
    // Must follow the driver member, because its initializer attaches to that driver.
    Served marker = attachNew();
};

TEST_F(SocketNetworkTransportEventDriverTest, WakesUpToServeSendRequestsOnePerCycle)
{
    Served served = attachNew();
    ASSERT_TRUE(served.transport->isOpen());
    for (int i = 0; i < 3; ++i)
        served.transport->requestSend();
    ASSERT_TRUE(waitUntil([&] { return served.handler->sendCalls() == 3; }));
    // Reaching three does not show that the calls stop there; further cycles would expose a
    // fourth.
    letTheDriverCycle();
    EXPECT_EQ(served.handler->sendCalls(), 3);
    EXPECT_FALSE(served.transport->hasSendRequest());
}

TEST_F(SocketNetworkTransportEventDriverTest, ATransportAttachedTwiceStaysWithItsFirstHandler)
{
    Served served = attachNew();
    auto second = std::make_shared<RecordingHandler>();
    driver->attach(served.transport, second);

    served.transport->requestSend();
    ASSERT_TRUE(waitUntil([&] { return served.handler->sendCalls() == 1; }));
    letTheDriverCycle();
    EXPECT_EQ(second->sendCalls(), 0);
    EXPECT_EQ(served.handler->sendCalls(), 1);
}

TEST_F(SocketNetworkTransportEventDriverTest, ATransportWhoseOpenFailedIsNotServed)
{
    // The marker already listens on this port, so opening a second transport on it fails.
    Served failed = attachNew(marker.transport->localPort());
    EXPECT_FALSE(failed.transport->isOpen());
    failed.transport->requestSend();
    letTheDriverCycle();
    EXPECT_EQ(failed.handler->sendCalls(), 0);
}

TEST_F(SocketNetworkTransportEventDriverTest, AVanishedHandlerIsForgottenSoItsTransportCanBeAttachedAgain)
{
    Served served = attachNew();
    served.handler.reset();
    // Gives the driver a cycle in which to drop the entry; while an entry stands, a new attach
    // would keep the first handler.
    letTheDriverCycle();

    auto replacement = std::make_shared<RecordingHandler>();
    driver->attach(served.transport, replacement);
    served.transport->requestSend();
    EXPECT_TRUE(waitUntil([&] { return replacement->sendCalls() == 1; }));
}

TEST_F(SocketNetworkTransportEventDriverTest, DetachClosesTheTransportAndItsConnections)
{
    Served served = attachNew();
    const std::uint16_t port = served.transport->localPort();
    LoopbackClient master(port);
    master.sendFrame("ping");
    // The reply proves that the driver has accepted the connection, so the detach below has a
    // served connection to close.
    ASSERT_EQ(master.receiveFrame(), "re:ping");

    driver->detach(served.transport);
    EXPECT_FALSE(served.transport->isOpen());
    EXPECT_TRUE(master.waitForClose());
    EXPECT_TRUE(attachNew(port).transport->isOpen()) << "the port is free again";
}

TEST_F(SocketNetworkTransportEventDriverTest, ConnectionsItsTransportDroppedAreNotKeptAlive)
{
    Served served = attachNew();
    LoopbackClient master(served.transport->localPort());
    master.sendFrame("ping");
    ASSERT_EQ(master.receiveFrame(), "re:ping");

    served.transport->disconnectAll();
    EXPECT_TRUE(master.waitForClose());

    // Only the connections were dropped; the transport still listens and serves a newcomer on the
    // same port.
    LoopbackClient next(served.transport->localPort());
    next.sendFrame("again");
    EXPECT_EQ(next.receiveFrame(), "re:again");
}

// Counts read reports for sockets that are no longer valid. The count is atomic because the driver
// thread raises it while the test thread polls it.
class ClosedSocketListener : public SocketDelegate
{
public:
    std::atomic<int> closedReports{0};

    void socketDidRead(const std::shared_ptr<BufferedSocket>& socket, SocketEventDriver&) override
    {
        if (!socket->isValid())
            ++closedReports;
    }
    void socketDidWrite(const std::shared_ptr<BufferedSocket>&, SocketEventDriver&) override {}
};

TEST_F(SocketNetworkTransportEventDriverTest, AConnectionThatClosedOutsideThePollIsReportedToItsDelegate)
{
    auto [server, client] = connectedPair();
    auto connection = std::make_shared<BufferedSocket>(std::move(server));
    client = Socket();
    // Receives until the connection itself notices that the far end has gone. It is thus invalid
    // before the driver first sees it, and the report cannot depend on a poll event.
    ASSERT_TRUE(waitUntil([&] {
        connection->receive();
        return !connection->isValid();
    }));

    auto listener = std::make_shared<ClosedSocketListener>();
    driver->addSocket(connection, listener);
    EXPECT_TRUE(waitUntil([&] { return listener->closedReports > 0; }));
}

} // namespace
} // namespace Distribution
