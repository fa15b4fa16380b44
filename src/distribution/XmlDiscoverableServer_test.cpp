/*
 * Calls handleRequest directly, without starting a responder, and checks both what the handler was
 * given and what text comes back. FixedReplyServer records the decoded requests and returns a
 * preset message. Each case in the table gets a new server, so records do not mix.
 */
#include "distribution/XmlDiscoverableServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Attributes = std::map<std::string, std::string>;

struct SeenRequest
{
    std::string name;
    Attributes attributes;
    std::string senderAddress;

    // Lets EXPECT_EQ compare whole vectors of records.
    bool operator==(const SeenRequest&) const = default;
};

class FixedReplyServer : public XmlDiscoverableServer
{
public:
    explicit FixedReplyServer(DiscoveryMessage reply) : reply(std::move(reply)) {}
    // Stops while the override and the fields it uses still exist.
    ~FixedReplyServer() override { stop(); }

    DiscoveryMessage handleDiscoveryRequest(const std::string& name, const Attributes& attributes,
                                            const std::string& senderAddress) override
    {
        seen.push_back({name, attributes, senderAddress});
        return reply;
    }

    DiscoveryMessage reply;
    std::vector<SeenRequest> seen;
};

TEST(XmlDiscoverableServer, DecodesRequestsAndEncodesTheReturnedMessage)
{
    struct Case
    {
        std::string why;
        std::string request;
        DiscoveryMessage reply;
        // Empty when the handler must not be called at all, which differs from a record with an
        // empty name: there it was called with the empty message.
        std::optional<SeenRequest> expectedSeen;
        std::string expectedReply;
    };
    // Attributes come first, the name second. The ampersand shows that values are escaped: v&w has
    // to come out as v&amp;w.
    const DiscoveryMessage ack{{{"k", "v&w"}}, "ack"};
    const std::vector<Case> cases = {
        {"empty request is not passed on", "", ack, std::nullopt, ""},
        {"element passed on, reply encoded", "<announce type=\"master\" />", ack,
         SeenRequest{"announce", {{"type", "master"}}, "10.0.0.7"}, "<ack k=\"v&amp;w\" />"},
        {"unparsable request arrives as the empty message", "not xml", ack, SeenRequest{"", {}, "10.0.0.7"},
         "<ack k=\"v&amp;w\" />"},
        {"reply without name sends nothing", "<announce />", DiscoveryMessage{{{"k", "v"}}, ""},
         SeenRequest{"announce", {}, "10.0.0.7"}, ""},
    };
    for (const auto& c : cases) {
        FixedReplyServer server(c.reply);
        EXPECT_EQ(server.handleRequest(c.request, "10.0.0.7"), c.expectedReply) << c.why;
        if (c.expectedSeen) {
            EXPECT_EQ(server.seen, std::vector<SeenRequest>{*c.expectedSeen}) << c.why;
        } else {
            EXPECT_TRUE(server.seen.empty()) << c.why;
        }
    }
}

} // namespace
