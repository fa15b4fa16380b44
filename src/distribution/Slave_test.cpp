/*
 * Runs a slave against a scripted discovery responder and a test master, and checks how it
 * announces itself, serves calls, drops a silent master and carries its job through a saved state.
 * Each test builds a SlaveHarness, adjusts timings, replies or callbacks before the step that uses
 * them, and then acts through the master, a discovery client or a plain socket. Results are read
 * from the delegate's events, the debug texts and the number of announcements. The slave works on
 * threads of its own, so tests poll with waitUntil for what must happen and sleep for a fixed time
 * before checking that something did not.
 */
#include "distribution/Slave.h"

#include "distribution/RpcErrors.h"
#include "distribution/Socket.h"
#include "distribution/XmlDiscoveryClient.h"
#include "distribution/testing/ProtocolTestSupport.h"
#include "distribution/testing/SlaveTestSupport.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Distribution::Testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

bool contains(const Strings& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// An empty host gives "(:port)", the form the broadcast test looks for.
std::string inParentheses(const std::string& host, std::uint16_t port)
{
    return "(" + host + ":" + std::to_string(port) + ")";
}

std::string streamOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::size_t announcements(const SlaveHarness& harness)
{
    return harness.responder.announcements().size();
}

TEST(Slave, ServesItsPortsUntilStoppedAndStopsTwiceWithoutBlocking)
{
    SlaveHarness harness;
    ASSERT_TRUE(harness.start());
    harness.connectMaster();
    EXPECT_EQ(harness.master->getIdentifier(), harness.identifier);
    harness.master.reset();
    harness.slave->stop();
    // A new master with the same settings must fail on both ports. The notification port is also
    // tried by itself, so that its result does not depend on the RPC port being closed.
    TestMaster late(harness.masterSettings());
    EXPECT_FALSE(late.connect());
    EXPECT_THROW(late.getIdentifier(), Rpc::BrokenTransport) << "the RPC port is closed";
    EXPECT_FALSE(late.connect(TestMaster::Ports::notificationsOnly)) << "the notification port is closed";
    // The harness destroys the slave, which stops it a second time.
}

TEST(Slave, StartFailsAndStartsNothingWhenAPortIsTaken)
{
    struct Case
    {
        const char* why;
        bool takeRpcPort;
    };
    for (const Case& c : {Case{"RPC port taken", true}, Case{"notification port taken", false}}) {
        SCOPED_TRACE(c.why);
        SlaveHarness harness;
        // The occupant binds and listens before the slave starts, so the port is already taken
        // when start tries it. Each round blocks one of the two ports and leaves the other free.
        Socket occupant = Socket::createTcp();
        ASSERT_TRUE(occupant.bind(c.takeRpcPort ? harness.rpcPort : harness.notificationPort));
        ASSERT_TRUE(occupant.listen(1));

        EXPECT_FALSE(harness.start());
        // An absence cannot be waited for; the pause gives a wrongly started announcing thread
        // time to reach the responder before the count is read.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(announcements(harness), 0u) << "no announcing thread";
    }
}

TEST(Slave, AnnouncesItselfToTheConfiguredServerAndReportsTheMaster)
{
    SlaveHarness harness;
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(waitUntil([&] { return harness.delegate.contains("discover 127.0.0.1"); }));
    // The discovery event does not show that the next keep-alive look has been logged as well, so
    // the texts are copied only after both have appeared.
    ASSERT_TRUE(waitUntil(
        [&] { return !startingWith(harness.debugListener.texts(), "Next keep-alive check in ").empty(); }));

    // The responder records "announce" requests only.
    const auto requests = harness.responder.announcements();
    ASSERT_EQ(requests.size(), 1u) << "an accepted answer ends the announcing";
    const Attributes expected{
        {"identifier", boost::uuids::to_string(harness.identifier)},
        {"notification-port", std::to_string(harness.notificationPort)},
        {"rpc-port", std::to_string(harness.rpcPort)},
        {"type", "slave"},
        {"version", "7"},
    };
    EXPECT_EQ(requests[0].attributes, expected);

    const std::string target = inParentheses("127.0.0.1", harness.responder.port());
    const Strings texts = harness.debugListener.texts();
    EXPECT_TRUE(contains(texts, "Announcing " + target + " 'identifier'='" + boost::uuids::to_string(harness.identifier)
                                    + "' 'notification-port'='" + std::to_string(harness.notificationPort)
                                    + "' 'rpc-port'='" + std::to_string(harness.rpcPort)
                                    + "' 'type'='slave' 'version'='7'"));
    EXPECT_TRUE(contains(texts, "Answer " + target + " is distribution 'type'='master' 'version'='7'"));
    EXPECT_TRUE(contains(texts, "Master at 127.0.0.1"));
    // No master connected and no call yet: the next look is one interval (1 h)
    // away, however long the host has been up.
    EXPECT_EQ(startingWith(texts, "Next keep-alive check in "), Strings{"Next keep-alive check in 3600s (no call yet)"});
}

TEST(Slave, StopEndsAnAnnouncementThatWaitsForItsAnswer)
{
    SlaveSettings settings = testSettings();
    settings.answerWait = 60s;
    SlaveHarness harness(settings);
    // The empty reply stands for no answer, so the slave stays in its answer wait of 60 s. The
    // test stops it once the announcement has arrived, that is, while it is waiting; finishing in
    // under 20 s is possible only if stop cuts the wait short.
    harness.responder.setReply({{}, ""});
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.responder.waitForAnnouncements(1, patience));

    const auto stopStart = std::chrono::steady_clock::now();
    harness.slave->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 20s) << "not held until the answer wait runs out";
}

TEST(Slave, BroadcastsOnTheDefaultPortWhenNoServerIsSet)
{
    SlaveHarness harness(testSettings(), SlaveHarness::Announcing::byBroadcast);
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(waitUntil([&] { return harness.delegate.contains("discover 127.0.0.1"); }));

    EXPECT_EQ(harness.responder.announcements().at(0).attributes.at("type"), "slave");
    const Strings announcing = startingWith(harness.debugListener.texts(), "Announcing ");
    ASSERT_FALSE(announcing.empty());
    // No server is named, so the host in the text is empty. rfind with position 0 can match at the
    // start of the string only, which makes this a prefix test.
    EXPECT_EQ(announcing[0].rfind("Announcing " + inParentheses("", harness.responder.port()) + " '", 0), 0u)
        << announcing[0];
}

TEST(Slave, AcceptsOnlyTheExactMasterAnswerAndPacesItsAnnouncements)
{
    struct Case
    {
        const char* why;
        DiscoveryMessage reply;
        std::string answerText; // after "Answer (host:port)" or the no-answer text
    };
    // The accepted answer has the name "distribution" and exactly the attributes type=master and
    // version=7. The first four replies each depart from it in one point, so every one of those
    // points is shown to matter by itself; the last case is silence.
    const std::vector<Case> cases = {
        {"one attribute more", {{{"type", "master"}, {"version", "7"}, {"x", "1"}}, "distribution"},
         " is distribution 'type'='master' 'version'='7' 'x'='1'"},
        {"another version", {{{"type", "master"}, {"version", "6"}}, "distribution"},
         " is distribution 'type'='master' 'version'='6'"},
        {"another name", {{{"type", "master"}, {"version", "7"}}, "distributor"},
         " is distributor 'type'='master' 'version'='7'"},
        {"a slave's answer", {{{"type", "slave"}, {"version", "7"}}, "distribution"},
         " is distribution 'type'='slave' 'version'='7'"},
        {"no answer", {{}, ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SlaveSettings settings = testSettings();
        settings.answerWait = 100ms;
        SlaveHarness harness(settings);
        harness.responder.setReply(c.reply);
        ASSERT_TRUE(harness.start());
        // Three announcements enclose the two passes that are timed below. Stopping the slave
        // afterwards ends the announcing before events and texts are examined.
        ASSERT_TRUE(harness.responder.waitForAnnouncements(3, patience));
        harness.slave->stop();

        EXPECT_TRUE(startingWith(harness.delegate.events(), "discover").empty());
        const std::string target = inParentheses("127.0.0.1", harness.responder.port());
        const Strings texts = harness.debugListener.texts();
        if (c.answerText.empty())
            EXPECT_TRUE(contains(texts, "No answer " + target));
        else
            EXPECT_TRUE(contains(texts, "Answer " + target + c.answerText));
        EXPECT_TRUE(contains(texts, "Found no Master"));
        // Even an answer that comes at once does not make the slave announce
        // faster: two passes take well over one answer wait (a busy loop would
        // take next to nothing; the margin absorbs scheduling jitter).
        const auto requests = harness.responder.announcements();
        EXPECT_GE(requests[2].receivedAt - requests[0].receivedAt, settings.answerWait);
    }
}

TEST(Slave, AResponderPortInUseIsReportedWithPortAndCause)
{
    SlaveSettings settings = testSettings();
    // Held without SO_REUSEADDR, so the responder's bind fails.
    Distribution::Socket holder(::socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_TRUE(holder.isValid());
    ASSERT_TRUE(holder.bind(settings.responderPort));
    SlaveHarness harness(settings);
    // Unlike a taken RPC or notification port, a taken responder port does not make start fail.
    // The report is read without waiting, so it has to reach the delegate before start returns.
    ASSERT_TRUE(harness.start());
    const Strings reports = startingWith(harness.delegate.events(), "connection ");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("UDP port " + std::to_string(settings.responderPort) + ": "), std::string::npos)
        << reports[0];
    EXPECT_NE(reports[0].find("in use"), std::string::npos) << reports[0];
}

TEST(Slave, OnlyAValidMasterRequestWakesTheAnnouncingThread)
{
    SlaveSettings settings = testSettings();
    const std::uint16_t slaveResponder = settings.responderPort;
    SlaveHarness harness(settings);
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(waitUntil([&] { return harness.delegate.contains("discover 127.0.0.1"); }));
    // The count of 1 is the baseline for the rest of the test: an accepted answer has ended the
    // announcing and the keep-alive interval is long, so a further announcement points to a
    // request that woke the thread.
    ASSERT_EQ(announcements(harness), 1u);

    const Attributes valid{{"identifier", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"},
                           {"notification-port", "4712"},
                           {"rpc-port", "4711"},
                           {"type", "master"},
                           {"version", "7"}};
    // Copies the valid attributes and sets one key. An existing key is replaced, while "filter",
    // which the valid set lacks, is added.
    const auto with = [&valid](const std::string& key, const std::string& value) {
        Attributes changed = valid;
        changed[key] = value;
        return changed;
    };
    Attributes withoutIdentifier = valid;
    withoutIdentifier.erase("identifier");
    struct Case
    {
        const char* why;
        Attributes attributes;
    };
    const std::vector<Case> invalid = {
        {"a port with a letter", with("rpc-port", "47a1")},
        {"an empty version", with("version", "")},
        {"no identifier", withoutIdentifier},
        {"an identifier that is no uuid", with("identifier", "master-1")},
        {"a slave's announcement", with("type", "slave")},
        {"another filter", with("filter", "lab")},
    };
    XmlDiscoveryClient client(loopbackInterfaces());
    for (const Case& c : invalid) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(client.query("127.0.0.1", slaveResponder, "announce", c.attributes, 50).name.empty())
            << "the slave never answers";
    }
    // Six requests were sent but five texts are expected, because the one with another filter is
    // dropped without a text. That one goes last, so the five texts may be there before it has
    // been handled; the sleep covers it too.
    ASSERT_TRUE(waitUntil([&] { return startingWith(harness.debugListener.texts(), "From ").size() == 5; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(announcements(harness), 1u) << "no invalid request woke the thread";

    EXPECT_TRUE(client.query("127.0.0.1", slaveResponder, "announce", valid, 50).name.empty());
    EXPECT_TRUE(waitUntil([&] { return announcements(harness) == 2; })) << "a valid one announces at once";
    const Strings from = startingWith(harness.debugListener.texts(), "From ");
    ASSERT_EQ(from.size(), 6u) << "a request with another filter leaves no text";
    EXPECT_EQ(from.back(), "From 127.0.0.1: announce 'identifier'='0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9' "
                           "'notification-port'='4712' 'rpc-port'='4711' 'type'='master' 'version'='7'");

    // With a master connected, a request changes nothing.
    ASSERT_TRUE(waitUntil([&] { return startingWith(harness.delegate.events(), "discover").size() == 2; }));
    harness.connectMaster();
    // The handshake is what makes the slave count a master as connected; an open connection or
    // other calls are not enough.
    harness.master->getHandshakeInfo("master", countingUuid(0xA0));
    EXPECT_TRUE(client.query("127.0.0.1", slaveResponder, "announce", valid, 50).name.empty());
    // The seventh text proves that the request was received and read, so an unchanged count means
    // it was ignored and not merely late.
    ASSERT_TRUE(waitUntil([&] { return startingWith(harness.debugListener.texts(), "From ").size() == 7; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(announcements(harness), 2u);
}

TEST(Slave, DropsAMasterThatStopsCallingAndAnnouncesAgain)
{
    SlaveSettings settings = testSettings();
    // The master makes its handshake and then stays silent, so a short interval lets the
    // keep-alive run out within the test.
    settings.keepAliveInterval = 300ms;
    SlaveHarness harness(settings);
    ASSERT_TRUE(harness.start());
    harness.connectMaster();
    const auto masterId = countingUuid(0xA0);
    harness.master->getHandshakeInfo("master-a", masterId);
    const std::size_t announcedBefore = announcements(harness);

    ASSERT_TRUE(waitUntil([&] { return contains(harness.debugListener.texts(), "Transport timed out."); }));
    EXPECT_TRUE(waitUntil([&] { return !harness.master->isConnected(); })) << "the transports were reset";
    // Whether the master has noticed it yet or not, no call gets through.
    EXPECT_THROW(harness.master->getIdentifier(), Rpc::Exception);
    // The name and identifier are those given in the handshake, which is how the delegate can tell
    // which master was lost.
    const std::string disconnect = "disconnect master-a " + boost::uuids::to_string(masterId);
    EXPECT_TRUE(waitUntil([&] { return harness.delegate.contains(disconnect); }));
    EXPECT_TRUE(waitUntil([&] { return announcements(harness) > announcedBefore; }));

    // The prefix "connect" also matches "connection ..." reports. The comparison therefore asks
    // for a single connect event and, besides that, for no connection report at all: dropping a
    // silent master is not reported as a broken connection.
    const Strings connection = startingWith(harness.delegate.events(), "connect");
    EXPECT_EQ(connection, Strings{"connect master-a " + boost::uuids::to_string(masterId)});
}

// A paused machine: the keep-alive may look before the network thread has
// read the calls that came meanwhile. Here the network thread is held in a
// connection report (another peer floods the notification port) while the
// master calls; the master's last read call is older than the keep-alive
// allows when the hold ends.
TEST(Slave, KeepsAMasterWhoseCallWaitsUnreadWhenTheKeepAliveRunsOut)
{
    SlaveSettings settings = testSettings();
    settings.keepAliveInterval = 500ms;
    // The flood of 256 KiB is 64 times this limit, so the slave pauses reading from the flooder,
    // and the report of that pause is where the network thread gets caught.
    settings.peerLimits.maximumUnhandledBytes = 4096;
    SlaveHarness harness(settings);
    Gate held;
    Gate release;
    // Other reports return at once. The one about paused reading opens held, which tells the test
    // that the network thread is stuck, and then blocks until the test opens release.
    harness.delegate.onConnectionEvent = [&](const std::string& text) {
        if (text.find("reading paused") == std::string::npos)
            return;
        held.open();
        release.wait();
    };
    ASSERT_TRUE(harness.start());
    harness.connectMaster();
    const auto masterId = countingUuid(0xA0);
    harness.master->getHandshakeInfo("master-a", masterId);
    const auto lastCallRead = std::chrono::steady_clock::now();

    Socket flooder = Socket::createTcp();
    ASSERT_TRUE(flooder.connect(0x7F000001, harness.notificationPort));
    // Whatever fits now: the node stops reading once it holds.
    ASSERT_TRUE(flooder.setBlocking(false));
    const std::vector<char> flood(256 * 1024, 'x');
    ASSERT_GT(flooder.send(flood.data(), flood.size()), 0);
    ASSERT_TRUE(held.wait());
    // The ping cannot be answered while the network thread is held, so it runs on a thread of its
    // own; a direct call here would keep the test from ever reaching release.open().
    auto answer = std::async(std::launch::async, [&] { return harness.master->ping(7); });

    // Past the keep-alive check (interval and half a second's margin).
    std::this_thread::sleep_until(lastCallRead + settings.keepAliveInterval + 1s);
    release.open();
    ASSERT_EQ(answer.wait_for(patience), std::future_status::ready);
    // The answered ping comes first: it shows that the waiting call was read, after which the
    // absence of a timeout text and of a disconnect event means the master was kept.
    EXPECT_EQ(answer.get(), 7);
    EXPECT_FALSE(contains(harness.debugListener.texts(), "Transport timed out."));
    EXPECT_FALSE(harness.delegate.contains("disconnect master-a " + boost::uuids::to_string(masterId)));
    EXPECT_EQ(harness.master->getIdentifier(), harness.identifier) << "the master is still served";
}

TEST(Slave, ForgetsAMasterThatClosesItsConnectionAndAnnouncesAtOnce)
{
    SlaveHarness harness; // keep-alive 1 h: only the closed connection can wake the slave
    ASSERT_TRUE(harness.start());
    // Waiting for the first discovery fixes the count at one announcement, so that the count of 2
    // below stands for the one made after the master left.
    ASSERT_TRUE(waitUntil([&] { return harness.delegate.contains("discover 127.0.0.1"); }));
    const auto masterId = countingUuid(0xA0);
    harness.connectMaster();
    harness.master->getHandshakeInfo("master-a", masterId);
    harness.master.reset();
    ASSERT_TRUE(waitUntil(
        [&] { return contains(harness.debugListener.texts(), "Transport was closed by remote peer."); }));
    // Checked without waiting, so the slave has to tell its delegate before it logs the text
    // awaited above.
    EXPECT_TRUE(harness.delegate.contains("disconnect master-a " + boost::uuids::to_string(masterId)));
    EXPECT_TRUE(waitUntil([&] { return announcements(harness) == 2; }));
    // An orderly close is no failure; the next test shows a broken stream that does raise this
    // event.
    EXPECT_FALSE(harness.delegate.contains("fail"));
}

TEST(Slave, TellsItsDelegateWhyAPeerConnectionBrokeAndFromWhere)
{
    SlaveHarness harness;
    ASSERT_TRUE(harness.start());
    Socket peer = Socket::createTcp();
    ASSERT_TRUE(peer.connect(0x7F000001, harness.rpcPort));
    // Two length words that differ: the stream cannot be followed any more.
    const std::array<std::uint64_t, 2> lengths{16, 17};
    ASSERT_EQ(peer.send(lengths.data(), sizeof lengths), static_cast<ssize_t>(sizeof lengths));

    ASSERT_TRUE(waitUntil([&] { return harness.delegate.contains("fail"); }));
    const auto events = harness.delegate.events();
    // The peer's own port is picked by the system, so the event is found by the part before it and
    // the cause is then looked for in the rest.
    const auto broken = std::find_if(events.begin(), events.end(), [](const std::string& event) {
        return event.rfind("connection Connection from 127.0.0.1:", 0) == 0;
    });
    ASSERT_NE(broken, events.end());
    EXPECT_NE(broken->find(" broken: the two length words differ (16, 17)."), std::string::npos) << *broken;
}

TEST(Slave, ReportsAMasterThatAnswersButNeverConnectsUnlessAJobRuns)
{
    const std::string notConnecting = "Discovered Distribution Server does not connect.";
    for (const bool jobRuns : {false, true}) {
        SCOPED_TRACE(jobRuns ? "a job runs" : "idle");
        SlaveSettings settings = testSettings();
        settings.keepAliveInterval = 100ms;
        settings.connectPatience = 300ms;
        SlaveHarness harness(settings);
        Gate gate;
        // The job does no work and lasts until the gate opens or the slave asks it to stop.
        // Polling stop as well lets the job end if the test leaves early, before it gets to open
        // the gate.
        harness.handler.onPerform = [&](ProcessingEventHandler&, const ProcessingHandler::StopFunction& stop) {
            return waitUntil([&] { return gate.isOpen() || stop(); });
        };
        ASSERT_TRUE(harness.start());
        if (jobRuns) {
            // Calls without a handshake: the slave still counts no master as connected.
            harness.connectMaster();
            harness.master->startProcessingJob(countingUuid(1), {namedParameters(L"job")});
        }
        // The debug text appears whether or not a job runs; only the delegate's event is held
        // back. Waiting for two texts gives the slave more than one occasion to report an attempt
        // before the events are read.
        ASSERT_TRUE(waitUntil(
            [&] { return startingWith(harness.debugListener.texts(), notConnecting).size() >= 2; }));
        const Strings attempts = startingWith(harness.delegate.events(), "attempt");
        if (jobRuns)
            EXPECT_TRUE(attempts.empty()) << "a running job defers the report";
        else
            EXPECT_EQ(attempts.front(), "attempt 0");
        gate.open();
    }
}

TEST(Slave, RestoredJobKeepsItsRecordAndAnUnfinishedOneCountsAsFailed)
{
    using Protocol::JobState;
    struct Case
    {
        const char* why;
        JobState savedIn;
        JobState restoredAs;
    };
    // A restored slave has nothing that carries on the old job. A finished state is therefore
    // kept, while running and stopping both turn into failed.
    const std::vector<Case> cases = {
        {"finished", JobState::succeeded, JobState::succeeded},
        {"running", JobState::running, JobState::failed},
        {"stopping", JobState::stopping, JobState::failed},
    };
    const auto jobId = countingUuid(0x10);
    const Protocol::LogMessage message{boost::posix_time::ptime(boost::gregorian::date(2024, 5, 6),
                                                                boost::posix_time::seconds(7)),
                                       1, L"half way"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::stringstream saved;
        {
            // The first slave lives in this inner scope and is gone before the second is built, so
            // the bytes in saved are all that passes between them.
            SlaveHarness first;
            ASSERT_TRUE(first.start());
            first.connectMaster();
            Gate gate;
            // Progress is reported before the message, so once the master has been told of the
            // message, both are in the record. The job then blocks on the gate, which keeps it
            // unfinished for as long as the test needs.
            first.handler.onPerform = [&](ProcessingEventHandler& events, const ProcessingHandler::StopFunction&) {
                events.progressChanged(0.5);
                events.logMessage(message);
                return gate.wait();
            };
            first.master->startProcessingJob(jobId, {namedParameters(L"saved job")});
            ASSERT_TRUE(first.master->waitForNotification("JobDidLogMessage", patience));
            // The handler takes no notice of the stop function, so after this call the job remains
            // in the stopping state until the gate opens, which happens after saving.
            if (c.savedIn == JobState::stopping)
                first.master->stopJob();
            if (c.savedIn == JobState::succeeded) {
                gate.open();
                // The finish must have been announced before the state is saved; right after the
                // gate opens, the record could still say running.
                ASSERT_TRUE(first.master->waitForNotification("JobDidFinish", patience));
            }
            first.slave->saveState(saved);
            // Lets the blocked job return, so that the first slave can shut down at the end of the
            // scope. In the succeeded case the gate is open already.
            gate.open();
        }

        SlaveHarness second;
        // Restoring comes before start, because a running slave refuses it.
        ASSERT_TRUE(second.slave->restoreState(saved));
        ASSERT_TRUE(second.start());
        second.connectMaster();
        const Protocol::JobDetails details = second.master->getCurrentJobDetails();
        ASSERT_NE(details, nullptr);
        const auto& [identifier, parameters, progress, messages] = *details;
        EXPECT_EQ(identifier, jobId);
        const auto* named = dynamic_cast<const NamedParameters*>(parameters.parameters.get());
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(named->name, L"saved job");
        // Only the state is changed by the restore; the progress of 0.5 is kept even for a job
        // that now counts as failed.
        EXPECT_EQ(progress, (Protocol::JobProgress{c.restoredAs, 0.5}));
        EXPECT_EQ(messages, std::vector<Protocol::LogMessage>{message});
        // Not running: the master can start the next job at once.
        second.master->startProcessingJob(countingUuid(0x20), {});
    }
}

TEST(Slave, RestoreReadsOnlyAStoppedNodeAndLeavesNoJobOnFailure)
{
    const auto record = std::make_shared<SlaveJobRecord>(countingUuid(0x30), Protocol::JobParameters{});
    const std::string valid = streamOf(archived(record, savedStateChain()));
    struct Case
    {
        const char* why;
        std::string state;
        bool restored;
        bool jobRemains;
    };
    // The newer version is put together from the flag byte 0, a version word of 2 and the valid
    // bytes from index 5 on, which skips the original flag (1 byte) and version (4 bytes). Its
    // payload is thus complete, and the version alone is the reason for refusal.
    const std::vector<Case> cases = {
        {"a saved job", valid, true, true},
        {"no job", std::string(1, '\1'), true, false},
        {"an empty stream", "", false, false},
        {"a cut-off job", valid.substr(0, valid.size() / 2), false, false},
        {"a newer version", std::string(1, '\0') + streamOf(ByteBuilder().i32(2).bytes()) + valid.substr(5), false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SlaveHarness harness;
        std::stringstream first(valid);
        // Each case begins with a job already restored. A second restore that fails must not leave
        // that job behind, and one that reads "no job" succeeds and clears it as well.
        ASSERT_TRUE(harness.slave->restoreState(first));
        std::stringstream stream(c.state);
        EXPECT_EQ(harness.slave->restoreState(stream), c.restored);
        ASSERT_TRUE(harness.start());
        harness.connectMaster();
        EXPECT_EQ(harness.master->getCurrentJobDetails() != nullptr, c.jobRemains);
    }

    SlaveHarness running;
    std::stringstream empty;
    running.slave->saveState(empty);
    EXPECT_EQ(empty.str(), std::string(1, '\1')) << "no job is saved as the single byte 1";
    ASSERT_TRUE(running.start());
    std::stringstream unread(valid);
    EXPECT_FALSE(running.slave->restoreState(unread));
    // tellg gives -1 on a failed stream, so 0 also shows that the refusal left the stream usable.
    EXPECT_EQ(unread.tellg(), 0) << "nothing was read";
}

} // namespace
} // namespace Distribution::Testing
