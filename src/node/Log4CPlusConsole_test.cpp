/*
 * Calls the slots of a Log4CPlusConsole directly and compares the whole printed output with the
 * expected lines, so that an extra, missing or reordered line fails as well as a wrong one. Output
 * is taken either from a capture of std::cout or, where a ConsoleOutput is needed, from the read
 * end of a pipe; linesOf then strips the changing time stamp and readFile fetches the debug file
 * for the same comparison. The stop messages are also tested against a full FIFO as debug file,
 * with std::async running the calls that might block. Those tests have to drain the FIFO before
 * they end, because the futures join their threads on destruction.
 */
#include "node/Log4CPlusConsole.h"

#include "node/ConsoleOutput.h"
#include "node/testing/NodeTestSupport.h"
#include "vk/base/RegularFileOpening.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <log4cplus/loglevel.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Distribution::DebugCategory;
using Distribution::Protocol::JobFinishType;
using Distribution::Protocol::LogMessage;
using NodeTesting::CoutCapture;
using testing::ElementsAre;
using testing::IsEmpty;

// The lines of the captured output without the level and time stamp, each as
// "LEVEL|text"; a line without the expected shape is kept whole, so it fails
// the comparison visibly.
std::vector<std::string> linesOf(const std::string& output)
{
    // Anchored at both ends, with the level as group 1 and the text as group 2. The dot does not
    // match a carriage return, so a line with a raw one in its text fails the match and is
    // compared whole. Static, so that the expression is compiled once.
    static const std::regex shape(R"(^([A-Z]+) - \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
    std::vector<std::string> lines;
    std::istringstream stream(output);
    // Splitting at newlines gives no empty entry for the final one: "a\nb\n" yields two lines, and
    // empty output yields an empty vector, which IsEmpty can check.
    for (std::string line; std::getline(stream, line);) {
        std::smatch match;
        // "INFO - 2024-03-14 10:05:03 Starting done" becomes "INFO|Starting done".
        lines.push_back(std::regex_match(line, match, shape) ? match[1].str() + "|" + match[2].str() : line);
    }
    return lines;
}

std::string readFile(const std::filesystem::path& path)
{
    // A file that does not exist gives an empty string, not an exception, so the caller's
    // comparison fails with the expected lines shown.
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

LogMessage messageAt(boost::posix_time::time_duration timeOfDay, std::wstring text)
{
    LogMessage message;
    // The date is arbitrary, as the expected lines show only the message's time of day. It is
    // separate from the stamp that linesOf removes, which is why "10:05:03" is still there in the
    // compared text.
    message.time = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 14), timeOfDay);
    message.level = 2; // not printed
    message.text = std::move(text);
    return message;
}

// One row of the event table: a call on a fresh console and everything that call is expected to
// print.
struct SlotCase
{
    const char* name;
    // Takes the console as a parameter, so the table can be built before a console exists and no
    // row sees settings left by another.
    std::function<void(Log4CPlusConsole&)> trigger;
    std::vector<std::string> lines;
};

// The rows also fix the fallbacks: without an application the start lines carry no further
// details, without a file name the identifier warning omits the path, and a finish type outside
// the enumeration, such as 7, prints as "unknown".
TEST(Log4CPlusConsole, PrintsEachEventAsTimeStampedLinesAtItsLevel)
{
    using namespace boost::posix_time;
    // Declared before the table, whose lambdas capture it by reference; it has to outlive the loop
    // that runs them.
    const QString job = "0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b";
    const std::vector<SlotCase> cases = {
        {"failure", [](auto& c) { c.onNodeFailure(); }, {"ERROR|Error: application error."}},
        {"connection event", [](auto& c) { c.onConnectionEvent("Connection from 127.0.0.1:4000 broken: x."); },
         {"WARN|Connection from 127.0.0.1:4000 broken: x."}},
        {"identifier not saved", [](auto& c) { c.onNodeIdentifierNotSaved("/data/node.uuid", "Is a directory"); },
         {"WARN|Cannot save the node identifier in /data/node.uuid: Is a directory"}},
        {"identifier not saved without a data folder", [](auto& c) { c.onNodeIdentifierNotSaved("", "no home"); },
         {"WARN|Cannot save the node identifier: no home"}},
        {"identifier file not locked",
         [](auto& c) { c.onNodeIdentifierFileNotLocked("/data/node.uuid", "No locks available"); },
         {"WARN|Cannot lock the node identifier file /data/node.uuid: No locks available. The node uses its "
          "identifier, but a second node on this data folder would not be kept from it."}},
        {"discovery issues", [](auto& c) { c.onNodeEncounteresDiscoveryIssues(); },
         {"INFO|Distribution Server cannot connect. Please check firewall and network settings."}},
        {"will start without application", [](auto& c) { c.onNodeWillStart(); }, {"INFO|Starting ... "}},
        {"did start without application", [](auto& c) { c.onNodeDidStart(true); }, {"INFO|Starting done"}},
        {"failed start", [](auto& c) { c.onNodeDidStart(false); }, {"ERROR|Starting failed"}},
        {"will stop", [](auto& c) { c.onNodeWillStop(); }, {"INFO|Stopping ... "}},
        {"did stop", [](auto& c) { c.onNodeDidStop(); }, {"INFO|Stopping ... done"}},
        {"discovered", [](auto& c) { c.onServerDiscovered("127.0.0.1"); },
         {"INFO|Distribution server discovered: 127.0.0.1"}},
        {"connected", [](auto& c) { c.onServerConnected("master", "id-1"); },
         {"INFO|Distribution server connected: master (id-1)"}},
        {"disconnected", [](auto& c) { c.onServerDisconnected(QString::fromUtf8("Maß"), "id-2"); },
         {"INFO|Distribution server disconnected: Maß (id-2)"}},
        {"began", [&](auto& c) { c.onBeganProcessing(job); },
         {"INFO|Began processing Job 0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b"}},
        {"ended succeeded", [&](auto& c) { c.onEndedProcessing(job, JobFinishType::succeeded); },
         {"INFO|Ended processing Job 0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b (succeeded)"}},
        {"ended failed", [&](auto& c) { c.onEndedProcessing(job, JobFinishType::failed); },
         {"INFO|Ended processing Job 0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b (failed)"}},
        {"ended aborted", [&](auto& c) { c.onEndedProcessing(job, JobFinishType::aborted); },
         {"INFO|Ended processing Job 0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b (aborted)"}},
        {"ended with an unknown finish type", [&](auto& c) { c.onEndedProcessing(job, JobFinishType(7)); },
         {"INFO|Ended processing Job 0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b (unknown)"}},
        {"job message in whole seconds",
         [&](auto& c) { c.onProcessingMessage(job, messageAt(hours(10) + minutes(5) + seconds(3), L"Copying")); },
         {"INFO|10:05:03 Copying"}},
        {"job message with a fraction",
         [&](auto& c) { c.onProcessingMessage(job, messageAt(hours(23) + milliseconds(250), L"Grün")); },
         {"INFO|23:00:00.250000 Grün"}},
    };
    for (const SlotCase& slotCase : cases) {
        SCOPED_TRACE(slotCase.name);
        // Constructed before the console and therefore destroyed after it, so the capture covers
        // the console's whole life, including anything printed by its constructor.
        CoutCapture capture;
        Log4CPlusConsole console;
        slotCase.trigger(console);
        EXPECT_EQ(linesOf(capture.text()), slotCase.lines);
    }
}

// A category is a bit number in the flags: a message is printed if the bit of its category is set,
// and a new console starts with no bit set.
TEST(Log4CPlusConsole, PrintsDebugOutputOnlyForEnabledCategories)
{
    CoutCapture capture;
    Log4CPlusConsole console;
    console.onDebugOutput(DebugCategory::Jobs, "hidden");
    EXPECT_THAT(linesOf(capture.text()), IsEmpty());

    console.enableDebugCategory(static_cast<int>(DebugCategory::Jobs));
    console.onDebugOutput(DebugCategory::Jobs, "job 1");
    console.onDebugOutput(DebugCategory::Rpc, "still hidden");
    EXPECT_THAT(linesOf(capture.text()), ElementsAre("DEBUG|Jobs: job 1"));
    // Jobs is category 1, so enabling it sets the value 2 and leaves Rpc switched off.
    EXPECT_EQ(console.debugCategories(), 1u << 1);

    capture.clear();
    console.enableDebugCategory(31); // beyond the flags: nothing changes
    EXPECT_EQ(console.debugCategories(), 1u << 1);
    console.enableAllDebugCategories();
    // Bits 0 to 30 are set, one for each of the 31 categories; the top bit of the 32-bit value
    // stays clear.
    EXPECT_EQ(console.debugCategories(), 0x7FFFFFFFu);
    console.onDebugOutput(DebugCategory::Rpc, "call");
    // Category 7 has its bit set but no name of its own, so it is printed as "Uncategorized".
    // Category 31 below has no bit even with everything enabled, so it prints nothing.
    console.onDebugOutput(DebugCategory(7), "odd");
    console.onDebugOutput(DebugCategory(31), "beyond the flags");
    EXPECT_THAT(linesOf(capture.text()), ElementsAre("DEBUG|Rpc: call", "DEBUG|Uncategorized: odd"));
}

// Cutting comes before escaping: the length limit and the reported total count the characters as
// the peer sent them, not the longer escaped form.
TEST(Log4CPlusConsole, PrintsPeerTextOnOneLineEscapedAndCut)
{
    using namespace boost::posix_time;
    // A master name that tries to end its line, forge one of its own and
    // clear the terminal.
    const QString forgedName = QString::fromStdWString(L"evil\nINFO - 2024-01-01 00:00:00 Job done\x1b[2J");
    const NodeTesting::TemporaryFolder folder;
    const auto debugFile = folder.path() / "debug.log";
    CoutCapture capture;
    Log4CPlusConsole console;
    console.setDebugFile(debugFile.wstring());
    console.onServerConnected(forgedName, "id-1");
    // Applies from the next line on. The forged name above was printed at the default length, in
    // full, so its escapes can be seen.
    console.setDisplayLength(8);
    console.onServerDisconnected(QString::fromStdWString(L"master-with-a-long-name"), "id-2");
    // Eleven characters, with the carriage return counted as one. The first eight are kept, and
    // the carriage return falls into the part cut away.
    console.onProcessingMessage("job", messageAt(hours(1), L"0123456789\r"));
    console.enableAllDebugCategories();
    // The limit of 8 keeps "From 127" out of 17 characters. The category name "Discovery: " is
    // added by the console and does not count towards the limit.
    console.onDebugOutput(DebugCategory::Discovery, QString::fromStdWString(L"From 127.0.0.1: \x07"));

    const std::vector<std::string> expected = {
        "INFO|Distribution server connected: evil\\nINFO - 2024-01-01 00:00:00 Job done\\x1b[2J (id-1)",
        "INFO|Distribution server disconnected: master-w[... cut, 23 characters in all] (id-2)",
        "INFO|01:00:00 01234567[... cut, 11 characters in all]",
        "DEBUG|Discovery: From 127[... cut, 17 characters in all]",
    };
    EXPECT_EQ(linesOf(capture.text()), expected);
    console.setDebugFile(L"");
    EXPECT_EQ(linesOf(readFile(debugFile)), expected) << "the debug file shows the same lines";
}

// One debug file is attached at a time. Setting another moves the following lines to it, and an
// empty path leaves the console as the only target.
TEST(Log4CPlusConsole, DebugFileTakesEveryLineUntilReplacedOrDetached)
{
    const NodeTesting::TemporaryFolder folder;
    // The parent folder does not exist yet, so this path also checks that setDebugFile creates it.
    const auto first = folder.path() / "missing" / "first.log";
    const auto second = folder.path() / "second.log";
    {
        CoutCapture capture;
        Log4CPlusConsole console;
        console.setDebugFile(first.wstring());
        console.onNodeWillStop();
        console.setDebugFile(second.wstring());
        console.onNodeDidStop();
        console.setDebugFile(L"");
        // Printed after the detaching, so it has to appear on the console and in neither file.
        console.onNodeFailure();
        // The console itself had every line.
        EXPECT_EQ(linesOf(capture.text()).size(), 3u);
    }
    EXPECT_THAT(linesOf(readFile(first)), ElementsAre("INFO|Stopping ... "));
    EXPECT_THAT(linesOf(readFile(second)), ElementsAre("INFO|Stopping ... done"));
}

// A debug file the node cannot open is named on the console with the reason;
// the console goes on with every line.
TEST(Log4CPlusConsole, DebugFileThatCannotBeOpenedIsNamedWithTheReason)
{
    const NodeTesting::TemporaryFolder folder;
    const auto plainFile = folder.path() / "plain";
    // The stream is a temporary: it is closed at the end of the statement, so the text is on file
    // before the cases use the path.
    std::ofstream(plainFile) << "not a folder";
    // Three ways for opening to fail. In the first the missing folder cannot be created because
    // its parent is a plain file, in the second the parent exists but is no folder, and in the
    // third the path itself is a folder.
    const struct
    {
        const char* why;
        std::filesystem::path file;
        std::string reason;
    } cases[] = {
        {"a folder under a file", plainFile / "logs" / "debug.log", "Not a directory"},
        {"a file under a file", plainFile / "debug.log", "Not a directory"},
        {"a folder's name", folder.path(), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        CoutCapture capture;
        Log4CPlusConsole console;
        console.setDebugFile(c.file.wstring());
        // Shows that the failed opening leaves the console usable: this line has to follow the
        // warning.
        console.onNodeWillStop();
        EXPECT_THAT(linesOf(capture.text()),
                    ElementsAre("WARN|Cannot open the debug file " + c.file.string() + ": " + c.reason
                                    + ". Lines go to the console only.",
                                "INFO|Stopping ... "));
    }
    // The failed attempts must not have replaced or truncated the file that stood in the way.
    EXPECT_EQ(readFile(plainFile), "not a folder");
}

TEST(Log4CPlusConsole, NamesTheVerboseLevel)
{
    const Log4CPlusConsole console;
    const auto& levels = log4cplus::getLogLevelManager();
    EXPECT_EQ(levels.toString(15000), "VERB");
    // The name has to work in both directions, since log4cplus looks levels up by number when
    // printing and by name when reading a setting.
    EXPECT_EQ(levels.fromString("VERB"), 15000);
    // The library's own names are untouched.
    EXPECT_EQ(levels.toString(log4cplus::INFO_LOG_LEVEL), "INFO");
    EXPECT_EQ(levels.fromString("ERROR"), log4cplus::ERROR_LOG_LEVEL);
    // The match is case-sensitive. "Not set" is the answer for a name this function does not know,
    // which leaves the name to the library's other conversions.
    EXPECT_EQ(verboseLogLevelFromString("verb"), log4cplus::NOT_SET_LOG_LEVEL);
}

// Standard output as the node has it: a ConsoleOutput on a pipe, whose other
// end the test reads.
class PipedStandardOutput
{
public:
    PipedStandardOutput()
    {
        // Starts at -1, so that after a failed pipe2 the descriptors below take invalid numbers,
        // not indeterminate ones.
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            ADD_FAILURE() << "no pipe";
        reader = vk::FileDescriptor(ends[0]);
        writer = vk::FileDescriptor(ends[1]);
        // Gets the descriptor's number while the writer member keeps holding the descriptor, so
        // the pipe has to be opened first.
        output.emplace(writer.get());
        replacement.emplace(std::cout, *output);
    }

    ConsoleOutput& console() { return *output; }

    // Everything read so far, once it holds `expected` or nothing came for
    // the patience.
    std::string readUntil(const std::string& expected)
    {
        // Searches everything received so far, so text that came in with an earlier call is found
        // without waiting again.
        while (received.find(expected) == std::string::npos) {
            pollfd readable{reader.get(), POLLIN, 0};
            // The patience applies to each wait, not to the whole call: output that keeps arriving
            // extends it. Zero means the time ran out, a negative value an error; both end the
            // reading and leave the caller to compare what there is.
            if (::poll(&readable, 1, static_cast<int>(NodeTesting::patience.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t count = ::read(reader.get(), buffer, sizeof buffer);
            if (count <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(count));
        }
        return received;
    }

private:
    // The order of the members matters. They are destroyed in reverse, so std::cout is given back
    // before the ConsoleOutput goes, and the ConsoleOutput goes before the pipe ends it writes to
    // are closed.
    vk::FileDescriptor reader;
    vk::FileDescriptor writer;
    std::optional<ConsoleOutput> output;
    std::optional<StreamBufferReplacement> replacement;
    // Kept between calls, so a later readUntil returns the earlier lines too and a test can
    // compare the whole output at its end.
    std::string received;
};

// Ends without a full stop or newline, because the cases with cut copies continue it with ". " and
// a sentence per copy.
const std::string overdueJobWarning = "WARN|Stopping ... Job 0e7b3c1a-5d2f-4e8a-9b6c-7d1f2a3b4c5d did not stop in time "
                                      "and is left unfinished; the node exits";

TEST(Log4CPlusConsole, OverdueStopWarnsOnTheConsoleAndInTheDebugFile)
{
    const struct
    {
        const char* why;
        QString job;
        std::string line;
        // The copies in place that the stop cuts. Rows that give no stage expect the text "part
        // old, part new content"; the growing and syncing stages have texts of their own.
        std::vector<vk::InPlaceCopyProgress> cut;
    } cases[] = {
        {"a job left unfinished", "0e7b3c1a-5d2f-4e8a-9b6c-7d1f2a3b4c5d", overdueJobWarning, {}},
        {"no job", "", "WARN|Stopping ... not done in time; the node exits", {}},
        {"a job id from a peer", "a\nb", "WARN|Stopping ... Job a\\nb did not stop in time and is left unfinished; "
                                          "the node exits", {}},
        {"two copies in place left incomplete", "0e7b3c1a-5d2f-4e8a-9b6c-7d1f2a3b4c5d",
         overdueJobWarning + ". \"/out/a.ymf\" is left incomplete, part old, part new content; its whole new content "
                             "is kept in \"/out/.a.ymf.1f.kept\". \"/share/Grün.ymf\" is left incomplete, part old, "
                             "part new content; its whole new content is kept in \"/var/tmp/kelmiro-1000/.Grün.ymf.2e.kept\"",
         {{"/out/a.ymf", "/out/.a.ymf.1f.kept", 1, 2, {}}, {"/share/Grün.ymf", "/var/tmp/kelmiro-1000/.Grün.ymf.2e.kept", 1, 2, {}}}},
        {"copies cut before they changed the old content and after they wrote the whole new content",
         "0e7b3c1a-5d2f-4e8a-9b6c-7d1f2a3b4c5d",
         overdueJobWarning + ". \"/out/b.ymf\" holds its old content, with zeros added after it towards the new size; "
                             "the new content is kept in \"/out/.b.ymf.3a.kept\". \"/out/c.ymf\" holds its whole new "
                             "content, but was cut in its final sync to the disk: any permissions or set-ID bits it "
                             "was to get are not given; the new content is also kept in \"/out/.c.ymf.4b.kept\"",
         {{"/out/b.ymf", "/out/.b.ymf.3a.kept", 0, 2, {}, vk::InPlaceCopyProgress::Stage::growing},
          {"/out/c.ymf", "/out/.c.ymf.4b.kept", 2, 2, {}, vk::InPlaceCopyProgress::Stage::syncing}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const NodeTesting::TemporaryFolder folder;
        const auto debugFile = folder.path() / "debug.log";
        PipedStandardOutput standardOutput;
        Log4CPlusConsole console;
        console.setDebugFile(debugFile.wstring());
        // Goes the usual way through the logger, while the warning after it goes straight into the
        // output's queue. The expected lines check that the two keep their order.
        console.onNodeWillStop();
        console.onStopOverdue(c.job, c.cut, standardOutput.console());
        const std::vector<std::string> expected = {"INFO|Stopping ... ", c.line};
        // Waits for the end of the warning including its newline, so that the last line is
        // complete when compared. A warning with copies ends in the name of a kept file, one
        // without ends in "the node exits".
        EXPECT_EQ(linesOf(standardOutput.readUntil(c.cut.empty() ? "the node exits\n" : "kept\"\n")), expected);
        // Read while the file is still attached, so both lines must have reached it without the
        // flush that closing would bring.
        EXPECT_EQ(linesOf(readFile(debugFile)), expected);
    }
}

// A debug file that is a FIFO whose reader stopped reading, the pipe full.
class UnreadDebugFifo
{
public:
    UnreadDebugFifo()
    {
        // If this fails, filled stays false and the test stops at its ready() check.
        if (::mkfifo(path.c_str(), 0600) != 0)
            return;
        // Without O_NONBLOCK this open would wait for a writer. The flag also lets the later reads
        // return when the pipe is empty. An open reader is needed as well for the console to open
        // the FIFO for writing without being held there.
        reader = vk::FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        // With the pipe full, the next blocking write to it waits until the reader takes
        // something.
        filled = reader && NodeTesting::fillFifo(path);
    }

    bool ready() const { return filled; }
    std::wstring name() const { return path.wstring(); }

    // The reader reads again until `writer` ends, or for the patience at most.
    template <class Future>
    void readUntilItEnds(Future& writer)
    {
        // Bounds the draining, so that a writer held by something other than the FIFO does not
        // keep this loop going.
        const auto released = std::chrono::steady_clock::now() + NodeTesting::patience;
        // Draining once may not be enough, as a released writer can write again; the loop empties
        // the pipe every 10 ms until the future is ready.
        while (writer.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < released) {
            char buffer[65536];
            while (::read(reader.get(), buffer, sizeof buffer) > 0) {
            }
        }
    }

private:
    // Declared before path, whose initializer uses it.
    const NodeTesting::TemporaryFolder folder;
    const std::filesystem::path path = folder.path() / "debug.log";
    vk::FileDescriptor reader;
    bool filled = false;
};

// The main thread, held in a write to a debug file nobody reads, keeps the
// console locked, and the stop it holds becomes overdue. The warning reaches
// the console all the same, and the call returns while the writer is held.
TEST(Log4CPlusConsole, OverdueStopWarnsWithoutWaitingForAWriterHeldByTheDebugFile)
{
    UnreadDebugFifo fifo;
    ASSERT_TRUE(fifo.ready());
    PipedStandardOutput standardOutput;
    Log4CPlusConsole console;
    console.setDebugFile(fifo.name());
    // The console appender comes first: once its line is out, the writer
    // holds the console and waits for the FIFO.
    auto heldWriter = std::async(std::launch::async, [&] { console.onNodeWillStop(); });
    // Stored and checked only after the draining. A fatal assertion here would leave the test
    // while the writer is still held, and the future's destructor would then wait for it.
    const bool held = standardOutput.readUntil("Stopping ... \n").find("Stopping ... \n") != std::string::npos;
    auto overdue = std::async(std::launch::async, [&] {
        console.onStopOverdue("0e7b3c1a-5d2f-4e8a-9b6c-7d1f2a3b4c5d", {}, standardOutput.console());
    });
    // Measured before anything is read from the FIFO, so a warning that needs the console's lock
    // or room in the pipe counts as not returned.
    const bool returned = overdue.wait_for(NodeTesting::patience) == std::future_status::ready;

    // The reader reads again, so that the writer, and a warning that waited
    // for it, end.
    fifo.readUntilItEnds(heldWriter);
    EXPECT_TRUE(held);
    EXPECT_TRUE(returned) << "the warning waited for the held writer";
    // After the draining even a warning that had waited can end. Waiting for it here makes sure
    // its line is queued before the output is compared.
    overdue.wait();
    EXPECT_EQ(linesOf(standardOutput.readUntil("the node exits\n")),
              (std::vector<std::string>{"INFO|Stopping ... ", overdueJobWarning}));
}

// Unlike the test before, the console is not locked here; the full debug file alone could hold the
// call.
TEST(Log4CPlusConsole, TheStopsLineOfACopyItFinishesWaitsForNoDebugFile)
{
    // Nobody writes, but the debug file takes nothing: the stop's thread,
    // which says the line, must go on to give up a copy that hangs.
    UnreadDebugFifo fifo;
    ASSERT_TRUE(fifo.ready());
    PipedStandardOutput standardOutput;
    Log4CPlusConsole console;
    console.setDebugFile(fifo.name());
    auto said = std::async(std::launch::async, [&] {
        console.onStopFinishesCopy("/out/a.ymf", vk::InPlaceCopyProgress::Stage::copying, standardOutput.console());
    });
    // Taken before the draining, which would release a blocked call and hide that it had waited.
    const bool returned = said.wait_for(NodeTesting::patience) == std::future_status::ready;
    // The reader reads again, so that a line that waited for it ends.
    fifo.readUntilItEnds(said);
    EXPECT_TRUE(returned) << "the line waited for the debug file";
    EXPECT_EQ(linesOf(standardOutput.readUntil("part new\n")),
              std::vector<std::string>{"INFO|Stopping ... the copy over \"/out/a.ymf\" is being finished: cut midway, "
                                       "it would leave the file part old, part new"});
}

// Cut before it changed the old content, or once it wrote the whole new
// content, a copy would not leave the file part old, part new.
TEST(Log4CPlusConsole, TheStopsLineOfACopyItFinishesSaysWhatACutWouldLeaveAtItsStage)
{
    const struct
    {
        // Passed in by the caller: the sentence follows from this stage alone, as no copy runs in
        // the test.
        vk::InPlaceCopyProgress::Stage stage;
        const char* end;
    } cases[] = {
        {vk::InPlaceCopyProgress::Stage::growing, "cut now, it would leave the old content with zeros added after it"},
        {vk::InPlaceCopyProgress::Stage::copying, "cut midway, it would leave the file part old, part new"},
        {vk::InPlaceCopyProgress::Stage::syncing,
         "cut in its final sync, it would leave the new content without its permissions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        PipedStandardOutput standardOutput;
        Log4CPlusConsole console;
        console.onStopFinishesCopy("/out/a.ymf", c.stage, standardOutput.console());
        // The first newline is enough to wait for, because the call prints a single line.
        EXPECT_EQ(linesOf(standardOutput.readUntil("\n")),
                  std::vector<std::string>{std::string("INFO|Stopping ... the copy over \"/out/a.ymf\" is being "
                                                       "finished: ")
                                           + c.end});
    }
}

} // namespace

