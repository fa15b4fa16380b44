#include "distribution/SocketPublishNetworkTransport.h"

#include "distribution/BufferedSocket.h"
#include "distribution/testing/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <stdexcept>

namespace Distribution {
namespace {

using namespace Testing;

class SocketPublishNetworkTransportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        transport->open();
        ASSERT_TRUE(transport->isOpen());
    }

    std::shared_ptr<SocketPublishNetworkTransport> transport = std::make_shared<SocketPublishNetworkTransport>(0, 2000);
    ManualDriver driver;
};

TEST_F(SocketPublishNetworkTransportTest, DeliversEveryBlockToEveryPeer)
{
    EXPECT_FALSE(transport->isConnected());
    std::list<ManualPeer> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(offerPeer(*transport, driver));
    EXPECT_TRUE(transport->isConnected());

    std::string block(200000, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i % 241);
    block += "tail";
    transport->write(block.data(), block.size() - 4);
    transport->write("tail", 4);
    transport->flush();

    for (ManualPeer& peer : peers)
        EXPECT_EQ(peer.hear(block.size()), block);
}

TEST_F(SocketPublishNetworkTransportTest, DiscardsWhatPeersSendAndCannotBeRead)
{
    ManualPeer peer = offerPeer(*transport, driver);
    peer.say("noise");
    transport->socketDidRead(peer.connection, driver);
    EXPECT_EQ(peer.connection->bytesAvailable(), 0u);
    EXPECT_FALSE(transport->hasBytesAvailable());
    EXPECT_FALSE(transport->canReceive());

    char buffer[8];
    try {
        transport->read(buffer, sizeof buffer);
        FAIL() << "a publish transport cannot be read";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "NetworkTransport cannot be used for receiving data.");
    }
}

TEST_F(SocketPublishNetworkTransportTest, APeerThatLeftIsNoLongerServed)
{
    ManualPeer staying = offerPeer(*transport, driver);
    ManualPeer leaving = offerPeer(*transport, driver);
    leaving.hangUp();
    transport->socketDidRead(leaving.connection, driver);

    transport->write("news", 4);
    transport->flush();
    EXPECT_EQ(staying.hear(4), "news");
    EXPECT_EQ(leaving.connection.use_count(), 1) << "the transport let go of the closed connection";
}

} // namespace
} // namespace Distribution
