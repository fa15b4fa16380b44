/*
 * Checks the job's root progress listener through a subclass that records what it emits and logs.
 * The tests cover clamping against the stored progress, increments from parallel threads, the
 * rules for repeated action texts, the log file and the cancel callback. One of them goes through
 * a Progress handle, the way steps reach the handler.
 */
#include "postprocessing/ProgressHandler.h"

#include "basics/FilesystemException.h"
#include "utils/Progress.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

namespace Libraries::Control::Progress {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// Records what the handler emits and logs.
class RecordingHandler : public ProgressHandler
{
public:
    // The slots run on the thread that reports. Progress is emitted outside the handler's own
    // lock, so parallel workers can enter the first slot together and the list needs a mutex of
    // its own. Action texts are set from a single thread in these tests and go without one.
    RecordingHandler()
    {
        progressChanged.connect([this](ProcessingProgress progress) {
            std::lock_guard guard(mutex);
            emitted.push_back(progress.fraction);
        });
        actionTextChanged.connect([this](std::wstring text) { actionTexts.push_back(std::move(text)); });
        messageLogged.connect([this](const MessagePointer& message) {
            std::lock_guard guard(mutex);
            EXPECT_EQ(message->level(), vk::logging::LogLevel::Info);
            logged.push_back(message->getMessage());
        });
    }

    std::mutex mutex;
    std::vector<double> emitted;
    std::vector<std::wstring> actionTexts;
    std::vector<std::wstring> logged;
};

TEST(ProgressHandlerTest, EmitsTheClampedFractionAndKeepsTheStoredOne)
{
    enum class Operation { Set, Increment };
    struct Case
    {
        Operation operation;
        double value;
        double emitted;
        const char* why;
    };
    // The cases build on each other and must stay in this order. The stored value runs 1.5, 0.5,
    // -0.25, 0.25, 0.75, while 1.0, 0.5, 0.0, 0.25 and 0.75 are emitted. Had the clamped value
    // been stored, the second case would give 0.
    const Case cases[] = {
        {Operation::Set, 1.5, 1.0, "above 1 is emitted as 1"},
        {Operation::Increment, -1.0, 0.5, "but 1.5 was stored"},
        {Operation::Set, -0.25, 0.0, "below 0 is emitted as 0"},
        {Operation::Increment, 0.5, 0.25, "from the stored -0.25"},
        {Operation::Set, 0.75, 0.75, "inside the range unchanged"},
    };
    RecordingHandler handler;
    for (const Case& c : cases) {
        if (c.operation == Operation::Set)
            handler.setProgress(c.value);
        else
            handler.incrementProgress(c.value);
        ASSERT_FALSE(handler.emitted.empty());
        EXPECT_DOUBLE_EQ(handler.emitted.back(), c.emitted) << c.why;
    }
    EXPECT_EQ(handler.emitted.size(), std::size(cases));

    // Comes last because a stored NaN would turn the result of any later increment into NaN.
    handler.setProgress(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(handler.emitted.back())) << "NaN passes unchanged";
}

TEST(ProgressHandlerTest, IncrementsFromManyThreadsAreAllCounted)
{
    constexpr int threadCount = 8;
    constexpr int incrementsPerThread = 1000;
    RecordingHandler handler;
    {
        // A jthread joins in its destructor, so the end of this block waits for all workers.
        std::vector<std::jthread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([&handler] {
                for (int i = 0; i < incrementsPerThread; ++i)
                    handler.incrementProgress(1.0 / 16384.0); // exact in binary, so the order does not matter
            });
    }
    // Emissions from different threads may arrive out of order, so the last one recorded need not
    // be the largest sum. Adding 0 after the join emits the final total once more.
    handler.incrementProgress(0.0);

    // 8 * 1000 increments and the closing one make 8001 emissions. The total is 8000 / 16384 =
    // 0.48828125, below 1, so clamping cannot hide a wrong count.
    EXPECT_EQ(handler.emitted.size(), std::size_t{threadCount * incrementsPerThread + 1});
    EXPECT_EQ(handler.emitted.back(), threadCount * incrementsPerThread / 16384.0);
}

TEST(ProgressHandlerTest, LogsAnActionTextWhenItChangesAndEmitsItEveryTime)
{
    RecordingHandler handler;
    handler.setActionText(L"Decoding");
    handler.setActionText(L"Decoding");
    handler.setActionText(L"");
    handler.setActionText(L"Decoding");
    handler.setActionText(L"Fitting");
    handler.clearActionText();
    handler.setActionText(L"Fitting");

    // The second "Decoding" repeats and is not logged. The empty text is not logged either but
    // replaces the remembered one, so the next "Decoding" is logged again. clearActionText does
    // the same for the second "Fitting".
    EXPECT_THAT(handler.logged, ElementsAre(L"Decoding", L"Decoding", L"Fitting", L"Fitting"));
    // Seven emissions: six from setActionText, repeats included, and the empty one from
    // clearActionText.
    EXPECT_THAT(handler.actionTexts,
                ElementsAre(L"Decoding", L"Decoding", L"", L"Decoding", L"Fitting", L"", L"Fitting"));
}

TEST(ProgressHandlerTest, WritesWhatStepsReportIntoTheJobLog)
{
    vk::testing::TemporaryFolder folder;
    RecordingHandler handler;
    handler.openLogFile(folder.path().native(), L"Postprocessing.log");

    // Steps report through a progress handle whose listener is the handler.
    const KELMIRO::utils::Progress progress(&handler);
    progress.log(L"process \"decode_patterns.exe\" finished");
    progress.setActionText(L"Decoding patterns");
    progress.setActionText(L"Decoding patterns");
    progress.setProgress(0.5);
    // Closed before the file is read back, so that the lines are complete on disk.
    handler.closeLogFile();

    // The repeated action text leaves one entry, and progress leaves none in the log.
    EXPECT_THAT(handler.logged, ElementsAre(L"process \"decode_patterns.exe\" finished", L"Decoding patterns"));
    EXPECT_THAT(handler.emitted, ElementsAre(0.5));
    std::ifstream file((folder.path() / "Postprocessing.log").native());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    // Only the level and the message are compared; whatever the log puts in front of them stays
    // open.
    EXPECT_THAT(lines, ElementsAre(EndsWith(" INFO process \"decode_patterns.exe\" finished"),
                                   EndsWith(" INFO Decoding patterns")));
}

TEST(ProgressHandlerTest, AJobLogThatCannotBeOpenedIsAFileNotWritableError)
{
    vk::testing::TemporaryFolder folder;
    ProgressHandler handler;
    try {
        // The folder does not exist and opening the log does not create it, so the open fails and
        // the handler's override throws.
        handler.openLogFile((folder.path() / "missing").native(), L"Postprocessing.log");
        FAIL() << "expected a file-system exception";
    } catch (const Basics::Exceptions::FilesystemException& error) {
        EXPECT_EQ(error.code(), Basics::Exceptions::FilesystemExceptionCode::FileNotWritable);
        EXPECT_NE(error.message().find(L"/missing/Postprocessing.log"), std::wstring::npos) << error.message();
    }
}

TEST(ProgressHandlerTest, AnswersIsCanceledThroughTheCancelCallback)
{
    ProgressHandler handler;
    EXPECT_FALSE(handler.isCanceled()) << "no callback yet";

    bool abortRequested = false;
    // The variable is captured by reference, so the change below shows that the callback is asked
    // anew on each call and its answer is not kept.
    handler.setCancelCallback([&abortRequested] { return abortRequested; });
    EXPECT_FALSE(handler.isCanceled());
    abortRequested = true;
    EXPECT_TRUE(handler.isCanceled());

    handler.setCancelCallback({});
    EXPECT_FALSE(handler.isCanceled()) << "an emptied callback is no callback";
}

TEST(ProgressHandlerTest, OffersTheDefaultThreadingHint)
{
    const ProgressHandler handler;
    // The thread count is compared with that of a freshly built hint, the priority with the fixed
    // value -5.
    const KELMIRO::utils::ThreadingHint expected;
    EXPECT_EQ(handler.threadingHint().threadCount(), expected.threadCount());
    EXPECT_EQ(handler.threadingHint().priority(), -5);
}

} // namespace
} // namespace Libraries::Control::Progress
