/*
 * Drives a started slave through a test master and checks what the master receives as answers and
 * notifications and what the delegate is told, for handshakes, starts, stops, progress and logs.
 * The scripted handler's onPrepare and onPerform decide how a job goes, and a gate can hold a run
 * open while the test looks at it. Jobs run on the slave's own thread, so the tests wait for a
 * notification or a state before they compare. Most share a fixture that starts the slave and
 * connects the master; those that need other settings or no handler build their own harness, since
 * both must be in place before the start.
 */
#include "distribution/Slave.h"

#include "distribution/ProtocolErrors.h"
#include "distribution/RpcErrors.h"
#include "distribution/RpcFunction.h"
#include "distribution/testing/ProtocolTestSupport.h"
#include "distribution/testing/SlaveTestSupport.h"

#include <boost/asio/ip/host_name.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace Distribution::Testing {
namespace {

using namespace std::chrono_literals;
using Protocol::JobFinishType;
using Protocol::JobProgress;
using Protocol::JobState;
using Strings = std::vector<std::string>;
using StopFunction = ProcessingHandler::StopFunction;

const boost::uuids::uuid nil{};

std::string text(const boost::uuids::uuid& value)
{
    return boost::uuids::to_string(value);
}

// A started slave with a master whose notification listener the slave has accepted.
class SlaveJobHandlingTest : public testing::Test
{
protected:
    // A failed ASSERT here returns at once, so no master is connected to a slave that did not
    // start, and googletest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(harness.start());
        harness.connectMaster();
    }

    // A failed assertion leaves a test early, perhaps with a run still held at the gate; opening
    // it here lets that run return.
    void TearDown() override { gate.open(); }

    TestMaster& master() { return *harness.master; }

    void startJob(const boost::uuids::uuid& job, const std::wstring& name = L"job")
    {
        master().startProcessingJob(job, {namedParameters(name)});
    }

    // The details are a tuple whose third element is the progress; a null answer, meaning no
    // current job, becomes a default JobProgress.
    JobProgress currentProgress()
    {
        const Protocol::JobDetails details = master().getCurrentJobDetails();
        return details ? std::get<2>(*details) : JobProgress{};
    }

    bool waitFor(const std::string& notification)
    {
        return master().waitForNotification(notification, patience).has_value();
    }

    // The slave sends "JobDidFinish" before it tells its delegate, so a job
    // has ended for the test once both have come.
    bool waitForJobEnd()
    {
        return waitFor("JobDidFinish") &&
               waitUntil([&] { return !startingWith(harness.delegate.events(), "end ").empty(); });
    }

    std::vector<ReceivedNotification> notificationsNamed(const std::string& name)
    {
        std::vector<ReceivedNotification> matching;
        for (const auto& notification : master().notifications()) {
            if (notification.name == name)
                matching.push_back(notification);
        }
        return matching;
    }

    Strings notificationNames()
    {
        Strings names;
        for (const auto& notification : master().notifications())
            names.push_back(notification.name);
        return names;
    }

    // The delegate's job events (begin, log, end) in order.
    Strings jobEvents()
    {
        Strings events;
        for (const std::string& event : harness.delegate.events()) {
            // rfind with position 0 can match only at the start of the event, so each condition
            // here is a prefix check; the connection events fall out.
            if (event.rfind("begin ", 0) == 0 || event.rfind("log ", 0) == 0 || event.rfind("end ", 0) == 0)
                events.push_back(event);
        }
        return events;
    }

    // A run that holds until the gate opens or the slave asks it to stop.
    bool holdRun(const StopFunction& stop)
    {
        return waitUntil([&] { return gate.isOpen() || stop(); });
    }

    SlaveHarness harness;
    Gate gate;
    const boost::uuids::uuid job = countingUuid(0x10);
};

TEST_F(SlaveJobHandlingTest, HandshakeConnectsAMasterAndTheSameMasterAgainLearnsNothing)
{
    const auto a = countingUuid(0xA0);
    const auto b = countingUuid(0xB0);
    const auto connections = [&] {
        Strings events;
        for (const std::string& event : harness.delegate.events()) {
            if (event.rfind("connect ", 0) == 0 || event.rfind("disconnect ", 0) == 0)
                events.push_back(event);
        }
        return events;
    };

    // The 7 is what Protocol::version must be: a changed version shows up here. No job has run, so
    // the job is nil and the progress a default one.
    EXPECT_EQ(master().getHandshakeInfo("master-a", a),
              (Protocol::HandshakeInfo{harness.identifier, 7, nil, JobProgress{}}));
    EXPECT_EQ(connections(), Strings{"connect master-a " + text(a)});

    EXPECT_EQ(master().getHandshakeInfo("master-a", a), (Protocol::HandshakeInfo{nil, 0, nil, JobProgress{}}));
    EXPECT_EQ(connections(), Strings{"connect master-a " + text(a)}) << "nothing changed";

    startJob(job);
    ASSERT_TRUE(waitForJobEnd());
    // A finished job stays the current one, so a new master learns its identifier and its success.
    // The progress is 0.0 because this run reported none.
    EXPECT_EQ(master().getHandshakeInfo("master-b", b),
              (Protocol::HandshakeInfo{harness.identifier, 7, job, JobProgress{JobState::succeeded, 0.0}}));
    EXPECT_EQ(connections(), (Strings{"connect master-a " + text(a), "disconnect master-a " + text(a),
                                      "connect master-b " + text(b)}));
}

TEST_F(SlaveJobHandlingTest, WithoutAJobQueriesAnswerEmptyAndAStopOnlyConcernsTheNextStart)
{
    EXPECT_EQ(master().getCurrentJobDetails(), nullptr);
    EXPECT_EQ(master().getCurrentProgress(), 0.0);
    EXPECT_TRUE(master().getCurrentLogMessages().empty());
    EXPECT_EQ(master().getIdentifier(), harness.identifier);

    // With no job to mark, the request just raises the slave's flag. The details stay null, and
    // startProcessingJob lowers the flag before its thread starts, so the job succeeds instead of
    // being aborted.
    master().stopJob();
    EXPECT_EQ(master().getCurrentJobDetails(), nullptr);
    startJob(job);
    ASSERT_TRUE(waitForJobEnd());
    EXPECT_EQ(notificationsNamed("JobDidFinish").at(0).finishType, JobFinishType::succeeded)
        << "the start cleared the earlier stop request";
}

TEST_F(SlaveJobHandlingTest, CompletedJobIsReportedFromBeginToSuccess)
{
    // Compared with null later but not dereferenced, as the parameters belong to the slave's job;
    // the name is copied inside the callback instead.
    const Protocol::ProcessingParameters* received = nullptr;
    std::wstring receivedName;
    harness.handler.onPrepare = [&](ProcessingEventHandler&, const Protocol::ProcessingParameters* parameters) {
        received = parameters;
        if (const auto* named = dynamic_cast<const NamedParameters*>(parameters))
            receivedName = named->name;
        return true;
    };
    harness.handler.onPerform = [](ProcessingEventHandler& events, const StopFunction&) {
        events.progressChanged(0.4);
        return true;
    };
    startJob(job, L"job one");
    ASSERT_TRUE(waitForJobEnd());

    const auto all = master().notifications();
    // One report gives two progress notifications: a job's first report is sent at once, and
    // performProcessing sends the stored value again after the run, whatever the interval.
    ASSERT_EQ(notificationNames(),
              (Strings{"JobDidBegin", "JobProgressDidChange", "JobProgressDidChange", "JobDidFinish"}));
    for (const auto& notification : all) {
        EXPECT_EQ(notification.node, harness.identifier);
        EXPECT_EQ(notification.job, job);
    }
    const std::string host = boost::asio::ip::host_name();
    EXPECT_EQ(all[0].hostName, host);
    EXPECT_EQ(all[0].rpcPort, harness.rpcPort);
    EXPECT_EQ(all[1].progress, 0.4);
    EXPECT_EQ(all[2].progress, 0.4) << "the last value once more after the run";
    EXPECT_EQ(all[3].finishType, JobFinishType::succeeded);

    // The number after the job in an end event is the finish type: 0 for success here, 1 for
    // failure and 2 for an abort in the tests below.
    EXPECT_EQ(jobEvents(), (Strings{"begin " + text(job), "end " + text(job) + " 0"}));
    EXPECT_EQ(currentProgress(), (JobProgress{JobState::succeeded, 0.4}));
    EXPECT_NE(received, nullptr);
    EXPECT_EQ(receivedName, L"job one");
    const Strings names = harness.handler.nodeNames();
    EXPECT_EQ(names, Strings(names.size(), host)) << "the node name is the host name";
}

TEST_F(SlaveJobHandlingTest, BusyNodeRefusesASecondJobAndKeepsTheFirst)
{
    harness.handler.onPerform = [&](ProcessingEventHandler&, const StopFunction& stop) { return holdRun(stop); };
    startJob(job);
    ASSERT_TRUE(waitFor("JobDidBegin"));

    // ADD_FAILURE is reached only if the call returns. The refusal arrives at the master as its
    // own exception type, text included, and comes before the slave replaces its record, so the
    // details still name the first job.
    try {
        startJob(countingUuid(0x20));
        ADD_FAILURE() << "a second job was accepted";
    } catch (const Protocol::ErrorAlreadyProcessing& error) {
        EXPECT_STREQ(error.what(), "Cannot start job; slave is already processing.");
    }
    const Protocol::JobDetails details = master().getCurrentJobDetails();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(std::get<0>(*details), job);

    gate.open();
    ASSERT_TRUE(waitForJobEnd());
    EXPECT_EQ(notificationsNamed("JobDidFinish").at(0).finishType, JobFinishType::succeeded);
}

// A function the slave does not serve, for the master to call anyway.
struct Unserved : Rpc::Function<std::int32_t(std::int32_t)>
{
    std::string name() const override { return "SlaveGetTemperature"; }
};

TEST_F(SlaveJobHandlingTest, UnknownFunctionIsABadCallAndTheConnectionGoesOn)
{
    try {
        master().call<Unserved>(1);
        ADD_FAILURE() << "the slave answered a function it does not serve";
    } catch (const Rpc::BadFunctionCall& error) {
        EXPECT_STREQ(error.what(), "Bad RPC function call.");
    }
    EXPECT_EQ(master().getIdentifier(), harness.identifier) << "the connection goes on";
    EXPECT_TRUE(master().isConnected());
    EXPECT_FALSE(harness.delegate.contains("fail")) << "a caller's mistake is no failure of the node";
}

TEST(SlaveJobHandling, JobWithoutAHandlerIsRefused)
{
    SlaveHarness harness;
    // Set before start, as the slave requires, which is why this test builds its own harness. The
    // job is then refused before a record is made, so the details stay null.
    harness.slave->setProcessingHandler(nullptr);
    ASSERT_TRUE(harness.start());
    harness.connectMaster();
    try {
        harness.master->startProcessingJob(countingUuid(1), {});
        ADD_FAILURE() << "the job was accepted";
    } catch (const Protocol::ErrorMissingProcessingHandler& error) {
        EXPECT_STREQ(error.what(), "Cannot start job; postprocessing handler is missing.");
    }
    EXPECT_EQ(harness.master->getCurrentJobDetails(), nullptr);
}

TEST(SlaveJobHandling, JobWhoseThreadCannotBeCreatedIsRefusedWithTheSystemsReason)
{
    SlaveSettings settings = testSettings();
    // Counted on the slave's thread, so atomic, and declared before the harness so that it
    // outlives the starter that refers to it. The postfix increment yields the old count: 0
    // refuses the first job, 1 lets the second have a real thread.
    std::atomic<int> threadStarts{0};
    // The first job's thread is refused as std::thread reports it when the
    // user has reached the limit of processes.
    settings.jobThreadStarter = [&threadStarts](std::string name, std::function<void()> body) {
        if (threadStarts++ == 0)
            throw std::system_error(EAGAIN, std::generic_category());
        return vk::SafeThread(std::move(name), std::move(body));
    };
    SlaveHarness harness(settings);
    ASSERT_TRUE(harness.start());
    harness.connectMaster();

    const boost::uuids::uuid refused = countingUuid(1);
    std::string outcome = "accepted";
    try {
        harness.master->startProcessingJob(refused, {namedParameters(L"job")});
    } catch (const Rpc::InternalError& error) {
        outcome = std::string("InternalError: ") + error.what();
    } catch (const std::exception& error) {
        outcome = std::string("other error: ") + error.what();
    }
    // std::system_error appends a colon and the error code's own text to the slave's sentence. The
    // last part is the C library's wording for EAGAIN. Master and operator must get the same
    // reason.
    const std::string reason = "Cannot start job; its thread could not be created: Resource temporarily unavailable";
    EXPECT_EQ(outcome, "InternalError: " + reason);
    EXPECT_EQ(startingWith(harness.delegate.events(), "connection "),
              Strings{"connection Job " + text(refused) + ": " + reason});

    // The node is free for the next job.
    harness.master->startProcessingJob(countingUuid(2), {namedParameters(L"job")});
    ASSERT_TRUE(harness.master->waitForNotification("JobDidFinish", patience).has_value());
}

TEST(SlaveJobHandling, ProgressIsSentAtMostOncePerIntervalAndTheLastValueAfterTheRun)
{
    struct Case
    {
        const char* why;
        std::chrono::nanoseconds interval;
        std::vector<double> sent;
    };
    // Both runs report 0.25 and 0.5, and the slave adds the last value after the run. With one
    // hour, 0.25 goes out, 0.5 is held back and then sent at the end: two values. With no interval
    // both go out and 0.5 follows again: three.
    const std::vector<Case> cases = {
        {"the second report falls inside the interval", 1h, {0.25, 0.5}},
        {"no interval", 0ns, {0.25, 0.5, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SlaveSettings settings = testSettings();
        settings.progressInterval = c.interval;
        SlaveHarness harness(settings);
        ASSERT_TRUE(harness.start());
        harness.connectMaster();
        Gate gate;
        harness.handler.onPerform = [&](ProcessingEventHandler& events, const StopFunction&) {
            events.progressChanged(0.25);
            events.progressChanged(0.5);
            return gate.wait();
        };
        harness.master->startProcessingJob(countingUuid(1), {namedParameters(L"job")});
        // The gate still holds the run here, so the 0.5 comes from the job record and not from the
        // notification after the run.
        ASSERT_TRUE(waitUntil([&] { return harness.master->getCurrentProgress() == 0.5; }))
            << "the latest value is kept for the queries";
        gate.open();
        ASSERT_TRUE(harness.master->waitForNotification("JobDidFinish", patience));

        std::vector<double> sent;
        for (const auto& notification : harness.master->notifications()) {
            if (notification.name == "JobProgressDidChange")
                sent.push_back(notification.progress);
        }
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(SlaveJobHandlingTest, LogMessagesAreNumberedFromZeroAndKeptInOrder)
{
    const auto at = boost::posix_time::ptime(boost::gregorian::date(2024, 1, 2), boost::posix_time::seconds(3));
    // The second field runs 0, 1, 3, unlike the indices 0, 1, 2, so mixing up the two would show.
    // The empty text checks that a message without words is kept too.
    const std::vector<Protocol::LogMessage> messages = {{at, 0, L"one"}, {at, 1, L"two"}, {at, 3, L""}};
    harness.handler.onPerform = [&](ProcessingEventHandler& events, const StopFunction&) {
        for (const auto& message : messages)
            events.logMessage(message);
        return true;
    };
    startJob(job);
    ASSERT_TRUE(waitForJobEnd());

    const auto logged = notificationsNamed("JobDidLogMessage");
    ASSERT_EQ(logged.size(), 3u);
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].messageIndex, i);
        EXPECT_EQ(logged[i].message, messages[i]);
    }
    EXPECT_EQ(master().getCurrentLogMessages(), messages);
    EXPECT_EQ(jobEvents(), (Strings{"begin " + text(job), "log " + text(job) + " 0", "log " + text(job) + " 1",
                                    "log " + text(job) + " 3", "end " + text(job) + " 0"}));
}

TEST_F(SlaveJobHandlingTest, StopRequestAbortsTheJobEvenWhenTheRunCompletes)
{
    harness.handler.onPerform = [](ProcessingEventHandler&, const StopFunction& stop) {
        waitUntil([&] { return stop(); });
        return true;
    };
    startJob(job);
    // Waits for the running state so that the stop reaches a job inside its run. The run returns
    // true after seeing it, yet stopRequested is tested last and the job counts as aborted.
    ASSERT_TRUE(waitUntil([&] { return currentProgress().state == JobState::running; }));

    master().stopJob();
    ASSERT_TRUE(waitForJobEnd());
    EXPECT_EQ(notificationsNamed("JobDidFinish").at(0).finishType, JobFinishType::aborted);
    EXPECT_EQ(currentProgress().state, JobState::aborted);
    EXPECT_EQ(jobEvents(), (Strings{"begin " + text(job), "end " + text(job) + " 2"}));
}

TEST_F(SlaveJobHandlingTest, StopRequestShowsAsStoppingUntilTheRunEnds)
{
    // This run ignores its stop function, so it cannot end before the gate opens and the stopping
    // state holds still for the check.
    harness.handler.onPerform = [&](ProcessingEventHandler&, const StopFunction&) { return gate.wait(); };
    startJob(job);
    // performProcessing sets running after its begin notification; a stop sent earlier could have
    // its stopping state replaced by that.
    ASSERT_TRUE(waitUntil([&] { return currentProgress().state == JobState::running; }));
    master().stopJob();
    EXPECT_EQ(currentProgress().state, JobState::stopping);
    gate.open();
    ASSERT_TRUE(waitForJobEnd());
    EXPECT_EQ(currentProgress().state, JobState::aborted);
}

TEST_F(SlaveJobHandlingTest, RefusedPreparationLeavesNoJobAndTheNodeFree)
{
    struct Case
    {
        const char* why;
        ScriptedHandler::Prepare prepare;
    };
    const std::vector<Case> cases = {
        {"refused", [](ProcessingEventHandler&, const Protocol::ProcessingParameters*) { return false; }},
        {"failed", [](ProcessingEventHandler&, const Protocol::ProcessingParameters*) -> bool {
             throw std::runtime_error("cannot prepare");
         }},
    };
    // Each case needs a master of its own, 0xA0 and then 0xA1: the same one again would get the
    // short answer with version 0 and could not show that the job is nil.
    std::uint8_t masterNumber = 0xA0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The cases share one slave, so what the earlier case left must go; otherwise the waits
        // and comparisons would meet old notifications and events.
        master().clearNotifications();
        harness.delegate.clear();
        harness.handler.onPrepare = c.prepare;
        startJob(job);
        ASSERT_TRUE(waitFor("JobCannotBegin"));
        EXPECT_EQ(notificationNames(), Strings{"JobCannotBegin"});
        EXPECT_EQ(master().notifications().at(0).job, job);

        EXPECT_EQ(master().getCurrentJobDetails(), nullptr);
        EXPECT_EQ(master().getHandshakeInfo("master", countingUuid(masterNumber++)),
                  (Protocol::HandshakeInfo{harness.identifier, 7, nil, JobProgress{}}));
        EXPECT_TRUE(jobEvents().empty());

        // Without a script for the preparation the job goes through, which shows that processing
        // was cleared on both refusal paths.
        harness.handler.onPrepare = nullptr;
        startJob(countingUuid(0x20));
        ASSERT_TRUE(waitForJobEnd()) << "the next job starts";
    }
}

TEST_F(SlaveJobHandlingTest, RunThatFailsOrThrowsEndsAsFailed)
{
    struct Case
    {
        const char* why;
        ScriptedHandler::Perform perform;
    };
    const std::vector<Case> cases = {
        {"returns false", [](ProcessingEventHandler&, const StopFunction&) { return false; }},
        {"throws", [](ProcessingEventHandler&, const StopFunction&) -> bool {
             throw std::runtime_error("step failed");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        master().clearNotifications();
        harness.delegate.clear();
        harness.handler.onPerform = c.perform;
        // The same job identifier is started in both cases; the slave does not compare it with the
        // previous job's.
        startJob(job);
        ASSERT_TRUE(waitForJobEnd());
        EXPECT_EQ(notificationsNamed("JobDidFinish").at(0).finishType, JobFinishType::failed);
        EXPECT_EQ(currentProgress().state, JobState::failed);
        EXPECT_EQ(jobEvents(), (Strings{"begin " + text(job), "end " + text(job) + " 1"}));
    }
}

} // namespace
} // namespace Distribution::Testing
