/*
 * Tests the responder over real loopback UDP, with the discovery client sending the requests. Each
 * test starts its own responder on a port the system picks, sends requests and compares both what
 * the client reads back and what the responder recorded. Where no answer is expected, the query
 * has to run into its time-out, and the test then waits on the responder's record before checking
 * it.
 */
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

// Bounds waits for what must come; generous for a loaded machine.
constexpr auto announcementPatience = 5s;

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
    // No wait is needed: the responder records a request before it answers, and the answer has
    // been read. The arrival time can be left out because the comparison ignores it.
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
    // The unrecorded request goes first: the responder reads in order, so one
    // recorded by mistake would show before the later ones.
    const std::vector<Case> cases = {
        {"not an announcement", "distribution", {{"type", "slave"}}, false},
        {"another master's announcement", "announce", {{"type", "master"}, {"version", "7"}}, true},
        {"an announcement without a type", "announce", {{"version", "7"}}, true},
    };
    MasterDiscoveryResponder responder(0);
    std::vector<SeenAnnouncement> expected;
    for (const auto& c : cases) {
        // Silence is the expected result in these cases, so the short time-out is what each of
        // them costs.
        const DiscoveryReply reply =
            XmlDiscoveryClient().query("127.0.0.1", responder.port(), c.name, c.attributes, 300);
        EXPECT_TRUE(reply.name.empty()) << c.why;
        if (c.recorded)
            expected.push_back({c.attributes, "127.0.0.1"});
        // Without an answer nothing tells when the responder has read the request.
        responder.waitForAnnouncements(expected.size(), announcementPatience);
        // The whole history is compared, so expected grows from 0 entries after the first case to
        // 1 and then 2. In the first case the wait for 0 returns at once.
        EXPECT_EQ(responder.announcements(), expected) << c.why;
    }
}

TEST(MasterDiscoveryResponder, AnswersASlaveWithTheReplySetInsteadAndTimesEveryAnnouncement)
{
    struct Case
    {
        std::string why;
        DiscoveryMessage reply;
        Attributes announcement;
        DiscoveryMessage expected; // what the client reads
    };
    // Differs from the regular answer in the version alone, 6 instead of 7, so reading it back
    // proves that the set reply was sent.
    const DiscoveryMessage wrongVersion{{{"type", "master"}, {"version", "6"}}, "distribution"};
    const std::vector<Case> cases = {
        {"a wrong answer", wrongVersion, slaveAnnouncement, wrongVersion},
        {"a silent master", {{{"type", "master"}}, ""}, slaveAnnouncement, {}},
        {"not a slave", wrongVersion, {{"type", "master"}, {"version", "7"}}, {}},
    };
    MasterDiscoveryResponder responder(0);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        // Must come before the query, since the reply is picked when the request is handled.
        responder.setReply(c.reply);
        // An expected answer gets a generous time-out, as the query ends when it arrives; expected
        // silence gets a short one, as it is waited out in full.
        const auto timeout = c.expected.name.empty() ? 300 : 2000;
        const DiscoveryReply reply =
            XmlDiscoveryClient().query("127.0.0.1", responder.port(), "announce", c.announcement, timeout);
        EXPECT_EQ(reply.name, c.expected.name) << c.why;
        EXPECT_EQ(reply.attributes, c.expected.attributes) << c.why;
    }

    // The last two cases get no answer, so the queries do not show that their requests were read.
    // All three are announcements and are recorded, answered or not.
    ASSERT_TRUE(responder.waitForAnnouncements(cases.size(), announcementPatience));
    const auto seen = responder.announcements();
    ASSERT_EQ(seen.size(), cases.size());
    auto previous = start;
    for (const auto& announcement : seen) {
        // Equal times are allowed, since two readings of a steady clock may be the same.
        EXPECT_GE(announcement.receivedAt, previous) << "in order of arrival";
        previous = announcement.receivedAt;
    }
    EXPECT_LE(previous, std::chrono::steady_clock::now());
}

TEST(MasterDiscoveryResponder, RefusesAPortThatIsTaken)
{
    MasterDiscoveryResponder first(0);
    // The first responder is still in scope and holds the port, so binding it again fails and the
    // constructor throws.
    EXPECT_THROW(MasterDiscoveryResponder second(first.port()), std::runtime_error);
}

} // namespace
