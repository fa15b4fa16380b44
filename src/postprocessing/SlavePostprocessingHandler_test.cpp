/*
 * Drives the job handler as a slave does, through its base class, and checks what reaches the
 * event handler: refusals, forwarded log and progress, failures, stopping and aborting. Probe
 * steps count their executions and run a hook, with which a test can throw or block in the middle
 * of a job. RecordingEvents keeps each message as a pair of level and text, so whole logs can be
 * compared. The last tests check the conversion of levels and times without a handler.
 */
#include "postprocessing/SlavePostprocessingHandler.h"

#include "postprocessing/ProcessException.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/testing/ProbeStep.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Libraries::Devices::Postprocessing::Distributed {
namespace {

using testing::ProbeStep;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vk::logging::LogLevel;
using vk::logging::LogMessage;
using Entry = std::pair<std::int32_t, std::wstring>;

// The shape every separator has on the wire here: level 3 and an empty text.
const Entry separator{3, L""};
// An aborted run logs this at error level, followed by a separator.
const Entry aborted{2, L"The postprocessing step was aborted by the user"};

// The slave's side: keeps what the job handler reports.
class RecordingEvents : public Distribution::ProcessingEventHandler
{
public:
    void progressChanged(double value) override
    {
        // Reports can come from the thread that runs the job. The tests read the lists without the
        // lock, which is sound once performPostprocessing has returned or its thread was joined.
        std::lock_guard lock(mutex);
        progress.push_back(value);
    }

    void logMessage(const Distribution::Protocol::LogMessage& message) override
    {
        std::lock_guard lock(mutex);
        // Times arrive in whole seconds.
        EXPECT_EQ(message.time.time_of_day().fractional_seconds(), 0);
        entries.emplace_back(message.level, message.text);
    }

    std::mutex mutex;
    std::vector<double> progress;
    std::vector<Entry> entries;
};

// Parameters of a kind the handler does not know.
class OtherParameters : public Distribution::Protocol::ProcessingParameters
{
};

std::shared_ptr<ProbeStep> probe(std::wstring name)
{
    return std::make_shared<ProbeStep>(std::move(name));
}

class SlavePostprocessingHandlerTest : public ::testing::Test
{
protected:
    // Callers may pass get() of the returned temporary: preparePostprocessing copies the name, the
    // steps and the folder before the wrapper is destroyed at the end of the statement.
    std::shared_ptr<ProcessingParametersWrapper> job(
        std::vector<std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>> steps,
        const boost::filesystem::path& output) const
    {
        auto parameters = std::make_shared<ProcessingParametersWrapper>();
        parameters->jobName = L"Batch";
        parameters->steps = std::move(steps);
        parameters->outputDirectory = output.native();
        return parameters;
    }

    std::vector<std::string> logLines(const boost::filesystem::path& output) const
    {
        // The run writes its log into the output folder. If the file is missing the stream fails
        // to open, the loop ends at once and the result is empty.
        std::ifstream file((output / "Postprocessing.log").native());
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    vk::testing::TemporaryFolder folder;
    SlavePostprocessingHandler handler;
    // The slave drives the handler through its interface.
    Distribution::ProcessingHandler& slaveSide = handler;
    RecordingEvents events;
};

TEST_F(SlavePostprocessingHandlerTest, RefusesJobParametersThatAreNotAWrapperSilently)
{
    // Both cases share one recorder, which must stay empty to the end.
    const OtherParameters other;
    const Distribution::Protocol::ProcessingParameters* const cases[] = {nullptr, &other};
    for (const auto* parameters : cases) {
        SCOPED_TRACE(parameters == nullptr ? "no parameters" : "another kind of parameters");
        EXPECT_FALSE(slaveSide.preparePostprocessing(events, "node-1", parameters));
        // The refused preparation left no runner, so this returns before the "Processing job on
        // node" line would be reported.
        EXPECT_FALSE(slaveSide.performPostprocessing("node-1", [] { return false; })) << "no job was prepared";
        EXPECT_THAT(events.entries, IsEmpty());
        EXPECT_THAT(events.progress, IsEmpty());
    }
}

TEST_F(SlavePostprocessingHandlerTest, MissingOutputFolderRefusesTheJobNamingTheNode)
{
    // This folder is not created, so the output folder check fails.
    const auto missing = folder.path() / "missing";
    auto step = probe(L"one");

    // The bytes C3 B6 are the UTF-8 form of the o with umlaut expected below. The literal is split
    // because "de" are hex digits and would otherwise be read as part of the escape.
    EXPECT_FALSE(slaveSide.preparePostprocessing(events, "n\xc3\xb6" "de-1", job({step}, missing).get()));

    EXPECT_THAT(events.entries,
                ElementsAre(Entry{2, L"The folder \"" + vk::widePath(missing.generic_path()) + L"\" was not found."},
                            Entry{2, L"The job cannot be processed on node \"n\u00f6de-1\""}, separator));
    // Preparation checks the steps' job but runs nothing.
    EXPECT_EQ(step->executions, 0);
}

TEST_F(SlavePostprocessingHandlerTest, CompletedJobForwardsItsLogAndProgress)
{
    auto first = probe(L"one");
    // Of two equally weighted steps, half of the first is a quarter of the job: 0.5 / 2 = 0.25,
    // the value looked for below.
    first->onExecute = [](const KELMIRO::utils::Progress& progress) { progress.setProgress(0.5); };
    auto parameters = job({first, probe(L"two")}, folder.path());

    ASSERT_TRUE(slaveSide.preparePostprocessing(events, "node-1", parameters.get()));
    EXPECT_TRUE(slaveSide.performPostprocessing("node-1", [] { return false; }));

    // Stops the test before the indexing and the end() - 2 below could leave the list.
    ASSERT_GE(events.entries.size(), 4u);
    EXPECT_EQ(events.entries.front(), (Entry{0, L"Processing job on node \"node-1\""}));
    // The node line comes from the handler itself, before the run; from this entry on the runner's
    // own log is forwarded.
    EXPECT_EQ(events.entries[1], (Entry{0, L"Postprocessing parameters:"}));
    EXPECT_THAT(events.entries, Contains(Entry{0, L"Step 2: two"}));
    EXPECT_THAT(std::vector(events.entries.end() - 2, events.entries.end()),
                ElementsAre(Entry{0, L"Postprocessing completed successfully"}, separator));
    // A completed job logs no warning and no error, and level 3 is accepted just for an empty
    // separator.
    for (const auto& [level, text] : events.entries)
        EXPECT_TRUE(level == 0 || (level == 3 && text.empty())) << level;

    EXPECT_THAT(events.progress, Contains(0.25)) << "the first step's own half";
    EXPECT_EQ(events.progress.back(), 1.0);
    // Forwarding does not replace the log file: the same run writes both.
    EXPECT_FALSE(logLines(folder.path()).empty());
}

TEST_F(SlavePostprocessingHandlerTest, FailedRunIsReportedAsOneError)
{
    // Makes a list of one step whose hook calls raise. The function is captured by copy because
    // the step runs long after this call has returned.
    const auto throwing = [](std::function<void()> raise) {
        auto step = probe(L"failing");
        step->onExecute = [raise](const KELMIRO::utils::Progress&) { raise(); };
        return std::vector<std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>>{step};
    };
    struct Case
    {
        const char* why;
        std::vector<std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>> steps;
        std::wstring error;
    };
    // In all three cases preparation succeeds and the failure arises in the run, once before any
    // step and twice inside one.
    const Case cases[] = {
        {"no steps: prepare agrees, the run refuses", {}, L"Internal error: Processing steps are empty"},
        {"a tool exited with code 3",
         throwing([] { throw Control::Processes::ProcessException(Control::Processes::ProcessExceptionCode::ExitCode, 3); }),
         L"The postprocessing step exited with error code 3"},
        {"not a standard exception", throwing([] { throw 42; }), L"Unknown exception."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new handler and recorder for each case, so that the error count below covers one run.
        RecordingEvents caseEvents;
        SlavePostprocessingHandler caseHandler;
        Distribution::ProcessingHandler& caseSlaveSide = caseHandler;
        ASSERT_TRUE(caseSlaveSide.preparePostprocessing(caseEvents, "node-1", job(c.steps, folder.path()).get()));

        EXPECT_FALSE(caseSlaveSide.performPostprocessing("node-1", [] { return false; }));

        ASSERT_FALSE(caseEvents.entries.empty());
        // Unlike an aborted job, a failed one ends with the error itself, without a separator
        // after it.
        EXPECT_EQ(caseEvents.entries.back(), (Entry{2, c.error}));
        // Exactly one error shows that the runner and performPostprocessing do not both report the
        // same failure.
        EXPECT_EQ(std::count_if(caseEvents.entries.begin(), caseEvents.entries.end(),
                                [](const Entry& entry) { return entry.first == 2; }),
                  1);
    }
}

TEST_F(SlavePostprocessingHandlerTest, StopFunctionEndsTheJobAsAborted)
{
    auto step = probe(L"one");
    ASSERT_TRUE(slaveSide.preparePostprocessing(events, "node-1", job({step}, folder.path()).get()));

    // The function says stop from the start, and it is asked before the first step, so that step
    // must not run.
    EXPECT_FALSE(slaveSide.performPostprocessing("node-1", [] { return true; }));

    EXPECT_EQ(step->executions, 0);
    ASSERT_GE(events.entries.size(), 2u);
    EXPECT_THAT(std::vector(events.entries.end() - 2, events.entries.end()), ElementsAre(aborted, separator));
}

TEST_F(SlavePostprocessingHandlerTest, AbortWhileAStepRunsSkipsTheRestAndEveryLaterJob)
{
    std::promise<void> started;
    std::promise<void> release;
    auto first = probe(L"one");
    // The future is shared because std::function needs a copyable callable and a plain std::future
    // can only be moved.
    first->onExecute = [&, done = release.get_future().share()](const KELMIRO::utils::Progress&) {
        // A promise can be set just once, so this hook relies on the step running a single time.
        started.set_value();
        done.wait();
    };
    auto second = probe(L"two");
    auto third = probe(L"three");
    ASSERT_TRUE(slaveSide.preparePostprocessing(events, "node-1", job({first, second, third}, folder.path()).get()));

    // Starts as true so that the false expected below can come only from the call in the thread.
    bool completed = true;
    // performPostprocessing blocks until the job ends, so it needs a thread of its own while this
    // one aborts.
    std::thread slaveProcess([&] { completed = slaveSide.performPostprocessing("node-1", [] { return false; }); });
    // Waiting until the first step runs matters: an earlier abort would skip that step too, and
    // its execution count would be 0.
    started.get_future().wait();
    // The flag is set while the step is still blocked, so the runner is bound to find it before
    // the second step.
    handler.abort();
    release.set_value();
    // After the join the result and the recorded events can be read without a lock.
    slaveProcess.join();

    EXPECT_FALSE(completed);
    EXPECT_EQ(first->executions, 1) << "a running step is not interrupted";
    EXPECT_EQ(second->executions + third->executions, 0);
    EXPECT_THAT(std::vector(events.entries.end() - 2, events.entries.end()), ElementsAre(aborted, separator));

    // The next job of this handler writes its log and stops before its first step.
    const auto nextOutput = folder.makeFolder("next");
    auto next = probe(L"next");
    // Preparation switches the handler to this recorder, which lets the last check prove that the
    // first one gets nothing from the new job.
    RecordingEvents nextEvents;
    // Preparation still succeeds after an abort, since the flag is looked at only through the
    // run's cancel callback.
    ASSERT_TRUE(slaveSide.preparePostprocessing(nextEvents, "node-1", job({next}, nextOutput).get()));
    EXPECT_FALSE(slaveSide.performPostprocessing("node-1", [] { return false; }));
    EXPECT_EQ(next->executions, 0);
    EXPECT_THAT(nextEvents.entries, Contains(Entry{0, L"Postprocessing parameters:"}));
    EXPECT_THAT(std::vector(nextEvents.entries.end() - 2, nextEvents.entries.end()), ElementsAre(aborted, separator));
    const auto lines = logLines(nextOutput);
    ASSERT_GE(lines.size(), 2u);
    // The last line of the file belongs to the separator, so the abort message is the one before
    // it.
    EXPECT_THAT(lines[lines.size() - 2], ::testing::EndsWith("ERROR The postprocessing step was aborted by the user"));
    EXPECT_THAT(events.entries, ::testing::Not(Contains(Entry{0, L"Step 1: next"}))) << "the old job's events";
}

TEST(ProtocolLogMessageTest, ConvertsLevelsToTheProtocolsFour)
{
    struct Case
    {
        LogLevel level;
        std::int32_t expected;
    };
    const Case cases[] = {
        {LogLevel::Trace, 0}, {LogLevel::Debug, 0}, {LogLevel::Info, 0},
        {LogLevel::Warning, 1}, {LogLevel::Error, 2}, {LogLevel::Fatal, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        const LogMessage message(c.level, std::wstring(L"text"));
        const auto converted = toProtocolLogMessage(message);
        EXPECT_EQ(converted.level, c.expected);
        EXPECT_EQ(converted.text, L"text");
        // Both sides use the same conversion, so this shows only that the message's time is passed
        // on; the cutting is checked in the next test.
        EXPECT_EQ(converted.time, toProtocolTime(message.time()));
    }
    EXPECT_EQ(toProtocolLogMessage(LogMessage::makeSeparator()).level, 3) << "a separator, whatever its level";
}

TEST(ProtocolLogMessageTest, CutsTimesToTheWholeSecond)
{
    using Ticks = LogMessage::Ticks;
    struct Case
    {
        Ticks sinceEpoch;
        boost::posix_time::ptime expected;
        const char* why;
    };
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    // One second is 10,000,000 ticks, so 17,000,000,000,000,000 ticks are 1,700,000,000 seconds
    // after the epoch, which is this date and time.
    const boost::posix_time::ptime second(boost::gregorian::date(2023, 11, 14), boost::posix_time::time_duration(22, 13, 20));
    // The first value lies 9,000,000 ticks, or 0.9 seconds, past the full second, where rounding
    // to the nearest would give the next one. The last lies one tick short of a second and must
    // give 0.
    const Case cases[] = {
        {Ticks(17'000'000'009'000'000), second, "nine tenths after a full second"},
        {Ticks(17'000'000'000'000'000), second, "on the second"},
        {Ticks(9'999'999), epoch, "just before the first second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(toProtocolTime(LogMessage::TimePoint(c.sinceEpoch)), c.expected);
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing::Distributed
