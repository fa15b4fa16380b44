/*
 * Checks the log handler against real files in a temporary folder, comparing what the signal
 * delivers with the lines that end up on disk. A recording handler collects the emitted messages,
 * and the tests close the file before reading it back. Time stamps vary from run to run, so lines
 * are matched by their endings. The remaining cases cover a folder that does not exist, a pipe in
 * place of the log, and several threads logging at once.
 */
#include "vk/logging/LoggingHandler.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vk::logging {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// Splits at line feeds, so a line break that reached the file unescaped would show up as an extra
// line. A file that cannot be opened gives an empty list.
std::vector<std::string> readLines(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The comparable part of a message; the time is left out because a test cannot predict it.
struct Recorded
{
    LogLevel level;
    std::wstring text;
    bool separator;
    bool operator==(const Recorded&) const = default;
};

// Connects its slot in the constructor, so messages logged before a file is opened are recorded as
// well.
class RecordingHandler : public LoggingHandler
{
public:
    RecordingHandler()
    {
        messageLogged.connect([this](const MessagePointer& message) {
            // The handler emits outside its own lock, so this slot can run on several threads at
            // once and needs a mutex of its own.
            std::lock_guard guard(mutex);
            received.push_back({message->level(), message->getMessage(), message->isSeparator()});
        });
    }

    std::mutex mutex;
    std::vector<Recorded> received;
};

class LoggingHandlerTest : public ::testing::Test
{
protected:
    vk::testing::TemporaryFolder folder;
    // Initialised from folder, so it has to be declared after it, and logFile after both.
    std::filesystem::path folderPath{folder.path().native()};
    std::filesystem::path logFile{folderPath / "Postprocessing.log"};
};

TEST_F(LoggingHandlerTest, WritesEveryMessageToTheFileAndTheSignalInOrder)
{
    RecordingHandler handler;
    handler.openLogFile(folderPath, L"Postprocessing.log");
    handler.logInfoMessage(L"Starting postprocessing...");
    handler.log(L"gr\u00fcn \u6e2c\u5b9a");
    handler.logSeparator();
    handler.logException(std::make_exception_ptr(std::runtime_error("tool failed")));
    handler.closeLogFile();

    // The separator arrives as an information message with empty text; only its flag tells it from
    // an empty message.
    EXPECT_THAT(handler.received,
                ElementsAre(Recorded{LogLevel::Info, L"Starting postprocessing...", false},
                            Recorded{LogLevel::Info, L"gr\u00fcn \u6e2c\u5b9a", false},
                            Recorded{LogLevel::Info, L"", true}, Recorded{LogLevel::Error, L"tool failed", false}));

    const std::vector<std::string> lines = readLines(logFile);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[0], EndsWith(" INFO Starting postprocessing..."));
    EXPECT_THAT(lines[1], EndsWith(" INFO gr\xc3\xbcn \xe6\xb8\xac\xe5\xae\x9a")) << "the file is UTF-8";
    // A separator line is the bare dashes, with no time or level, so it can be compared whole.
    EXPECT_EQ(lines[2], std::string(80, '-'));
    EXPECT_THAT(lines[3], EndsWith(" ERROR tool failed"));
}

TEST_F(LoggingHandlerTest, EmitsWithoutAFileAndAppendsAcrossReopening)
{
    RecordingHandler handler;
    handler.logInfoMessage(L"before the file");
    handler.openLogFile(folderPath, L"Postprocessing.log");
    handler.logInfoMessage(L"first run");
    handler.closeLogFile();
    handler.logInfoMessage(L"between runs");
    handler.openLogFile(folderPath, L"Postprocessing.log");
    handler.logInfoMessage(L"second run");
    handler.closeLogFile();
    // A second close with no file open must do nothing.
    handler.closeLogFile();

    // Four messages were emitted, but only the two logged while a file was open are in it. The
    // first run's line survives the reopening because the file is opened for appending.
    EXPECT_EQ(handler.received.size(), 4u);
    const std::vector<std::string> lines = readLines(logFile);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], EndsWith("first run"));
    EXPECT_THAT(lines[1], EndsWith("second run"));
}

TEST_F(LoggingHandlerTest, FileShowsOutsideTextAsOneBoundedLineWhileTheSignalKeepsItWhole)
{
    // A job name that tries to forge a second entry and colour the terminal
    // of whoever reads the log.
    const std::wstring forged = L"job\n2024-01-01 00:00:00.000 ERROR forged\x1b[31m";
    // 6 + 40 = 46 characters, the total named in the cut note below.
    const std::wstring longPath = L"/data/" + std::wstring(40, L'p');
    RecordingHandler handler;
    handler.setDisplayLength(20);
    handler.openLogFile(folderPath, L"Postprocessing.log");
    handler.logInfoMessage(forged);
    handler.logInfoMessage(longPath);
    handler.logInfoMessage(L"short");
    handler.closeLogFile();

    ASSERT_EQ(handler.received.size(), 3u);
    // The cut and the escaping apply to the file alone; listeners get the text unchanged.
    EXPECT_EQ(handler.received[0].text, forged);
    EXPECT_EQ(handler.received[1].text, longPath);

    const std::vector<std::string> lines = readLines(logFile);
    ASSERT_EQ(lines.size(), 3u);
    // The 20 characters kept are "job", the line break and the 16 of "2024-01-01 00:00". The line
    // break counts as one although it is shown as two.
    EXPECT_THAT(lines[0], EndsWith(" INFO job\\n2024-01-01 00:00[... cut, 45 characters in all]"));
    EXPECT_THAT(lines[1], EndsWith(" INFO /data/pppppppppppppp[... cut, 46 characters in all]"));
    EXPECT_THAT(lines[2], EndsWith(" INFO short"));

    // 100 exceeds the 45 characters of the text, so nothing is cut and both control characters
    // appear escaped.
    handler.setDisplayLength(100);
    handler.openLogFile(folderPath, L"Postprocessing.log");
    handler.logInfoMessage(forged);
    handler.closeLogFile();
    EXPECT_THAT(readLines(logFile).back(),
                EndsWith(" INFO job\\n2024-01-01 00:00:00.000 ERROR forged\\x1b[31m"));
}

TEST_F(LoggingHandlerTest, RefusesAFileItCannotCreate)
{
    LoggingHandler handler;
    try {
        // Opening creates a missing file but not a missing folder.
        handler.openLogFile(folderPath / "missing", L"Postprocessing.log");
        FAIL() << "expected a file-system error";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.path1(), folderPath / "missing" / "Postprocessing.log");
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

// A pipe nobody reads would hold the open for good; the child's alarm ends an
// open that waits.
TEST_F(LoggingHandlerTest, RefusesAPipeInPlaceOfTheLogWithoutWaiting)
{
    ASSERT_EQ(::mkfifo(logFile.c_str(), 0600), 0);
    // Run in a child process so that an open that blocks ends the child through the alarm signal
    // and not the whole test run.
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        ::alarm(20);
        LoggingHandler handler;
        try {
            handler.openLogFile(folderPath, L"Postprocessing.log");
        } catch (const std::filesystem::filesystem_error& error) {
            return error.path1().string() + ": " + error.code().message();
        }
        // Reached only if the pipe was accepted; the report then differs from the expected error
        // text.
        return std::string("opened");
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, logFile.string() + ": Operation not supported");
}

TEST_F(LoggingHandlerTest, KeepsEntriesWholeWhenThreadsLogAtOnce)
{
    constexpr int threadCount = 8;
    constexpr int messagesPerThread = 200;
    RecordingHandler handler;
    handler.openLogFile(folderPath, L"Postprocessing.log");
    {
        // The threads are joined when this vector goes out of scope, so every message has been
        // logged before the file is closed.
        std::vector<std::jthread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([&handler, t] {
                for (int i = 0; i < messagesPerThread; ++i)
                    handler.logInfoMessage(L"thread " + std::to_wstring(t) + L" message " + std::to_wstring(i)
                                           + L" " + std::wstring(100, L'x'));
            });
    }
    handler.closeLogFile();

    EXPECT_EQ(handler.received.size(), std::size_t{threadCount * messagesPerThread});
    const std::vector<std::string> lines = readLines(logFile);
    // 8 × 200 = 1600 lines. Entries mixed into one another would change this count or break the
    // run of 100 x at a line's end.
    ASSERT_EQ(lines.size(), std::size_t{threadCount * messagesPerThread});
    for (const std::string& line : lines)
        EXPECT_THAT(line, EndsWith(" " + std::string(100, 'x')));
}

} // namespace
} // namespace vk::logging
