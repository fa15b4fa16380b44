#include "test-master/MasterDiscoveryResponder.h"

#include "distribution/XmlDiscoveryClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

using Distribution::Testing::MasterDiscoveryResponder;
using Distribution::Testing::SeenAnnouncement;
using Attributes = std::map<std::string, std::string>;
using namespace std::chrono_literals;

const Attributes slaveAnnouncement = {{"identifier", "0a0b0c0d-0000-4000-8000-000000000001"},
                                      {"notification-port", "55001"},
                                      {"rpc-port", "55000"},
                                      {"type", "slave"},
                                      {"version", "7"}};

TEST(MasterDiscoveryResponder, AnswersASlavesAnnouncementAsAMasterAndRecordsIt)
{
    MasterDiscoveryResponder responder(0);
    ASSERT_NE(responder.port(), 0);

    // The client the slave announces with.
    const DiscoveryReply reply = XmlDiscoveryClient().query("127.0.0.1", responder.port(), "announce",
                                                            slaveAnnouncement, 2000);

    EXPECT_EQ(reply.name, "distribution");
    EXPECT_EQ(reply.attributes, (Attributes{{"type", "master"}, {"version", "7"}}));
    EXPECT_EQ(reply.senderAddress, "127.0.0.1");
    EXPECT_EQ(responder.announcements(), (std::vector<SeenAnnouncement>{{slaveAnnouncement, "127.0.0.1"}}));
}

TEST(MasterDiscoveryResponder, AnswersNothingButASlavesAnnouncement)
{
    struct Case
    {
        std::string why;
        std::string name;
        Attributes attributes;
        bool recorded;
    };
    const std::vector<Case> cases = {
        {"another master's announcement", "announce", {{"type", "master"}, {"version", "7"}}, true},
        {"an announcement without a type", "announce", {{"version", "7"}}, true},
        {"not an announcement", "distribution", {{"type", "slave"}}, false},
    };
    MasterDiscoveryResponder responder(0);
    std::vector<SeenAnnouncement> expected;
    for (const auto& c : cases) {
        const DiscoveryReply reply =
            XmlDiscoveryClient().query("127.0.0.1", responder.port(), c.name, c.attributes, 300);
        EXPECT_TRUE(reply.name.empty()) << c.why;
        if (c.recorded)
            expected.push_back({c.attributes, "127.0.0.1"});
        EXPECT_EQ(responder.announcements(), expected) << c.why;
    }
}

TEST(MasterDiscoveryResponder, RefusesAPortThatIsTaken)
{
    MasterDiscoveryResponder first(0);
    EXPECT_THROW(MasterDiscoveryResponder second(first.port()), std::runtime_error);
}

} // namespace
