/*
 * Checks that the transport serves one peer, reports its departure once and lets nothing meant for
 * it reach a successor. The fixture tests and the handshake test run a real
 * SocketNetworkTransportEventDriver, whose thread does the reading and calls the handler, so they
 * wait for results. The others use a ManualDriver and call socketDidRead themselves, which puts
 * each step in a fixed order.
 */
#include "distribution/SocketBindOneNetworkTransport.h"

#include "distribution/BufferedSocket.h"
#include "distribution/SocketNetworkTransportEventDriver.h"
#include "distribution/testing/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Distribution {
namespace {

using namespace Testing;

class SocketBindOneNetworkTransportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Set before attach, because the driver's thread may call the handler from then on.
        handler->replyRule = [](const std::string& request) { return "re:" + request; };
        // Opens the transport too, but returns silently when that fails, hence the check that
        // follows.
        driver->attach(transport, handler);
        ASSERT_TRUE(transport->isOpen());
        port = transport->localPort();
    }
    void TearDown() override { driver->detach(transport); }

    // The driver must be owned by a shared_ptr, since attach calls shared_from_this. It keeps only
    // weak pointers to the transport and the handler, so these members keep both alive.
    std::shared_ptr<SocketNetworkTransportEventDriver> driver = std::make_shared<SocketNetworkTransportEventDriver>();
    std::shared_ptr<SocketBindOneNetworkTransport> transport = std::make_shared<SocketBindOneNetworkTransport>(0, 2000);
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::uint16_t port = 0;
};

TEST_F(SocketBindOneNetworkTransportTest, KeepsTheFirstMasterClosesASecondAndReportsTheFirstLeavingOnce)
{
    LoopbackClient master(port);
    master.sendFrame("hello");
    // The answer proves that the master has been accepted, so the next connection is certainly the
    // second.
    EXPECT_EQ(master.receiveFrame(), "re:hello");

    LoopbackClient intruder(port);
    EXPECT_TRUE(intruder.waitForClose()) << "a second connection is closed at once";
    master.sendFrame("again");
    EXPECT_EQ(master.receiveFrame(), "re:again") << "the first master is still served";
    EXPECT_EQ(handler->closedCalls(), 0);

    master.close();
    // The driver's thread notices the closed connection and reports it in a later processEvents,
    // so the count can lag behind close().
    ASSERT_TRUE(waitUntil([&] { return handler->closedCalls() == 1; }));
    EXPECT_FALSE(transport->isConnected());

    LoopbackClient successor(port);
    successor.sendFrame("next");
    EXPECT_EQ(successor.receiveFrame(), "re:next") << "the place is free for the next master";
    // Answering the successor took further driver cycles, in which a repeated report would have
    // had time to show.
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
    // These 16777216 bytes exceed the 65536-byte send threshold, so write hands them over at once,
    // and the flush only marks the end.
    transport->write(block.data(), block.size());
    transport->flush();
    // Sending on a reset connection raises SIGPIPE unless that is suppressed, and the signal would
    // end the whole test process.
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
    // The transport did not keep the refused connection, so the test holds the last reference and
    // dropping it closes the socket.
    second.connection.reset();
    EXPECT_TRUE(second.client.waitForClose()) << "nobody keeps the second connection";

    EXPECT_FALSE(transport->hasBytesAvailable());
    first.say("abc");
    EXPECT_TRUE(transport->hasBytesAvailable());
    char buffer[8];
    // Asks for 8 bytes but gets the 3 that are there: read returns what has arrived and does not
    // wait to fill the buffer.
    ASSERT_EQ(transport->read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST(SocketBindOneNetworkTransport, AnswersNotSentToADepartedPeerAreDroppedWithIt)
{
    auto transport = std::make_shared<SocketBindOneNetworkTransport>(0, 2000);
    transport->open();
    ManualDriver driver;
    ManualPeer first = offerPeer(*transport, driver);
    first.say("q");
    char request = 0;
    ASSERT_EQ(transport->read(&request, 1), 1u);
    // Four bytes are far below the send threshold and no flush follows, so they are still in the
    // write buffer when the peer leaves.
    transport->write("late", 4);
    first.hangUp();
    // Takes the place of the driver's report that the connection has closed; it is this call that
    // removes the peer.
    transport->socketDidRead(first.connection, driver);
    EXPECT_FALSE(transport->isConnected());

    ManualPeer next = offerPeer(*transport, driver);
    transport->write("N", 1);
    transport->flush();
    // Had the old answer survived, it would come first and the byte heard would be "l".
    EXPECT_EQ(next.hear(1), "N") << "nothing of the departed peer's answer reaches the next one";
}

TEST(SocketBindOneNetworkTransport, ABlockForAConnectionReachesThatPeerOrNobody)
{
    auto transport = std::make_shared<SocketBindOneNetworkTransport>(0, 2000);
    transport->open();
    EXPECT_EQ(transport->connectionBeingRead(), Rpc::NetworkTransport::noConnection);
    ManualDriver driver;
    ManualPeer first = offerPeer(*transport, driver);
    const auto firstConnection = transport->connectionBeingRead();
    transport->writeBlockFor(firstConnection, "a", 1);
    EXPECT_EQ(first.hear(1), "a");
    first.hangUp();
    transport->socketDidRead(first.connection, driver);

    ManualPeer next = offerPeer(*transport, driver);
    const auto nextConnection = transport->connectionBeingRead();
    // A reused number would let a late block for the old peer reach the new one.
    EXPECT_NE(nextConnection, firstConnection);
    // Sent ahead of the other two on purpose: if it were delivered, the two bytes heard would be
    // "la" instead of "N*".
    transport->writeBlockFor(firstConnection, "late", 4);
    transport->writeBlockFor(nextConnection, "N", 1);
    transport->writeBlockFor(Rpc::NetworkTransport::anyConnection, "*", 1);
    EXPECT_EQ(next.hear(2), "N*") << "the block for the peer that left goes nowhere";
}

TEST(SocketBindOneNetworkTransport, HoldsBackItsPeersBytesWhileTheAnswersBackUp)
{
    auto transport = std::make_shared<SocketBindOneNetworkTransport>(0, 2000);
    transport->setUnhandledBytesLimit(1000);
    std::vector<std::string> events;
    transport->setEventLog([&events](const std::string& line) { events.push_back(line); });
    transport->open();
    ManualDriver driver;
    ManualPeer peer = offerPeer(*transport, driver);
    peer.say("request");
    ASSERT_TRUE(transport->hasBytesAvailable());

    // Far more than the peer's fixed socket buffers take while the client
    // does not read.
    const auto answers = std::make_shared<std::vector<std::byte>>(1 << 20, std::byte{1});
    peer.connection->enqueue(answers);
    // Makes sure that the kernel has not taken so much of the 1048576 bytes that the queue fell to
    // the limit.
    ASSERT_GT(peer.connection->bytesToSend(), 1000u);
    EXPECT_FALSE(transport->hasBytesAvailable()) << "the peer waits until its answers are sent";
    // Asked a second time so that the log count below shows that a repeated query adds no line.
    EXPECT_FALSE(transport->hasBytesAvailable());
    ASSERT_EQ(events.size(), 1u) << "the pause is logged once";
    EXPECT_EQ(events[0].rfind("Connection from 127.0.0.1:", 0), 0u) << events[0];
    EXPECT_NE(events[0].find(" bytes of answers not yet sent (limit 1000); reading paused."), std::string::npos);

    EXPECT_EQ(peer.hear(answers->size()).size(), answers->size());
    EXPECT_EQ(peer.connection->bytesToSend(), 0u);
    // The request was never read, so its bytes are still waiting once the pause ends.
    EXPECT_TRUE(transport->hasBytesAvailable()) << "sent answers let the peer's bytes through again";
}

TEST(SocketBindOneNetworkTransport, ClosesAPeerThatMakesNoHandshakeInTimeAndKeepsOneThatDid)
{
    using namespace std::chrono_literals;
    auto driver = std::make_shared<SocketNetworkTransportEventDriver>();
    auto transport = std::make_shared<SocketBindOneNetworkTransport>(0, 2000);
    transport->setHandshakeTimeLimit(300ms);
    // The log function runs on the driver's thread while the test reads the list, so both sides
    // lock.
    std::mutex eventsMutex;
    std::vector<std::string> events;
    transport->setEventLog([&](const std::string& line) {
        std::lock_guard lock(eventsMutex);
        events.push_back(line);
    });
    auto handler = std::make_shared<RecordingHandler>();
    // Runs on the driver's thread while the request is read, as the executor's mark does.
    handler->replyRule = [&transport](const std::string& request) {
        if (request == "handshake")
            transport->peerDidHandshake();
        return "re:" + request;
    };
    driver->attach(transport, handler);
    const std::uint16_t port = transport->localPort();

    {
        LoopbackClient master(port);
        master.sendFrame("handshake");
        ASSERT_EQ(master.receiveFrame(), "re:handshake");
        // Twice the limit of 300 ms: without the recorded handshake the master would have been
        // closed by now.
        std::this_thread::sleep_for(600ms);
        master.sendFrame("still here");
        EXPECT_EQ(master.receiveFrame(), "re:still here") << "a peer that made its handshake stays";
    }
    // The master closed at the end of its scope. Until the transport has noticed, the idle client
    // would count as a second connection and be closed at once, failing the 250 ms check.
    ASSERT_TRUE(waitUntil([&] { return handler->closedCalls() == 1; }));

    LoopbackClient idle(port);
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_TRUE(idle.waitForClose());
    // The clock here starts only after the connection is made, perhaps later than the transport's
    // own, so 50 ms of slack is allowed.
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 250ms);
    ASSERT_TRUE(waitUntil([&] { return handler->closedCalls() == 2; })) << "the handler hears of it like of any departure";
    {
        std::lock_guard lock(eventsMutex);
        // One line only: the first master's ordinary departure is not logged.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].rfind("Connection from 127.0.0.1:", 0), 0u) << events[0];
        EXPECT_NE(events[0].find(" closed: no handshake within 300 ms."), std::string::npos) << events[0];
    }

    LoopbackClient successor(port);
    successor.sendFrame("next");
    EXPECT_EQ(successor.receiveFrame(), "re:next") << "the port is free again";
    // The event log refers to locals that are destroyed before the transport and the driver, so
    // the transport is detached and closed while they still exist.
    driver->detach(transport);
}

} // namespace
} // namespace Distribution
