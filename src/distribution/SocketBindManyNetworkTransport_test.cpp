/*
 * Runs the same opening, closing and peer-dropping checks against each transport type in
 * CreatedTransports, so behaviour shared by them is stated once. The transports are made on port
 * 0, which lets the system pick a free port, and tests read the real one back through localPort.
 * Where a peer is needed, offerPeer hands one to the transport together with a ManualDriver.
 */
#include "distribution/SocketBindManyNetworkTransport.h"

#include "distribution/BufferedSocket.h"
#include "distribution/SocketBindOneNetworkTransport.h"
#include "distribution/SocketPublishNetworkTransport.h"
#include "distribution/SocketRoundRobinNetworkTransport.h"
#include "distribution/testing/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace Distribution {
namespace {

using namespace Testing;

template <typename Transport>
class SocketBindManyNetworkTransportTest : public testing::Test
{
protected:
    // Open errors are not reported here: the future is dropped, and the caller must look at
    // isOpen. The transport has to be made with make_shared, because taking a peer throws
    // std::bad_weak_ptr otherwise.
    std::shared_ptr<Transport> openTransport(std::uint16_t port = 0)
    {
        auto transport = std::make_shared<Transport>(port, 2000);
        transport->open();
        return transport;
    }
};

using CreatedTransports = testing::Types<SocketBindOneNetworkTransport, SocketRoundRobinNetworkTransport,
                                         SocketPublishNetworkTransport>;
TYPED_TEST_SUITE(SocketBindManyNetworkTransportTest, CreatedTransports);

TYPED_TEST(SocketBindManyNetworkTransportTest, OpeningTwiceChangesNothingAndReturnsASatisfiedFuture)
{
    auto transport = std::make_shared<TypeParam>(0, 2000);
    EXPECT_FALSE(transport->isOpen());
    EXPECT_EQ(transport->localPort(), 0);

    auto first = transport->open();
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_TRUE(transport->isOpen());
    const std::uint16_t port = transport->localPort();
    EXPECT_NE(port, 0);

    auto second = transport->open();
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(transport->isOpen());
    EXPECT_EQ(transport->localPort(), port);
}

TYPED_TEST(SocketBindManyNetworkTransportTest, OpeningOnAPortInUseLeavesItClosed)
{
    // The holder has to stay in scope, as its listener is what keeps the port taken for the second
    // transport.
    auto holder = this->openTransport();
    ASSERT_TRUE(holder->isOpen());
    auto transport = this->openTransport(holder->localPort());
    EXPECT_FALSE(transport->isOpen());
    EXPECT_EQ(transport->localPort(), 0);
}

TYPED_TEST(SocketBindManyNetworkTransportTest, ClosingDropsThePeersAndFreesThePort)
{
    auto transport = this->openTransport();
    const std::uint16_t port = transport->localPort();
    ManualDriver driver;
    ManualPeer peer = offerPeer(*transport, driver);
    EXPECT_TRUE(transport->hasConnections());
    // Gives up the test's own reference, so that what the client sees depends on the transport
    // alone.
    peer.connection.reset();

    transport->close();
    EXPECT_FALSE(transport->isOpen());
    EXPECT_FALSE(transport->hasConnections());
    EXPECT_TRUE(peer.client.waitForClose());
    // The side that closes first can leave its TCP connection in TIME_WAIT on this port, and
    // binding must succeed all the same.
    EXPECT_TRUE(this->openTransport(port)->isOpen()) << "the port is free again, despite the closed connection";

    transport->open();
    EXPECT_TRUE(transport->isOpen()) << "a closed transport opens again";
}

TYPED_TEST(SocketBindManyNetworkTransportTest, DisconnectAllClosesEveryPeerAndKeepsListening)
{
    auto transport = this->openTransport();
    ManualDriver driver;
    ManualPeer peer = offerPeer(*transport, driver);
    peer.connection.reset();

    transport->disconnectAll();
    EXPECT_FALSE(transport->hasConnections());
    EXPECT_TRUE(peer.client.waitForClose());
    EXPECT_TRUE(transport->isOpen());
    // A listening socket completes a connection before anyone calls accept, so this checks the
    // listener alone.
    LoopbackClient next(transport->localPort());
    EXPECT_TRUE(next.isConnected());
}

TYPED_TEST(SocketBindManyNetworkTransportTest, NeedsSharedOwnershipToTakePeers)
{
    // An object on the stack has no shared_ptr owner, so no weak pointer to it can be made for the
    // peer.
    TypeParam transport(0, 2000);
    transport.open();
    ManualDriver driver;
    EXPECT_THROW(offerPeer(transport, driver), std::bad_weak_ptr);
    EXPECT_FALSE(transport.hasConnections());
}

} // namespace
} // namespace Distribution
