/*
 * Feeds the round-robin transport from peers controlled by hand and checks whose request is read,
 * when a turn ends and which client hears a reply. A typical case lets peers say single-byte
 * requests, then alternates readRequest, which starts a turn, with reply, which writes and flushes
 * and so ends it. What the clients heard is compared afterwards, so misrouted bytes show up as
 * well as missing ones. The last test runs the transport under a real event driver instead, with
 * two clients sending from threads of their own.
 */
#include "distribution/SocketRoundRobinNetworkTransport.h"

#include "distribution/BufferedSocket.h"
#include "distribution/SocketNetworkTransportEventDriver.h"
#include "distribution/testing/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <list>
#include <memory>
#include <thread>
#include <vector>

namespace Distribution {
namespace {

using namespace Testing;

// Peers handed over by hand, so the test decides when bytes arrive.
class SocketRoundRobinNetworkTransportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        transport->open();
        // A fatal failure here keeps the test body from running on a transport that did not open.
        ASSERT_TRUE(transport->isOpen());
    }

    ManualPeer& addPeer() { return peers.emplace_back(offerPeer(*transport, driver)); }

    // Reads one single-byte request; the read picks the peer to serve.
    char readRequest()
    {
        // Starts at 0, so a read that stores nothing yields a character that no test sends.
        char request = 0;
        EXPECT_EQ(transport->read(&request, 1), 1u);
        return request;
    }

    // The flush is what completes the reply and ends the turn; after the write alone the peer is
    // still being served.
    void reply(const std::string& text)
    {
        transport->write(text.data(), text.size());
        transport->flush();
    }

    // Closes the client's end and then reports the socket as readable, a call the test makes
    // itself in the driver's place, so the loss is noticed at a known moment.
    void lose(ManualPeer& peer)
    {
        peer.hangUp();
        transport->socketDidRead(peer.connection, driver);
    }

    std::shared_ptr<SocketRoundRobinNetworkTransport> transport =
        std::make_shared<SocketRoundRobinNetworkTransport>(0, 2000);
    ManualDriver driver;
    // A list, because tests keep references to earlier peers while adding more; a growing vector
    // would move its elements and leave those references dangling.
    std::list<ManualPeer> peers;
};

TEST_F(SocketRoundRobinNetworkTransportTest, ServesOneRequestAtATimeStartingAfterThePeerLastServed)
{
    ManualPeer& a = addPeer();
    ManualPeer& b = addPeer();
    ManualPeer& c = addPeer();
    a.say("a");
    b.say("b");
    c.say("c");

    ASSERT_EQ(readRequest(), 'a');
    EXPECT_TRUE(transport->isConnected()) << "serving a request";
    EXPECT_FALSE(transport->hasBytesAvailable()) << "no second request while one is served";
    reply("A");
    EXPECT_FALSE(transport->isConnected());
    a.say("x");

    // a has a new request, but the turn has moved on past a.
    std::string order;
    // The search starts after a, so the rounds read b, then c, and wrap round to a's new x.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(transport->hasBytesAvailable());
        const char request = readRequest();
        order += request;
        // The reply is the request in upper case, so the bytes heard at the end show which request
        // they answer.
        reply(std::string(1, static_cast<char>(std::toupper(request))));
    }
    EXPECT_EQ(order, "bcx");
    EXPECT_FALSE(transport->hasBytesAvailable());

    EXPECT_EQ(a.hear(2), "AX") << "each reply goes to the peer that asked";
    EXPECT_EQ(b.hear(1), "B");
    EXPECT_EQ(c.hear(1), "C");
}

TEST_F(SocketRoundRobinNetworkTransportTest, APeerWhoseAnswersBackUpIsPassedOverUntilItReadsThem)
{
    transport->setUnhandledBytesLimit(1000);
    ManualPeer& a = addPeer();
    ManualPeer& b = addPeer();
    a.say("a");
    b.say("b");
    // Far more than the peer's fixed socket buffers take.
    const auto answers = std::make_shared<std::vector<std::byte>>(1 << 20, std::byte{1});
    // Queued on the socket itself and not through the transport, so it needs no turn.
    a.connection->enqueue(answers);
    // Checks the premise: unless more than the limit of 1000 bytes stays unsent, a would not be
    // passed over and the rest would prove nothing.
    ASSERT_GT(a.connection->bytesToSend(), 1000u);

    ASSERT_TRUE(transport->hasBytesAvailable());
    EXPECT_EQ(readRequest(), 'b') << "a waits while its answers are not sent";
    reply("B");
    // The request byte of a is still unread here, but does not count while its backlog exceeds the
    // limit.
    EXPECT_FALSE(transport->hasBytesAvailable());

    // Taking all 1048576 bytes drains the backlog, after which a can be picked for the request it
    // sent at the start.
    EXPECT_EQ(a.hear(answers->size()).size(), answers->size());
    ASSERT_TRUE(transport->hasBytesAvailable());
    EXPECT_EQ(readRequest(), 'a');
}

TEST_F(SocketRoundRobinNetworkTransportTest, LosingTheServedPeerEndsItsTurnAndDropsItsUnfinishedReply)
{
    ManualPeer& a = addPeer();
    ManualPeer& b = addPeer();
    a.say("a");
    b.say("b");

    ASSERT_EQ(readRequest(), 'a');
    // Not flushed, so the reply is still unfinished when a goes away.
    transport->write("half", 4);
    lose(a);
    EXPECT_FALSE(transport->isConnected());

    ASSERT_EQ(readRequest(), 'b');
    reply("B");
    EXPECT_EQ(b.hear(1), "B") << "nothing of the lost peer's reply reaches the next one";
}

TEST_F(SocketRoundRobinNetworkTransportTest, ThePeerNextInTurnLeavingPassesTheTurnToItsSuccessor)
{
    ManualPeer& a = addPeer();
    ManualPeer& b = addPeer();
    ManualPeer& c = addPeer();
    a.say("a");
    ASSERT_EQ(readRequest(), 'a');
    reply("A");

    // The turn stands at b when b leaves, so the stored position has to move on to c and must not
    // keep referring to the removed peer.
    lose(b);
    a.say("y");
    c.say("c");
    EXPECT_EQ(readRequest(), 'c') << "c follows b, whatever a wants";
    reply("C");
    EXPECT_EQ(readRequest(), 'y');
    reply("Y");
}

TEST_F(SocketRoundRobinNetworkTransportTest, FlushWithoutDataEndsTheTurnAndRepliesWhileIdleAreDropped)
{
    ManualPeer& a = addPeer();
    ManualPeer& b = addPeer();
    a.say("a");
    b.say("b");

    ASSERT_EQ(readRequest(), 'a');
    transport->flush();
    ASSERT_EQ(readRequest(), 'b') << "the empty flush ended a's turn";
    reply("B");

    // Nobody is being served, so these bytes have no addressee. Had they been kept for the next
    // turn, a would hear an l below and not Z.
    reply("late");
    a.say("z");
    ASSERT_EQ(readRequest(), 'z');
    reply("Z");
    EXPECT_EQ(a.hear(1), "Z") << "the reply written while idle went nowhere";
    EXPECT_EQ(b.hear(1), "B");
}

TEST_F(SocketRoundRobinNetworkTransportTest, ABlockForAConnectionReachesThatPeerAndEndsOnlyItsOwnTurn)
{
    ManualPeer& a = addPeer();
    ManualPeer& b = addPeer();
    ManualPeer& c = addPeer();
    EXPECT_EQ(transport->connectionBeingRead(), Rpc::NetworkTransport::noConnection) << "nobody is served";
    a.say("a");
    ASSERT_EQ(readRequest(), 'a');
    EXPECT_EQ(transport->connectionBeingRead(), a.connection->connectionNumber());

    // c gets this block during a's turn, before it has asked anything, so it hears 1 first and the
    // C of its own turn later.
    transport->writeBlockFor(c.connection->connectionNumber(), "1", 1);
    // Taken before b is lost, to address a block to a connection that no longer exists.
    const auto departed = b.connection->connectionNumber();
    lose(b);
    transport->writeBlockFor(departed, "late", 4);
    EXPECT_TRUE(transport->isConnected()) << "blocks for other connections leave a's turn on";
    transport->writeBlockFor(a.connection->connectionNumber(), "A", 1);
    EXPECT_FALSE(transport->isConnected()) << "a's own block ended its turn";
    EXPECT_EQ(transport->connectionBeingRead(), Rpc::NetworkTransport::noConnection);

    c.say("c");
    ASSERT_EQ(readRequest(), 'c');
    reply("C");
    EXPECT_EQ(a.hear(1), "A") << "nothing meant for another peer reached a before";
    EXPECT_EQ(c.hear(2), "1C");
}

TEST_F(SocketRoundRobinNetworkTransportTest, DisconnectAllEndsTheTurnAndStartsTheNextSearchAtTheFirstPeer)
{
    ManualPeer& a = addPeer();
    a.say("a");
    ASSERT_EQ(readRequest(), 'a');
    // Gives up the test's own hold on the connection first, so that it cannot keep the connection
    // alive once the transport lets go.
    a.connection.reset();
    transport->disconnectAll();
    EXPECT_FALSE(transport->isConnected());
    EXPECT_TRUE(a.client.waitForClose());

    ManualPeer& d = addPeer();
    ManualPeer& e = addPeer();
    // e speaks before d, yet d is read first: the search follows the order of joining, not the
    // order in which bytes arrive.
    e.say("e");
    d.say("d");
    EXPECT_EQ(readRequest(), 'd');
}

TEST(SocketRoundRobinNetworkTransportOverDriver, TwoMastersAreAnsweredOneAfterTheOtherOnTheirOwnConnections)
{
    auto driver = std::make_shared<SocketNetworkTransportEventDriver>();
    // Port 0 lets the system choose a free port, which the clients learn from localPort.
    auto transport = std::make_shared<SocketRoundRobinNetworkTransport>(0, 2000);
    auto handler = std::make_shared<RecordingHandler>();
    handler->replyRule = [](const std::string& request) { return "re:" + request; };
    driver->attach(transport, handler);
    ASSERT_TRUE(transport->isOpen());

    LoopbackClient first(transport->localPort());
    LoopbackClient second(transport->localPort());
    // The two requests race, so the checks below accept either order of service.
    std::thread sendingFirst([&] { first.sendFrame("one"); });
    std::thread sendingSecond([&] { second.sendFrame("two"); });
    sendingFirst.join();
    sendingSecond.join();

    EXPECT_EQ(first.receiveFrame(), "re:one");
    EXPECT_EQ(second.receiveFrame(), "re:two");

    // A client can hold its reply before the handler has recorded the sending, so the test waits
    // for all four events: a receive and a send for both requests.
    ASSERT_TRUE(waitUntil([&] { return handler->events().size() == 4; }));
    const auto events = handler->events();
    for (std::size_t i = 0; i < events.size(); i += 2) {
        // Drops the five characters of the prefix: recv:one gives one, and the entry after it must
        // then be send:re:one.
        const std::string request = events[i].substr(5);
        EXPECT_EQ(events[i], "recv:" + request);
        EXPECT_EQ(events[i + 1], "send:re:" + request) << "a reply before the next request is read";
    }
    driver->detach(transport);
}

} // namespace
} // namespace Distribution
