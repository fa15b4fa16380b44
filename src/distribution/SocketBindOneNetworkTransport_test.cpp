#include "distribution/SocketBindOneNetworkTransport.h"

#include "distribution/BufferedSocket.h"
#include "distribution/SocketNetworkTransportEventDriver.h"
#include "distribution/testing/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace Distribution {
namespace {

using namespace Testing;

class SocketBindOneNetworkTransportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        handler->replyRule = [](const std::string& request) { return "re:" + request; };
        driver->attach(transport, handler);
        ASSERT_TRUE(transport->isOpen());
        port = transport->localPort();
    }
    void TearDown() override { driver->detach(transport); }

    std::shared_ptr<SocketNetworkTransportEventDriver> driver = std::make_shared<SocketNetworkTransportEventDriver>();
    std::shared_ptr<SocketBindOneNetworkTransport> transport = std::make_shared<SocketBindOneNetworkTransport>(0, 2000);
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::uint16_t port = 0;
};

TEST_F(SocketBindOneNetworkTransportTest, KeepsTheFirstMasterClosesASecondAndReportsTheFirstLeavingOnce)
{
    LoopbackClient master(port);
    master.sendFrame("hello");
    EXPECT_EQ(master.receiveFrame(), "re:hello");

    LoopbackClient intruder(port);
    EXPECT_TRUE(intruder.waitForClose()) << "a second connection is closed at once";
    master.sendFrame("again");
    EXPECT_EQ(master.receiveFrame(), "re:again") << "the first master is still served";
    EXPECT_EQ(handler->closedCalls(), 0);

    master.close();
    ASSERT_TRUE(waitUntil([&] { return handler->closedCalls() == 1; }));
    EXPECT_FALSE(transport->isConnected());

    LoopbackClient successor(port);
    successor.sendFrame("next");
    EXPECT_EQ(successor.receiveFrame(), "re:next") << "the place is free for the next master";
    EXPECT_EQ(handler->closedCalls(), 1) << "the departure is reported once";
}

TEST_F(SocketBindOneNetworkTransportTest, AMasterLostDuringALargeWriteIsDroppedWithoutSigpipe)
{
    LoopbackClient master(port);
    master.sendFrame("hello");
    ASSERT_EQ(master.receiveFrame(), "re:hello");

    // Far more than the socket buffers hold, so the write is still going on
    // when the master resets its connection.
    const std::vector<std::byte> block(16 << 20, std::byte{7});
    transport->write(block.data(), block.size());
    transport->flush();
    master.reset();

    ASSERT_TRUE(waitUntil([&] { return handler->closedCalls() == 1; }));
    EXPECT_FALSE(transport->hasConnections());
}

TEST(SocketBindOneNetworkTransport, ReadWithoutAPeerThrows)
{
    auto transport = std::make_shared<SocketBindOneNetworkTransport>(0, 2000);
    transport->open();
    EXPECT_FALSE(transport->isConnected());
    EXPECT_FALSE(transport->hasBytesAvailable());
    char buffer[4];
    try {
        transport->read(buffer, sizeof buffer);
        FAIL() << "read without a peer must throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Socket not connected");
    }
}

TEST(SocketBindOneNetworkTransport, ReadsOnlyFromItsOnePeer)
{
    auto transport = std::make_shared<SocketBindOneNetworkTransport>(0, 2000);
    transport->open();
    ManualDriver driver;
    ManualPeer first = offerPeer(*transport, driver);
    ManualPeer second = offerPeer(*transport, driver);
    EXPECT_EQ(driver.addedSockets.size(), 1u) << "only the first connection is watched";

    second.say("ignored");
    second.connection.reset();
    EXPECT_TRUE(second.client.waitForClose()) << "nobody keeps the second connection";

    EXPECT_FALSE(transport->hasBytesAvailable());
    first.say("abc");
    EXPECT_TRUE(transport->hasBytesAvailable());
    char buffer[8];
    ASSERT_EQ(transport->read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

} // namespace
} // namespace Distribution
