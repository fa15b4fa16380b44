/*
 * Runs the client against responders on loopback sockets and checks which answers it accepts, how
 * long it waits and what it returns when none comes. AckingResponder and RawResponder answer
 * through the server classes, while ScriptedPeer is a plain socket with its own thread that can
 * also answer from a wrong port or address. Calls that must end early get a long timeout and are
 * expected back well before it; calls that may have to run out get 300 or 500 ms.
 */
#include "distribution/XmlDiscoveryClient.h"

#include "distribution/DiscoverableServer.h"
#include "distribution/XmlDiscoverableServer.h"
#include "distribution/testing/TestPorts.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Attributes = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far above any wait these tests expect, so a pass never depends on timing.
constexpr std::int64_t generousTimeoutMs = 10000;

using Distribution::Testing::freeUdpPort;

// Broadcasts of these tests stay on the loopback interface.
Ipv4InterfaceProvider loopbackInterfaces(std::vector<Ipv4Interface> interfaces)
{
    return [interfaces] { return std::optional<std::vector<Ipv4Interface>>(interfaces); };
}

// Answers every request with "ack", echoing the request's name as attribute "to".
class AckingResponder : public XmlDiscoverableServer
{
public:
    // Stops the responder thread while the mutex and the list it uses still exist.
    ~AckingResponder() override { stop(); }

    DiscoveryMessage handleDiscoveryRequest(const std::string& name, const Attributes& attributes,
                                            const std::string&) override
    {
        // This runs on the responder thread while the test thread may be reading the list through
        // seenRequests.
        const std::lock_guard lock(mutex);
        requests.push_back(attributes);
        return {{{"to", name}}, "ack"};
    }

    // Returns a copy, so the caller can compare it after the lock is released.
    std::vector<Attributes> seenRequests()
    {
        const std::lock_guard lock(mutex);
        return requests;
    }

private:
    std::mutex mutex;
    std::vector<Attributes> requests;
};

// Answers with fixed bytes, whatever was asked.
class RawResponder : public DiscoverableServer
{
public:
    explicit RawResponder(std::string answer) : answer(std::move(answer)) {}
    // The responder thread reads answer, so it has to end before that field is destroyed.
    ~RawResponder() override { stop(); }
    std::string handleRequest(const std::string&, const std::string&) override { return answer; }

private:
    std::string answer;
};

// Takes one request on 127.0.0.1 and sends its scripted answers back to the
// sender, each from the socket its source names.
class ScriptedPeer
{
public:
    // listeningSocket is the address and port that were asked; the other values differ from it in
    // port, in address or in both.
    enum class Source { listeningSocket, otherPort, otherAddressSamePort, otherAddressOtherPort };
    struct Reply
    {
        Source source;
        std::string text;
    };

    explicit ScriptedPeer(std::vector<Reply> replies)
        : listening(context, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)), replies(std::move(replies))
    {
        // this-> is needed, because the parameter of the same name has already been moved from.
        for (const Reply& reply : this->replies)
            senders.push_back(makeSender(reply.source));
        // Started last: senders and bindFailed are final by now, so the thread and ready can read
        // them without the mutex.
        thread = std::thread([this] { serve(); });
    }

    ~ScriptedPeer()
    {
        // Ends a receive that is still waiting.
        udp::socket waker(context, udp::v4());
        waker.send_to(asio::buffer(std::string("stop")), listening.local_endpoint());
        // Without the datagram sent above, this join would wait forever for a peer that nobody
        // asked. If the request was already served, that datagram simply stays unread.
        thread.join();
    }

    std::uint16_t port() const { return listening.local_endpoint().port(); }

    // False when a source (127.0.0.2) cannot be bound here.
    bool ready() const { return !bindFailed; }

    // Where the request came from; empty until it has arrived.
    std::optional<udp::endpoint> requester()
    {
        const std::lock_guard lock(mutex);
        return from;
    }

    // Returns false if the script has not finished within ten seconds. The flag is tested under
    // the lock before waiting, so a script that finished before this call is noticed too.
    bool waitUntilAnswered()
    {
        std::unique_lock lock(mutex);
        return answeredCondition.wait_for(lock, std::chrono::seconds(10), [this] { return answered; });
    }

private:
    // Null for the listening socket itself, and when the source cannot be bound.
    std::unique_ptr<udp::socket> makeSender(Source source)
    {
        const auto local = asio::ip::make_address_v4("127.0.0.1");
        const auto other = asio::ip::make_address_v4("127.0.0.2");
        if (source == Source::listeningSocket)
            return nullptr;
        const udp::endpoint where = source == Source::otherPort              ? udp::endpoint(local, 0)
                                    : source == Source::otherAddressSamePort ? udp::endpoint(other, port())
                                                                             : udp::endpoint(other, 0);
        auto sender = std::make_unique<udp::socket>(context, udp::v4());
        boost::system::error_code error;
        sender->bind(where, error);
        if (error) {
            bindFailed = true;
            return nullptr;
        }
        return sender;
    }

    void serve()
    {
        std::array<char, 2000> buffer{};
        udp::endpoint sender;
        boost::system::error_code error;
        // Receives a single datagram, so one peer answers one request and stays silent afterwards.
        listening.receive_from(asio::buffer(buffer), sender, 0, error);
        if (error)
            return;
        {
            // Stored before the first answer goes out, so requester has a value by the time a
            // client has its answer.
            const std::lock_guard lock(mutex);
            from = sender;
        }
        // senders has the same indexes as replies and holds null for the listening socket. A
        // failed bind leaves null as well, so in that case nothing is sent and no null is
        // dereferenced.
        for (std::size_t i = 0; i < replies.size() && !bindFailed; ++i) {
            udp::socket& socket = replies[i].source == Source::listeningSocket ? listening : *senders[i];
            socket.send_to(asio::buffer(replies[i].text), sender, 0, error);
            // Apart, so that the client sees them in this order.
            std::this_thread::sleep_for(milliseconds(20));
        }
        {
            const std::lock_guard lock(mutex);
            answered = true;
        }
        answeredCondition.notify_all();
    }

    // Declared before the sockets that are built on it, so it is constructed first and destroyed
    // after them.
    asio::io_context context;
    udp::socket listening;
    std::vector<Reply> replies;
    std::vector<std::unique_ptr<udp::socket>> senders;
    bool bindFailed = false;
    std::mutex mutex;
    std::optional<udp::endpoint> from;
    bool answered = false;
    std::condition_variable answeredCondition;
    std::thread thread;
};

milliseconds elapsedSince(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST(XmlDiscoveryClient, QueryIsAnsweredByResponderOnLoopback)
{
    AckingResponder responder;
    const std::uint16_t port = freeUdpPort();
    responder.start(port);
    // Markup characters, both kinds of quotes and text outside ASCII have to survive encoding and
    // decoding unchanged; the last character takes four bytes in UTF-8.
    const Attributes attributes = {{"type", "node"}, {"quoted", "a&b \"c\" d> 'e'"}, {"text", "Grüße 𝄞"}};

    const auto start = Clock::now();
    const DiscoveryReply reply = XmlDiscoveryClient().query("127.0.0.1", port, "announce", attributes, generousTimeoutMs);

    EXPECT_EQ(reply.name, "ack");
    EXPECT_EQ(reply.attributes, (Attributes{{"to", "announce"}}));
    EXPECT_EQ(reply.senderAddress, "127.0.0.1");
    EXPECT_EQ(responder.seenRequests(), std::vector<Attributes>{attributes});
    EXPECT_LT(elapsedSince(start), milliseconds(generousTimeoutMs / 2)) << "returns at the first answer";
}

TEST(XmlDiscoveryClient, ReturnsEmptyReplyAfterTheTimeoutWhenNobodyAnswers)
{
    const std::uint16_t port = freeUdpPort();
    const auto start = Clock::now();
    const DiscoveryReply reply = XmlDiscoveryClient().query("127.0.0.1", port, "announce", {}, 300);
    const milliseconds elapsed = elapsedSince(start);

    EXPECT_EQ(reply.name, "");
    EXPECT_TRUE(reply.attributes.empty());
    EXPECT_EQ(reply.senderAddress, "");
    // The lower bound leaves 50 ms for a wait that ends slightly early; the upper bound of 10300
    // ms is there to catch a hang, not to measure precision.
    EXPECT_GE(elapsed, milliseconds(250));
    EXPECT_LT(elapsed, milliseconds(300 + generousTimeoutMs));
}

TEST(XmlDiscoveryClient, HostWithoutIpv4AddressEndsAtOnceWithEmptyReply)
{
    // Numeric hosts only, so no name lookup leaves the machine. 0.0.0.0 must
    // not be used as a destination: Linux would deliver it to this host.
    for (const std::string host : {"::1", "0.0.0.0"}) {
        // Listens although no request is expected, so that one sent in spite of the unusable host
        // would be seen.
        AckingResponder responder;
        const std::uint16_t port = freeUdpPort();
        responder.start(port);

        const auto start = Clock::now();
        const DiscoveryReply reply = XmlDiscoveryClient().query(host, port, "announce", {}, generousTimeoutMs);

        EXPECT_EQ(reply.name, "") << host;
        EXPECT_EQ(reply.senderAddress, "") << host;
        EXPECT_LT(elapsedSince(start), milliseconds(generousTimeoutMs / 2)) << host;
        EXPECT_TRUE(responder.seenRequests().empty()) << host;
    }
}

TEST(XmlDiscoveryClient, DecodesOnlyAnswersThatFitTheBuffer)
{
    struct Case
    {
        std::string why;
        std::string answer;
        DiscoveryReply expected;
    };
    // The last answer is 7 + 2000 + 4 = 2011 bytes long, just over the limit named in its
    // description.
    const std::vector<Case> cases = {
        {"element", "<ok a=\"1\" />", {"ok", {{"a", "1"}}, "127.0.0.1"}},
        {"an answer that does not parse still names its sender", "garbage", {"", {}, "127.0.0.1"}},
        {"an answer longer than 2000 bytes is no answer", "<ok a=\"" + std::string(2000, 'x') + "\" />", {}},
    };
    for (const auto& c : cases) {
        RawResponder responder(c.answer);
        const std::uint16_t port = freeUdpPort();
        responder.start(port);

        // Kept short, because the call may wait until its time is up when the answer is too long.
        const DiscoveryReply reply = XmlDiscoveryClient().query("127.0.0.1", port, "q", {}, 500);

        EXPECT_EQ(reply.name, c.expected.name) << c.why;
        EXPECT_EQ(reply.attributes, c.expected.attributes) << c.why;
        EXPECT_EQ(reply.senderAddress, c.expected.senderAddress) << c.why;
    }
}

TEST(XmlDiscoveryClient, BroadcastSendsToEveryInterfaceAndReturnsTheFirstAnswer)
{
    AckingResponder responder;
    const std::uint16_t port = freeUdpPort();
    responder.start(port);
    // Targets 127.0.0.1 itself and the loopback network's broadcast 127.255.255.255.
    XmlDiscoveryClient client(loopbackInterfaces({{0x7F000001u, 0xFFFFFFFFu}, {0x7F000001u, 0xFF000000u}}));

    const auto start = Clock::now();
    const DiscoveryReply reply = client.broadcast(port, "announce", {{"type", "node"}}, generousTimeoutMs);

    EXPECT_EQ(reply.name, "ack");
    EXPECT_EQ(reply.senderAddress, "127.0.0.1");
    EXPECT_LT(elapsedSince(start), milliseconds(generousTimeoutMs / 2)) << "returns at the first answer";

    // The call returns at the first answer, so the datagram for the other interface may still be
    // on its way. It gets up to five seconds to arrive and make the count two.
    const auto waitEnd = Clock::now() + std::chrono::seconds(5);
    while (responder.seenRequests().size() < 2 && Clock::now() < waitEnd)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(responder.seenRequests().size(), 2u);
}

TEST(XmlDiscoveryClient, TakesTheAnswerOnlyFromWhereItAsked)
{
    using Source = ScriptedPeer::Source;
    struct Case
    {
        const char* why;
        bool broadcast;
        std::vector<ScriptedPeer::Reply> replies;
        // 300 ms where no valid answer comes and the wait has to run out; the long timeout where
        // the call ends as soon as the right answer arrives.
        std::int64_t timeoutMs;
        DiscoveryReply expected;
    };
    const std::vector<Case> cases = {
        {"query: another port of the asked host is ignored", false, {{Source::otherPort, "<wrong />"}}, 300, {}},
        {"query: another address is ignored", false, {{Source::otherAddressSamePort, "<wrong />"}}, 300, {}},
        {"query: waits on past stray answers for the asked peer's",
         false,
         {{Source::otherPort, "<wrong />"},
          {Source::otherAddressSamePort, "<wrong />"},
          {Source::listeningSocket, "<right />"}},
         generousTimeoutMs,
         {"right", {}, "127.0.0.1"}},
        {"broadcast: any address may answer from the asked port",
         true,
         {{Source::otherAddressSamePort, "<right />"}},
         generousTimeoutMs,
         {"right", {}, "127.0.0.2"}},
        {"broadcast: another port is ignored, whatever the address",
         true,
         {{Source::otherPort, "<wrong />"},
          {Source::otherAddressOtherPort, "<wrong />"},
          {Source::listeningSocket, "<right />"}},
         generousTimeoutMs,
         {"right", {}, "127.0.0.1"}},
        {"broadcast: only another port answers", true, {{Source::otherPort, "<wrong />"}}, 300, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new peer for each case, since it serves one request and then its thread ends.
        ScriptedPeer peer(c.replies);
        if (!peer.ready()) {
            std::cout << "skipped, 127.0.0.2 cannot be bound here: " << c.why << "\n";
            continue;
        }
        // The broadcast address of 127.0.0.1/32 is the peer's own address.
        XmlDiscoveryClient client(loopbackInterfaces({{0x7F000001u, 0xFFFFFFFFu}}));

        const DiscoveryReply reply = c.broadcast ? client.broadcast(peer.port(), "q", {}, c.timeoutMs)
                                                 : client.query("127.0.0.1", peer.port(), "q", {}, c.timeoutMs);

        EXPECT_EQ(reply.name, c.expected.name);
        EXPECT_EQ(reply.senderAddress, c.expected.senderAddress);
    }
}

TEST(XmlDiscoveryClient, KeepsItsSocketAndDropsAnswersThatCameTooLate)
{
    XmlDiscoveryClient client;
    ScriptedPeer first({{ScriptedPeer::Source::listeningSocket, "<early />"},
                        {ScriptedPeer::Source::listeningSocket, "<late />"}});
    EXPECT_EQ(client.query("127.0.0.1", first.port(), "q", {}, generousTimeoutMs).name, "early");
    // Waits until the second answer has been sent too. Otherwise it could arrive during the next
    // query, and the test would not show that answers left over from an earlier call are dropped.
    ASSERT_TRUE(first.waitUntilAnswered());

    // The first peer answers no more; its second answer belongs to the first call.
    EXPECT_EQ(client.query("127.0.0.1", first.port(), "q", {}, 300).name, "");

    ScriptedPeer second({{ScriptedPeer::Source::listeningSocket, "<next />"}});
    EXPECT_EQ(client.query("127.0.0.1", second.port(), "q", {}, generousTimeoutMs).name, "next");
    ASSERT_TRUE(first.requester() && second.requester());
    // Both peers saw the same source port, although the two calls went to different destinations.
    EXPECT_EQ(first.requester()->port(), second.requester()->port()) << "one socket for every call";
}

TEST(XmlDiscoveryClient, InterruptEndsTheWaitAndEveryCallUntilResumed)
{
    XmlDiscoveryClient client;
    // No responder is started on this port, so the interrupt has to be what ends the query before
    // its ten seconds are over.
    const std::uint16_t silentPort = freeUdpPort();
    auto waiting = std::async(std::launch::async, [&] {
        const auto start = Clock::now();
        const DiscoveryReply reply = client.query("127.0.0.1", silentPort, "q", {}, generousTimeoutMs);
        return std::make_pair(reply.name, elapsedSince(start));
    });
    // Gives the query time to reach its wait. Should the interrupt come first all the same, the
    // query still ends early, because an interrupt lasts until resume.
    std::this_thread::sleep_for(milliseconds(100));
    client.interrupt();
    const auto [name, elapsed] = waiting.get();
    EXPECT_EQ(name, "");
    EXPECT_LT(elapsed, milliseconds(generousTimeoutMs / 2));

    // This responder would answer, so the empty name below comes from the client's refusal to send
    // and not from silence at the other end.
    AckingResponder responder;
    const std::uint16_t port = freeUdpPort();
    responder.start(port);
    const auto start = Clock::now();
    EXPECT_EQ(client.query("127.0.0.1", port, "q", {}, generousTimeoutMs).name, "");
    EXPECT_LT(elapsedSince(start), milliseconds(generousTimeoutMs / 2));
    EXPECT_TRUE(responder.seenRequests().empty()) << "an interrupted client sends nothing";

    // The same client and the same responder now succeed, which shows that the interrupt alone
    // held back the call before.
    client.resume();
    EXPECT_EQ(client.query("127.0.0.1", port, "q", {}, generousTimeoutMs).name, "ack");
}

} // namespace
