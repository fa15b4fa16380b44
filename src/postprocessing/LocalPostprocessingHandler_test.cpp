/*
 * Runs whole jobs in a temporary output folder and compares the return code or exception, the
 * emitted signals and the job log with what is expected. RecordedRun owns the handler and collects
 * its signals, while entryOf and logEntries bring messages and log lines into one text form so
 * that the two can be compared directly. Probe steps count their checks and executions and run
 * callbacks that report progress, throw, cancel or abort at a chosen moment. Many tests walk a
 * table of cases and build a new RecordedRun for each, since a handler serves one run only. The
 * suspension table and the thread hint are tested without running a job.
 */
#include "postprocessing/LocalPostprocessingHandler.h"

#include "basics/FilesystemException.h"
#include "basics/InternalException.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "basics/YmfException.h"
#include "postprocessing/AddMeasurementsToYmfFileStep.h"
#include "postprocessing/CopyFileStep.h"
#include "postprocessing/FailingSimulatedProcessingStep.h"
#include "postprocessing/PostprocessingException.h"
#include "postprocessing/ProcessException.h"
#include "postprocessing/SimulatedProcessingStep.h"
#include "postprocessing/testing/ProbeStep.h"
#include "vk/base/Utf8.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/testing/MaterialFiles.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Libraries::Devices::Postprocessing {
namespace {

using Control::Processes::ProcessException;
using Control::Processes::ProcessExceptionCode;
using testing::ProbeStep;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pointwise;
using ::testing::StartsWith;
using StepList = PostprocessingHandler::StepList;

// The entry run writes for a cancelled job: it logs a StepAbortedByUser exception as an error but
// does not throw it.
const std::wstring abortedLine = L"ERROR The postprocessing step was aborted by the user";

// "LEVEL text" for a message, "---" for a separator: the form in which the
// tests compare the signal's messages and the job log's entries.
std::wstring entryOf(const vk::logging::LogMessage& message)
{
    if (message.isSeparator())
        return L"---";
    switch (message.level()) {
    case vk::logging::LogLevel::Info: return L"INFO " + message.getMessage();
    case vk::logging::LogLevel::Error: return L"ERROR " + message.getMessage();
    // A level that no test expects gets a prefix of its own, so it fails an exact comparison
    // instead of passing for Info.
    default: return L"OTHER " + message.getMessage();
    }
}

// A runner for one job, recording what it emits.
class RecordedRun
{
public:
    // The listeners capture this, so the object has to stay where it was built; its mutex member
    // already rules out copying.
    explicit RecordedRun(std::optional<std::uint64_t> maximumThreadCount = std::nullopt)
        : handler(maximumThreadCount)
    {
        // The recorders lock because a test may run the job on a second thread while its own
        // thread calls suspend or resume.
        handler.progressChanged.connect([this](Control::Progress::ProcessingProgress value) {
            std::lock_guard lock(mutex);
            progress.push_back(value.fraction);
        });
        handler.messageLogged.connect([this](const vk::logging::LoggingHandler::MessagePointer& message) {
            std::lock_guard lock(mutex);
            messages.push_back(entryOf(*message));
        });
        handler.suspensionStatusChanged.connect([this](SuspensionStatus status) {
            {
                std::lock_guard lock(mutex);
                statuses.push_back(status);
            }
            // Notified after the inner block has released the mutex, so the woken thread can take
            // it at once.
            statusChanged.notify_all();
        });
    }

    // Searches all statuses recorded so far, so one that arrived before the call is found without
    // waiting. There is no time limit: wait only for a status the run is bound to emit.
    void waitForStatus(SuspensionStatus status)
    {
        std::unique_lock lock(mutex);
        statusChanged.wait(lock, [&] { return std::find(statuses.begin(), statuses.end(), status) != statuses.end(); });
    }

    LocalPostprocessingHandler handler;
    // Guards the three vectors below while a job thread is alive. Tests that run the job on their
    // own thread read them without it once run has returned.
    std::mutex mutex;
    std::condition_variable statusChanged;
    std::vector<double> progress;
    std::vector<std::wstring> messages;
    std::vector<SuspensionStatus> statuses;
};

// With the default weight all probes of a job get equal shares, a third each for three of them.
std::shared_ptr<ProbeStep> probe(std::wstring name, std::uint64_t weight = 1)
{
    return std::make_shared<ProbeStep>(std::move(name), weight);
}

// Keeps the order of the probes, so {1, 0} says that the first ran once and the second never.
std::vector<int> executionsOf(const std::vector<std::shared_ptr<ProbeStep>>& probes)
{
    std::vector<int> counts;
    for (const auto& step : probes)
        counts.push_back(step->executions);
    return counts;
}

// Each test gets a fixture, and with it a folder, of its own. The cases of a table share that
// folder, so tables whose cases write a log remove it before each case.
class LocalPostprocessingHandlerTest : public ::testing::Test
{
protected:
    std::wstring output() const { return vk::widePath(folder.path()); }
    // Has to match the log file name in the handler's source, which is not visible from here.
    boost::filesystem::path logFile() const { return folder.path() / "Postprocessing.log"; }

    // The job log's entries in the form of entryOf: the time stamp goes.
    std::vector<std::wstring> logEntries() const
    {
        std::ifstream file(logFile().native(), std::ios::binary);
        // An ASSERT would need a function returning void. After this failure the loop reads
        // nothing and the result is empty.
        EXPECT_TRUE(file.is_open()) << "no job log";
        std::vector<std::wstring> entries;
        std::string line;
        while (std::getline(file, line)) {
            // A separator is a line of dashes of whatever length. The test for an empty line is
            // needed because the search finds no other character there either.
            if (!line.empty() && line.find_first_not_of('-') == std::string::npos) {
                entries.push_back(L"---");
                continue;
            }
            // "2024-03-01 14:05:09.123 INFO text"
            const std::size_t date = line.find(' ');
            // Both variables hold the position of the space that ends their part. In the example
            // above these are 10 and 23, so the entry starts at 24 with the level.
            const std::size_t time = line.find(' ', date + 1);
            entries.push_back(vk::fromUtf8(line.substr(time + 1)));
        }
        return entries;
    }

    vk::testing::TemporaryFolder folder;
};

TEST_F(LocalPostprocessingHandlerTest, WritesTheJobLogInOrderAndCompletesTheProgress)
{
    auto copy = std::make_shared<CopyFileStep>();
    copy->sourcePath = folder.writeFile("in/a.txt", "abc");
    // The test does not create the folder "out" itself; the step has to cope with its absence.
    copy->targetPath = folder.path() / "out" / "b.txt";
    auto wait = std::make_shared<SimulatedProcessingStep>();
    wait->displayName = L"Wait";
    // Taken from the step, so the expected log does not depend on the wording of its name.
    const std::wstring copyName = copy->name().untranslated();

    RecordedRun run;
    EXPECT_EQ(run.handler.run(L"Batch 7", {copy, wait}, output()), 0);

    EXPECT_TRUE(boost::filesystem::exists(copy->targetPath));
    const auto entries = logEntries();
    // The parameters of both steps come first, ahead of the separator that ends that block. After
    // that every step opens with a separator and its numbered title, and the closing separator
    // follows the success message.
    EXPECT_THAT(entries, ElementsAre(L"INFO Postprocessing parameters:", L"INFO Job name: \"Batch 7\"",
                                     StartsWith(L"INFO " + copyName + L": copy "),
                                     StartsWith(L"INFO simulate execution of step \"Wait\""), L"---",
                                     L"INFO Starting postprocessing...", L"---", L"INFO Step 1: " + copyName,
                                     HasSubstr(L"Copying"), L"---", L"INFO Step 2: Wait",
                                     HasSubstr(L"Simulate execution of step \"Wait\""), L"INFO step finished",
                                     L"INFO Postprocessing completed successfully", L"---"));
    // Every message also went out on the signal, the same and in the same order.
    EXPECT_EQ(run.messages, entries);

    // Two steps of weight 1: the copy ends at the middle, the wait at the end.
    ASSERT_FALSE(run.progress.empty());
    // Exact comparisons work here: the first step starts at 0, run itself reports 1.0 at the end,
    // and half shares have no rounding error.
    EXPECT_EQ(run.progress.front(), 0.0);
    EXPECT_EQ(run.progress.back(), 1.0);
    EXPECT_THAT(run.progress, ::testing::Contains(0.5));
    // Equal neighbours count as sorted, which matters because the end of one step and the start of
    // the next are both 0.5.
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
}

// Each probe reports only 0.5 itself; its start and end come from executeStep, and the job's last
// 1 comes from run.
TEST_F(LocalPostprocessingHandlerTest, MapsEachStepsProgressOntoItsShareOfTheJob)
{
    struct Case
    {
        std::vector<std::uint64_t> weights;
        // Per step: its start (0), its own 0.5, its end (1); then the job's 1.
        std::vector<double> emitted;
        const char* why;
    };
    // For weights 1, 1, 2 the shares are 0.25, 0.25, 0.5. The third step starts at 0.5, so its own
    // 0.5 arrives as 0.5 + 0.5 * 0.5 = 0.75.
    const Case cases[] = {
        {{1, 1, 2}, {0, 0.125, 0.25, 0.25, 0.375, 0.5, 0.5, 0.75, 1, 1}, "a quarter, a quarter and a half"},
        {{0, 0}, {0, 0.25, 0.5, 0.5, 0.75, 1, 1}, "steps that weigh nothing share equally"},
        {{7}, {0, 0.5, 1, 1}, "a single step covers the job"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        StepList steps;
        for (const std::uint64_t weight : c.weights) {
            auto step = probe(L"half", weight);
            step->onExecute = [](const KELMIRO::utils::Progress& progress) { progress.setProgress(0.5); };
            steps.push_back(step);
        }
        RecordedRun run;
        EXPECT_EQ(run.handler.run(L"job", steps, output()), 0);
        // Shares come from divisions and sums, so the values are compared with a tolerance.
        // Pointwise also requires equal lengths, so an extra or missing report fails.
        EXPECT_THAT(run.progress, Pointwise(DoubleNear(1e-12), c.emitted));
    }
}

TEST_F(LocalPostprocessingHandlerTest, UnmetPreconditionEndsTheJobBeforeAnyStepWithoutALog)
{
    struct Case
    {
        const char* why;
        bool missingFolder;
        // Null in the first case, where the folder is refused before any step is asked.
        std::function<void()> secondStepCheck;
        std::vector<int> checks;
        std::wstring error;
    };
    // Never created. The message shows the path in its generic form, with forward slashes, while
    // the run is given the path as it is.
    const auto missing = folder.path() / "missing";
    const Case cases[] = {
        {"output folder missing", true, nullptr, {0, 0, 0},
         L"ERROR The folder \"" + vk::widePath(missing.generic_path()) + L"\" was not found."},
        {"second step refuses; the third is not asked", false,
         [] { throw Basics::Exceptions::InternalException(L"Simulated precondition failed"); }, {1, 1, 0},
         L"ERROR Internal error: Simulated precondition failed"},
        {"an exception that is not a standard one", false, [] { throw 42; }, {1, 1, 0},
         L"ERROR Internal error: Unexpected exception occurred"},
    };
    // The cases can share the folder without cleaning up, because none of them gets as far as
    // creating a log.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector probes{probe(L"one"), probe(L"two"), probe(L"three")};
        probes[1]->onCheck = c.secondStepCheck;
        RecordedRun run;
        const std::wstring target = c.missingFolder ? vk::widePath(missing) : output();

        EXPECT_EQ(run.handler.run(L"job", {probes[0], probes[1], probes[2]}, target), 1);

        EXPECT_EQ(std::vector<int>({probes[0]->checks, probes[1]->checks, probes[2]->checks}), c.checks);
        EXPECT_EQ(executionsOf(probes), std::vector<int>({0, 0, 0}));
        // Exactly one message: neither the parameters nor the start of the job were announced.
        EXPECT_THAT(run.messages, ElementsAre(c.error));
        EXPECT_FALSE(boost::filesystem::exists(logFile()));
        // Checking for the folder must not create it.
        EXPECT_FALSE(boost::filesystem::exists(missing));
    }
}

TEST_F(LocalPostprocessingHandlerTest, EmptyStepListThrowsBeforeAnythingIsChecked)
{
    RecordedRun run;
    // Written as a try block because the message is checked along with the type.
    try {
        run.handler.run(L"job", {}, output());
        FAIL() << "no exception";
    } catch (const Basics::Exceptions::InternalException& error) {
        EXPECT_EQ(error.message(), L"Internal error: Processing steps are empty");
    }
    // Unlike a failed precondition, an empty list is not logged at all; the exception is the only
    // report.
    EXPECT_THAT(run.messages, IsEmpty());
    EXPECT_FALSE(boost::filesystem::exists(logFile()));
}

TEST_F(LocalPostprocessingHandlerTest, FailingStepLeavesTheRunAfterTheLogWasClosed)
{
    // The exception is captured by value with its own type, so the step throws exactly that type
    // and the handler's catch for ProcessException can tell it from others.
    const auto throwing = [](auto exception) {
        auto step = probe(L"failing");
        step->onExecute = [exception](const KELMIRO::utils::Progress&) { throw exception; };
        return step;
    };
    auto simulated = std::make_shared<FailingSimulatedProcessingStep>();
    simulated->displayName = L"failing";

    struct Case
    {
        const char* why;
        std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> step;
        // Rethrows what left run and catches just the expected type. Any other type escapes the
        // function and fails the test.
        std::function<void(std::exception_ptr)> expect;
    };
    const Case cases[] = {
        {"a tool that exited with code 3 becomes a step failure with that code",
         throwing(ProcessException(ProcessExceptionCode::ExitCode, 3)),
         [](std::exception_ptr error) {
             try {
                 std::rethrow_exception(error);
             } catch (const PostprocessingException& failure) {
                 EXPECT_EQ(failure.code(), PostprocessingExceptionCode::StepExitedWithError);
                 EXPECT_EQ(failure.exitCode(), 3);
             }
         }},
        {"a tool that did not start stays not started", throwing(ProcessException(ProcessExceptionCode::NotStarted, 0)),
         [](std::exception_ptr error) {
             try {
                 std::rethrow_exception(error);
             } catch (const PostprocessingException& failure) {
                 EXPECT_EQ(failure.code(), PostprocessingExceptionCode::StepNotStarted);
             }
         }},
        {"other exceptions pass unchanged", simulated,
         [](std::exception_ptr error) {
             try {
                 std::rethrow_exception(error);
             } catch (const Basics::Exceptions::InternalException& failure) {
                 EXPECT_EQ(failure.message(), L"Internal error: Simulated processing step failed");
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Removes the log of the case before, so the entries read below belong to this case alone.
        boost::filesystem::remove(logFile());
        auto last = probe(L"last");
        RecordedRun run;
        std::exception_ptr error;
        try {
            // The failing step stands in the middle: the first shows that the job got going, the
            // last that nothing runs after the failure.
            run.handler.run(L"job", {probe(L"first"), c.step, last}, output());
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << "no exception";
        c.expect(error);
        EXPECT_EQ(last->executions, 0);

        // Probes whether the file was closed: with the log still open this message would be
        // written to it.
        run.handler.logInfoMessage(L"after the run");
        const auto entries = logEntries();
        EXPECT_THAT(entries, Not(::testing::Contains(L"INFO after the run"))) << "the log was left open";
        EXPECT_THAT(entries, Not(::testing::Contains(L"INFO Postprocessing completed successfully")));
        // The title is logged before the step executes, so the log names the step that failed.
        EXPECT_THAT(entries, ::testing::Contains(L"INFO Step 2: failing"));
    }
}

TEST_F(LocalPostprocessingHandlerTest, CancellationSkipsTheRemainingStepsAndEndsAsAborted)
{
    struct Case
    {
        const char* why;
        int cancelDuringStep; // 0: before the run
        std::vector<int> executions;
        std::vector<double> lastProgress; // empty: none emitted
    };
    // Every step has a third of the job. Step 2 stops at 1/3 + 0.5 * 1/3 = 0.5 and step 3 at 2/3 +
    // 0.5 * 1/3 = 5/6, since a cancelled step does not report its end.
    const Case cases[] = {
        {"before the first step", 0, {0, 0, 0}, {}},
        {"while step 2 runs: it ends without its final 1", 2, {1, 1, 0}, {0.5}},
        {"noticed only after the last step", 3, {1, 1, 1}, {5.0 / 6.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        boost::filesystem::remove(logFile());
        std::atomic<bool> canceled = c.cancelDuringStep == 0;
        std::vector<std::shared_ptr<ProbeStep>> probes;
        for (int i = 1; i <= 3; ++i) {
            auto step = probe(L"step");
            // The step number is copied because the loop variable is gone by the time the step
            // runs; the flag and the case outlive the run.
            step->onExecute = [&canceled, i, &c](const KELMIRO::utils::Progress& progress) {
                // Reported before the flag is set, so the value reaches the listeners while the
                // job is not yet cancelled.
                progress.setProgress(0.5);
                if (i == c.cancelDuringStep)
                    canceled = true;
            };
            probes.push_back(step);
        }
        RecordedRun run;
        run.handler.setCancelCallback([&canceled] { return canceled.load(); });

        EXPECT_EQ(run.handler.run(L"job", {probes[0], probes[1], probes[2]}, output()), 2);

        EXPECT_EQ(executionsOf(probes), c.executions);
        const auto entries = logEntries();
        // The next check steps back two entries from the end, which needs at least two of them.
        ASSERT_GE(entries.size(), 2u);
        EXPECT_THAT(std::vector(entries.end() - 2, entries.end()), ElementsAre(abortedLine, L"---"));
        EXPECT_THAT(entries, ::testing::Contains(L"INFO Starting postprocessing..."));
        // A job cancelled before its first step emits nothing, as executeStep returns ahead of its
        // initial 0.
        if (c.lastProgress.empty())
            EXPECT_THAT(run.progress, IsEmpty());
        else
            EXPECT_THAT(run.progress.back(), DoubleNear(c.lastProgress.front(), 1e-12));
        // Neither the last step's end nor the job's own 1.0 may appear, even when all three steps
        // have run.
        EXPECT_THAT(run.progress, Not(::testing::Contains(1.0)));

        run.handler.logInfoMessage(L"after the run");
        EXPECT_THAT(logEntries(), Not(::testing::Contains(L"INFO after the run"))) << "the log was left open";
    }
}

TEST_F(LocalPostprocessingHandlerTest, AbortStopsTheJobBeforeItsNextStep)
{
    const std::vector probes{probe(L"one"), probe(L"two")};
    RecordedRun run;
    // Called from inside the running step, which still finishes and counts as executed. No cancel
    // callback is set, so abort alone has to stop the job.
    probes[0]->onExecute = [&run](const KELMIRO::utils::Progress&) { run.handler.abort(); };

    EXPECT_EQ(run.handler.run(L"job", {probes[0], probes[1]}, output()), 2);

    EXPECT_EQ(executionsOf(probes), std::vector<int>({1, 0}));
    EXPECT_EQ(logEntries().back(), L"---");
    EXPECT_THAT(logEntries(), ::testing::Contains(abortedLine));
}

TEST_F(LocalPostprocessingHandlerTest, PauseRequestedBeforeTheRunHoldsTheFirstStepUntilResumed)
{
    const std::vector probes{probe(L"one"), probe(L"two")};
    RecordedRun run;
    std::atomic<bool> canceled = false;
    run.handler.setCancelCallback([&canceled] { return canceled.load(); });
    // No job is running yet. The request stays in the handler, and run does not reset it, so it
    // takes effect before the first step.
    run.handler.suspend();

    int result = -1;
    // The job needs a thread of its own: its run blocks in the pause until this thread resumes it.
    std::thread job([&] { result = run.handler.run(L"job", {probes[0], probes[1]}, output()); });
    // Suspended is emitted before the step executes, so from here until the resume the first step
    // cannot have run.
    run.waitForStatus(SuspensionStatus::Suspended);
    EXPECT_EQ(probes[0]->executions, 0);
    // The pause began after the first step's cancellation check: a
    // cancellation now stops only the steps after it.
    canceled = true;
    run.handler.resume();
    // Only after the join may the result and the counters be read without further synchronisation.
    job.join();

    EXPECT_EQ(result, 2);
    EXPECT_EQ(executionsOf(probes), std::vector<int>({1, 0}));
    std::lock_guard lock(run.mutex);
    // Both resume and the woken run say Running; a resume that comes before
    // the run begins to wait leaves the run nothing to wake from.
    using S = SuspensionStatus;
    EXPECT_THAT(run.statuses, ::testing::AnyOf(ElementsAre(S::SuspensionRequested, S::Suspended, S::Running, S::Running),
                                               ElementsAre(S::SuspensionRequested, S::Suspended, S::Running)));
}

// No job runs here, so Suspended never appears: that status is set by the run itself when it
// reaches a step.
TEST(LocalPostprocessingHandlerSuspensionTest, EmitsOnlyTheChangesOfTheTransitionTable)
{
    enum class Call { Suspend, Resume };
    struct Case
    {
        std::vector<Call> calls;
        std::vector<SuspensionStatus> emitted;
        const char* why;
    };
    using S = SuspensionStatus;
    const Case cases[] = {
        {{Call::Suspend}, {S::SuspensionRequested}, "a request from running"},
        {{Call::Suspend, Call::Suspend}, {S::SuspensionRequested}, "a second request changes nothing"},
        {{Call::Suspend, Call::Resume}, {S::SuspensionRequested, S::Running}, "resumed before it took effect"},
        {{Call::Resume}, {}, "resuming a running job changes nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RecordedRun run;
        for (const Call call : c.calls)
            call == Call::Suspend ? run.handler.suspend() : run.handler.resume();
        // The signals are emitted within the calls, on this thread, so there is nothing to wait
        // for.
        EXPECT_EQ(run.statuses, c.emitted);
    }
}

TEST(LocalPostprocessingHandlerThreadingTest, HintFollowsTheMaximumThreadCount)
{
    // Read from a default hint instead of being written down as a number, so the table follows
    // whatever the library chooses.
    const KELMIRO::utils::ThreadingHint defaultHint;
    struct Case
    {
        std::optional<std::uint64_t> maximum;
        int threads;
        const char* why;
    };
    // The last two rows sit on either side of the limit: 4294967294 is still a maximum and is cut
    // to INT_MAX, one more gives the default hint.
    const Case cases[] = {
        {std::nullopt, defaultHint.threadCount(), "no maximum: the default"},
        {3, 3, "the maximum"},
        {0, 1, "at least one thread"},
        {4294967294u, INT_MAX, "a huge maximum stays huge instead of wrapping"},
        {4294967295u, defaultHint.threadCount(), "the largest 32-bit value means no maximum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const LocalPostprocessingHandler handler(c.maximum);
        EXPECT_EQ(handler.threadingHint().threadCount(), c.threads);
        // The priority is the same whether the hint carries a maximum or is the default one.
        EXPECT_EQ(handler.threadingHint().priority(), -5);
    }
}

// Builds the smallest complete measurement for the storage tests: an instrument with one geometry
// and a single sample. Only the name differs between calls.
std::shared_ptr<vk::measurement::Measurement> measuredSpot(const std::wstring& name)
{
    using namespace vk::measurement;
    auto geometry = BidirectionalSpotGeometry::fromCartesianCoordinates(
        Eigen::Vector3d(-0.5, 0.0, 0.8660254037844386), Eigen::Vector3d(0.0, 0.0, 1.0),
        std::make_shared<geometry::DiscAperture>(6.0), L"45as45");
    auto instrument = std::make_shared<MultiAngleDeviceDescription>(L"Maker", L"MA-T", L"42");
    // The instrument and the sample below share one geometry object, so the sample belongs to a
    // geometry its instrument lists.
    instrument->emplaceGeometry(geometry);
    auto result = std::make_shared<Measurement>(Measurement::InstrumentPointer(instrument), name);
    // Two points are enough, as the tests count stored measurements and do not look at their
    // values.
    const vk::Spectrum spectrum(std::vector<float>{400.0f, 700.0f}, std::vector<float>{0.5f, 0.25f});
    result->addSample(Measurement::SamplePointer(std::make_shared<const ReflectanceSample>(spectrum, geometry)));
    return result;
}

TEST_F(LocalPostprocessingHandlerTest, YmfMeasurementStepStoresItsMeasurementsOrFailsWithoutItsMaterial)
{
    const auto ymf = folder.path() / "material.ymf";
    Materials::testing::writeMaterialFile(ymf, {{"M", {}}});
    auto step = std::make_shared<AddMeasurementsToYmfFileStep>();
    step->materialName = L"M";
    step->ymfFilePath = ymf;
    // Three measurements make the step report thirds.
    step->measurements = {measuredSpot(L"a"), measuredSpot(L"b"), measuredSpot(L"c")};
    {
        RecordedRun run;
        EXPECT_EQ(run.handler.run(L"job", {step}, output()), 0);
        // One step of the job: its reports are the job's, one after another.
        const std::vector<double> reported = {1.0 / 3.0, 2.0 / 3.0, 1.0, 1.0};
        // Looks for the four values as neighbours instead of comparing the whole list, which also
        // holds the starting 0 and the final 1.0 from run.
        const auto found = std::search(run.progress.begin(), run.progress.end(), reported.begin(), reported.end(),
                                       [](double a, double b) { return std::abs(a - b) < 1e-12; });
        EXPECT_NE(found, run.progress.end()) << ::testing::PrintToString(run.progress);
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
        EXPECT_THAT(logEntries(), ::testing::IsSupersetOf({L"INFO adding measurement a", L"INFO adding measurement c",
                                                           L"INFO Postprocessing completed successfully"}));
    }
    {
        // Opens the file anew, so the count comes from what was stored and not from the objects
        // the step holds.
        ymf::YmfFile file(vk::widePath(ymf), false, true, false);
        auto* material = dynamic_cast<ymf::YmfMaterialNode*>(file.getMaterials(false)->getChild("M"));
        // Ends the test when there is no measurements node, as the next line would dereference a
        // null pointer.
        ASSERT_NE(material->findMeasurements(), nullptr);
        EXPECT_EQ(material->findMeasurements()->numChildren(), 3u);
    }

    // The same step is used again with a material that the file does not contain; the handler is a
    // new one.
    step->materialName = L"Missing";
    RecordedRun run;
    try {
        run.handler.run(L"job", {step}, output());
        ADD_FAILURE() << "the job succeeded";
    } catch (const Basics::Exceptions::YmfException& error) {
        // The exception arrives with its own type because executeStep translates only
        // ProcessException.
        EXPECT_EQ(error.message(),
                  L"Material \"Missing\" not found in file \"" + vk::widePath(ymf.generic_path()) + L"\".");
    }
}

// A FIFO named as the job's Ymf file would hold the job, and its stop, for
// ever; the job runs in a child that is killed where it waits.
TEST_F(LocalPostprocessingHandlerTest, AJobWhoseYmfFileIsAFifoFailsAtOnceSayingSo)
{
    const auto ymf = folder.path() / "material.ymf";
    vk::testing::makeFifo(ymf.string());
    auto step = std::make_shared<AddMeasurementsToYmfFileStep>();
    step->materialName = L"M";
    step->ymfFilePath = ymf;
    step->measurements = {measuredSpot(L"a")};
    // The text returned by the function comes back as the child's report, so success and failure
    // can be told apart in this process.
    const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
        RecordedRun run;
        try {
            run.handler.run(L"job", {step}, output());
            return std::string("the job succeeded");
        } catch (const Basics::Exceptions::FilesystemException& error) {
            return vk::toUtf8(error.message());
        }
    });
    // Status 0 shows that the child ended by itself and was not killed while waiting.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "The file \"" + ymf.string() + "\" could not be read. Is a FIFO.");
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
