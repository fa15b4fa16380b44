/*
 * Drives a publish transport without a driver thread: the tests offer it peers and call
 * socketDidRead themselves where the driver would. This makes the moment at which the transport
 * notices input or a closed connection deterministic. Covered are delivery to all peers, discarded
 * input, departed peers and the backlog limit.
 */
#include "distribution/SocketPublishNetworkTransport.h"

#include "distribution/BufferedSocket.h"
#include "distribution/testing/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

    // Long enough to pass the 64 KiB write threshold: the first 200000 bytes are handed over by
    // write itself, the tail only by the flush. The period of 241 does not divide 64 KiB, so
    // misplaced pieces would be noticed.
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
    // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too.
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
    // Plays the driver's part: this call is where the transport learns that the peer has hung up.
    transport->socketDidRead(leaving.connection, driver);

    transport->write("news", 4);
    transport->flush();
    EXPECT_EQ(staying.hear(4), "news");
    // A count of 1 means that only the test's own reference is left.
    EXPECT_EQ(leaving.connection.use_count(), 1) << "the transport let go of the closed connection";
}

TEST_F(SocketPublishNetworkTransportTest, APeerThatFallsBehindTheLimitIsClosedWhileTheOthersKeepReceiving)
{
    constexpr std::size_t limit = 256 * 1024;
    constexpr std::size_t blockSize = 64 * 1024;
    transport->setUnhandledBytesLimit(limit);
    std::vector<std::string> lines;
    transport->setEventLog([&lines](const std::string& line) { lines.push_back(line); });
    ManualPeer healthy = offerPeer(*transport, driver);
    ManualPeer stalled = offerPeer(*transport, driver);

    // Far more than loop-back's socket buffers take for a peer that never reads.
    std::size_t mostQueued = 0;
    // 400 blocks of 65536 bytes come to 26214400 bytes. Each block just fits the write threshold,
    // so it leaves in one piece at the flush, where the backlog is checked.
    for (int i = 0; i < 400; ++i) {
        const std::string block(blockSize, static_cast<char>('a' + i % 26));
        transport->write(block.data(), block.size());
        transport->flush();
        mostQueued = std::max(mostQueued, stalled.connection->bytesToSend());
        // Reading every block at once keeps the healthy peer's own backlog from building up
        // towards the limit.
        ASSERT_EQ(healthy.hear(block.size()), block) << "block " << i;
    }

    // The check follows each enqueue, so a peer can exceed the limit by one block at most: 262144
    // + 65536 = 327680 bytes.
    EXPECT_LE(mostQueued, limit + blockSize) << "the stalled peer's backlog stays bounded";
    EXPECT_FALSE(stalled.connection->isValid());
    EXPECT_EQ(stalled.connection->bytesToSend(), 0u) << "what was queued for it is dropped";
    EXPECT_TRUE(healthy.connection->isValid());
    // The closed peer stays in the transport's list for the rest of the loop, so a single line
    // shows that later blocks do not report it again.
    ASSERT_EQ(lines.size(), 1u);
    const std::string start = "Connection from " + stalled.connection->peerAddress() + " closed: ";
    EXPECT_EQ(lines[0].rfind(start, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" bytes of notifications not yet sent (limit 262144)."), std::string::npos) << lines[0];
    EXPECT_TRUE(stalled.client.waitForClose()) << "the listener sees the end of the stream";

    // The driver reports the closed connection, and the transport lets go of it.
    transport->socketDidRead(stalled.connection, driver);
    EXPECT_EQ(stalled.connection.use_count(), 1);
}

} // namespace
} // namespace Distribution
