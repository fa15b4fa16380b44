#include "distribution/XmlDiscoveryClient.h"

#include "distribution/DiscoverableServer.h"
#include "distribution/XmlDiscoverableServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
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

std::uint16_t freeUdpPort()
{
    asio::io_context context;
    udp::socket probe(context, udp::endpoint(asio::ip::address_v4::any(), 0));
    return probe.local_endpoint().port();
}

// Broadcasts of these tests stay on the loopback interface.
Ipv4InterfaceProvider loopbackInterfaces(std::vector<Ipv4Interface> interfaces)
{
    return [interfaces] { return std::optional<std::vector<Ipv4Interface>>(interfaces); };
}

// Answers every request with "ack", echoing the request's name as attribute "to".
class AckingResponder : public XmlDiscoverableServer
{
public:
    ~AckingResponder() override { stop(); }

    DiscoveryMessage handleDiscoveryRequest(const std::string& name, const Attributes& attributes,
                                            const std::string&) override
    {
        const std::lock_guard lock(mutex);
        requests.push_back(attributes);
        return {{{"to", name}}, "ack"};
    }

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
    ~RawResponder() override { stop(); }
    std::string handleRequest(const std::string&, const std::string&) override { return answer; }

private:
    std::string answer;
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
    EXPECT_GE(elapsed, milliseconds(250));
    EXPECT_LT(elapsed, milliseconds(300 + generousTimeoutMs));
}

TEST(XmlDiscoveryClient, HostWithoutIpv4AddressEndsAtOnceWithEmptyReply)
{
    // Numeric hosts only, so no name lookup leaves the machine. 0.0.0.0 must
    // not be used as a destination: Linux would deliver it to this host.
    for (const std::string host : {"::1", "0.0.0.0"}) {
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
    const std::vector<Case> cases = {
        {"element", "<ok a=\"1\" />", {"ok", {{"a", "1"}}, "127.0.0.1"}},
        {"an answer that does not parse still names its sender", "garbage", {"", {}, "127.0.0.1"}},
        {"an answer longer than 2000 bytes is no answer", "<ok a=\"" + std::string(2000, 'x') + "\" />", {}},
    };
    for (const auto& c : cases) {
        RawResponder responder(c.answer);
        const std::uint16_t port = freeUdpPort();
        responder.start(port);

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
    const XmlDiscoveryClient client(loopbackInterfaces({{0x7F000001u, 0xFFFFFFFFu}, {0x7F000001u, 0xFF000000u}}));

    const auto start = Clock::now();
    const DiscoveryReply reply = client.broadcast(port, "announce", {{"type", "node"}}, generousTimeoutMs);

    EXPECT_EQ(reply.name, "ack");
    EXPECT_EQ(reply.senderAddress, "127.0.0.1");
    EXPECT_LT(elapsedSince(start), milliseconds(generousTimeoutMs / 2)) << "returns at the first answer";

    const auto waitEnd = Clock::now() + std::chrono::seconds(5);
    while (responder.seenRequests().size() < 2 && Clock::now() < waitEnd)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(responder.seenRequests().size(), 2u);
}

} // namespace
