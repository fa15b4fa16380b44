/*
 * Runs a real responder on a UDP port and queries it from a loop-back peer. The scripted server
 * answers by request text and records what it saw, which lets the tests tell an ignored datagram
 * from one handled without a reply. Where a datagram must have no effect, a second one follows it,
 * and the first answer to arrive has to belong to that second one.
 */
#include "distribution/DiscoverableServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// A port that was free a moment ago: the responder's API binds a given port only.
std::uint16_t unusedUdpPort()
{
    asio::io_context context;
    // Port 0 lets the system choose; the probe's socket closes on return, which frees the port for
    // the server.
    udp::socket probe(context, udp::endpoint(asio::ip::address_v4::any(), 0));
    return probe.local_endpoint().port();
}

class ScriptedServer : public DiscoverableServer
{
public:
    // Ends the responder thread while the members below and this handleRequest still exist; the
    // base destructor would stop it only after they are gone.
    ~ScriptedServer() override { stop(); }

    std::string handleRequest(const std::string& request, const std::string& senderAddress) override
    {
        // Requests are recorded on the responder thread while the test reads them on its own.
        const std::lock_guard lock(mutex);
        requests.push_back(request);
        senders.push_back(senderAddress);
        if (request == "silent")
            return {};
        if (request == "huge")
            return std::string(70000, 'x'); // larger than any UDP datagram: the send fails
        return "echo:" + request;
    }

    std::vector<std::string> seenRequests()
    {
        const std::lock_guard lock(mutex);
        return requests;
    }

    std::vector<std::string> seenSenders()
    {
        const std::lock_guard lock(mutex);
        return senders;
    }

private:
    std::mutex mutex;
    std::vector<std::string> requests;
    std::vector<std::string> senders;
};

// A loopback peer with a bounded receive.
class Peer
{
public:
    Peer() : socket(context, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

    void send(const std::string& text, std::uint16_t port)
    {
        socket.send_to(asio::buffer(text), udp::endpoint(asio::ip::address_v4::loopback(), port));
    }

    std::optional<std::string> receive(std::chrono::milliseconds within = std::chrono::seconds(10))
    {
        // Bounds the wait: receive_from alone would block for as long as no datagram comes.
        pollfd descriptor{socket.native_handle(), POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(within.count())) != 1)
            return std::nullopt;
        std::vector<char> buffer(65536);
        udp::endpoint sender;
        const std::size_t length = socket.receive_from(asio::buffer(buffer), sender);
        return std::string(buffer.data(), length);
    }

private:
    asio::io_context context;
    udp::socket socket;
};

TEST(DiscoverableServer, AnswersTheSenderAndSendsNothingForAnEmptyReply)
{
    ScriptedServer server;
    const std::uint16_t port = unusedUdpPort();
    server.start(port);
    Peer peer;

    peer.send("silent", port);
    peer.send("ping", port);

    // Requests are handled in order, so an answer to "silent" would arrive first.
    EXPECT_EQ(peer.receive(), std::optional<std::string>("echo:ping"));
    // Each sender is recorded before its reply goes out, so once the echo has arrived both entries
    // are present.
    EXPECT_EQ(server.seenSenders(), (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
}

TEST(DiscoverableServer, IgnoresDatagramLongerThanTheBufferAndAnswersTheNext)
{
    ScriptedServer server;
    const std::uint16_t port = unusedUdpPort();
    server.start(port);
    Peer peer;
    const std::string fits(2000, 'b');

    // One byte more than the receive buffer's 2000: its full length is reported as 2001, so it is
    // dropped before handleRequest, while exactly 2000 bytes still fit.
    peer.send(std::string(2001, 'a'), port);
    peer.send(fits, port);

    EXPECT_EQ(peer.receive(), std::optional<std::string>("echo:" + fits));
    EXPECT_EQ(server.seenRequests(), std::vector<std::string>{fits});
}

TEST(DiscoverableServer, KeepsListeningAfterAnAnswerCannotBeSent)
{
    ScriptedServer server;
    const std::uint16_t port = unusedUdpPort();
    server.start(port);
    Peer peer;

    peer.send("huge", port);
    peer.send("ping", port);

    // The failed send is ignored and the next receive is started all the same, so this answer is
    // the first to arrive.
    EXPECT_EQ(peer.receive(), std::optional<std::string>("echo:ping"));
}

TEST(DiscoverableServer, StopsHarmlesslyAndStartsAgainAfterStopOrFailedStart)
{
    ScriptedServer server;
    server.stop();

    // A port held without SO_REUSEADDR cannot be bound: the start fails and
    // tells the port and the cause.
    asio::io_context context;
    udp::socket holder(context, udp::endpoint(asio::ip::address_v4::any(), 0));
    server.start(holder.local_endpoint().port());
    EXPECT_NE(server.startFailure().find("UDP port " + std::to_string(holder.local_endpoint().port()) + ": "),
              std::string::npos)
        << server.startFailure();
    EXPECT_NE(server.startFailure().find("in use"), std::string::npos) << server.startFailure();

    // The holder keeps its port until the test ends, so a different one is found here.
    const std::uint16_t port = unusedUdpPort();
    server.start(port);
    // A new start clears the text that the failed one left.
    EXPECT_EQ(server.startFailure(), "");
    server.stop();
    // The second stop finds no context, thread or socket and has nothing to do.
    server.stop();
    server.start(port);

    Peer peer;
    peer.send("again", port);
    EXPECT_EQ(peer.receive(), std::optional<std::string>("echo:again"));
}

} // namespace
