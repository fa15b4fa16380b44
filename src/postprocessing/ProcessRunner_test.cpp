/*
 * Runs a ProcessRunner on a scripted fake tool and checks which lines it emits, how it reports the
 * end of the tool, and when it restarts or kills it. A test typically writes a scenario file,
 * builds a command line around it and hands that to run together with a cancel check and a flag
 * for the connection check. The runner's own notices arrive through the same outputLine signal as
 * the tool's output, so one ordered list shows both and their sequence. Scenarios that need to
 * know how often they were started keep a count in a file, because a restarted tool has no memory
 * of its earlier start.
 */
#include "postprocessing/ProcessRunner.h"

#include "basics/Utf8ToWString.h"
#include "postprocessing/ProcessException.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>

namespace Libraries::Control::Processes {
namespace {

using vk::testing::TemporaryFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests compare these texts for equality with whole emitted lines, so they must match the
// runner's wording to the letter.
const std::wstring retryNotice = L"Process failed to connect output correctly, trying again";
const std::wstring givingUpNotice = L"Process failed to connect output correctly, too many tries";
const std::wstring killedNotice = L"Process has been killed";

// A callable that answers false is needed even where nothing is canceled, because run calls the
// check and an empty function makes it throw.
std::function<bool()> neverCanceled()
{
    return [] { return false; };
}

class ProcessRunnerTest : public ::testing::Test
{
protected:
    ProcessRunnerTest()
    {
        // The list grows over all runs of the fixture's runner within a test. Tests that need the
        // lines of a single run create their own runner and list.
        runner.outputLine.connect([this](std::wstring line) { lines.push_back(std::move(line)); });
    }

    // The command line as the external-program step builds it: the quoted
    // tool path, a blank, then the arguments.
    std::wstring commandLineFor(const std::string& scenario, const std::wstring& moreArguments = L"") const
    {
        // The file name is the same on each call, so run a command line before building the next
        // one.
        const boost::filesystem::path file = folder.writeFile("scenario.txt", scenario);
        // The quotes keep a path with blanks together as one argument, for example "/opt/my tool"
        // --scenario="/tmp/x/scenario.txt" plain.
        std::wstring line = L"\"" + toolPath() + L"\" --scenario=\"" + vk::widePath(file) + L"\"";
        if (!moreArguments.empty())
            line += L" " + moreArguments;
        return line;
    }

    static std::wstring toolPath() { return Basics::utf8ToWString(KELMIRO_FAKE_EXTERNAL_TOOL); }

    // The test only names this file; the scenario's counter command receives the path and keeps
    // the number of starts there.
    std::string counterFile() const { return (folder.path() / "starts").string(); }

    int countedStarts() const
    {
        // Stays 0 when the file does not exist, so a tool that never started counts as no starts.
        int starts = 0;
        std::ifstream(counterFile()) >> starts;
        return starts;
    }

    // Declared before the runner and therefore destroyed after it, so the scenario file outlives
    // the runner that uses it.
    TemporaryFolder folder;
    ProcessRunner runner;
    std::vector<std::wstring> lines;
};

// The doubled backslashes put escapes such as \r and \xc3 into the scenario as text; the fake tool
// turns them into bytes. That gives control over line ends and encodings which print alone would
// not allow.
TEST_F(ProcessRunnerTest, DeliversEachCompleteOutputLineAsText)
{
    runner.run(commandLineFor("progress 25 Decoding patterns\n"
                              "print plain line\n"
                              "write a\\r\\nb\\r\\n\n"
                              "write x\\ry\\n\n"
                              "print gr\\xc3\\xbcn\n"
                              "print caf\\xe9\n"
                              "print\n"
                              "stderr standard error is not read\n"
                              "write a last line without a line feed\\r"),
               neverCanceled(), true);

    // A line feed ends a line and carriage returns vanish wherever they stand: a\r\nb\r\n gives
    // "a" and "b", x\ry\n gives "xy". The bytes c3 bc are read as UTF-8, while a lone e9, which is
    // not valid UTF-8, still arrives as U+00E9. An empty line is delivered as an empty string, and
    // the standard error text does not appear.
    EXPECT_THAT(lines, ElementsAre(L"<Progress percent=\"25\">Decoding patterns</Progress>", L"plain line", L"a",
                                   L"b", L"xy", L"gr\u00fcn", L"caf\u00e9", L"",
                                   L"a last line without a line feed"));
}

// Text after the last line feed must be delivered before run returns or throws, whether the tool
// ends normally, with an error code or by a crash.
TEST_F(ProcessRunnerTest, KeepsAnUnterminatedLastLineAlsoWhenTheToolFails)
{
    struct Case
    {
        const char* scenario;
        bool throws;
        std::wstring lastLine;
    };
    // In the second case the pause of 300 ms splits one line into two writes. The runner has to
    // hold "half" until " a line" follows; the second blank after write belongs to the text.
    const Case cases[] = {
        {"print working\nwrite gr\\xc3\\xbcn und fertig", false, L"gr\u00fcn und fertig"},
        {"print working\nwrite half\nsleep 300\nwrite  a line\nexit 3", true, L"half a line"},
        {"print working\nwrite before the crash\nsegv", true, L"before the crash"},
    };
    for (const Case& c : cases) {
        ProcessRunner oneRun;
        std::vector<std::wstring> seen;
        oneRun.outputLine.connect([&seen](std::wstring line) { seen.push_back(std::move(line)); });
        bool threw = false;
        // The exception is caught here so that the lines seen before it can still be compared.
        try {
            oneRun.run(commandLineFor(c.scenario), neverCanceled(), true);
        } catch (const ProcessException&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws) << c.scenario;
        EXPECT_THAT(seen, ElementsAre(L"working", c.lastLine)) << c.scenario;
    }
}

TEST_F(ProcessRunnerTest, PassesArgumentsToTheToolWithoutAShell)
{
    // Quotes inside an argument group and then disappear, so the settings path keeps its blank and
    // stays one argument. $HOME is not expanded, the semicolon starts no second command, and the
    // pair of quotes at the end yields an empty argument instead of none.
    runner.run(commandLineFor("args", L"plain --settings=\"/data/My Config/cp.settings\" $HOME ;echo \"\""),
               neverCanceled(), true);

    EXPECT_THAT(lines, ElementsAre(L"arg plain", L"arg --settings=/data/My Config/cp.settings", L"arg $HOME",
                                   L"arg ;echo", L"arg "));
}

TEST_F(ProcessRunnerTest, AToolInheritsNoDescriptorButItsStandardStreams)
{
    // As a library opens a file: without close-on-exec.
    const int open = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(open, 0);
    // The high number cannot be confused with a descriptor the tool opens itself, and dup2 leaves
    // close-on-exec off for the copy. If it leaked, the listing would show an extra 100.
    const int inherited = ::dup2(open, 100);
    ::close(open);
    ASSERT_EQ(inherited, 100);

    // /proc/self refers to the process that reads it, so ls lists its own descriptors, not those
    // of the test.
    runner.run(L"/bin/ls /proc/self/fd", neverCanceled(), true);
    ::close(inherited);

    // ls's own listing of the folder is the only other one.
    EXPECT_THAT(lines, ElementsAre(L"0", L"1", L"2", L"3"));
}

TEST_F(ProcessRunnerTest, ReportsHowTheToolEnded)
{
    struct Case
    {
        const char* scenario;
        // Holds the expected kind of failure. The exit code and message below are compared only
        // when an exception was caught.
        std::optional<ProcessExceptionCode> code; // none: run returns normally
        std::int32_t exitCode;
        std::wstring message;
    };
    // Reaching the end of a scenario counts as success just like exit 0. Code 255 must come back
    // as 255 and not as a negative number, and both kinds of crash report exit code 0.
    const Case cases[] = {
        {"print working\nexit 0", std::nullopt, 0, L""},
        {"print working", std::nullopt, 0, L""},
        {"print working\nexit 3", ProcessExceptionCode::ExitCode, 3, L"Process exited with code 3."},
        {"print working\nsleep 300\nexit 255", ProcessExceptionCode::ExitCode, 255, L"Process exited with code 255."},
        {"print working\nsegv", ProcessExceptionCode::Crashed, 0, L"Process crashed."},
        {"print working\nabort", ProcessExceptionCode::Crashed, 0, L"Process crashed."},
    };
    for (const Case& c : cases) {
        ProcessRunner oneRun;
        std::optional<ProcessException> caught;
        try {
            oneRun.run(commandLineFor(c.scenario), neverCanceled(), true);
        } catch (const ProcessException& error) {
            caught = error;
        }
        // Must stop the test on a mismatch, since the block below dereferences c.code whenever an
        // exception was caught.
        ASSERT_EQ(caught.has_value(), c.code.has_value()) << c.scenario;
        if (caught) {
            EXPECT_EQ(static_cast<int>(caught->code()), static_cast<int>(*c.code)) << c.scenario;
            EXPECT_EQ(caught->exitCode(), c.exitCode) << c.scenario;
            EXPECT_EQ(caught->message(), c.message) << c.scenario;
        }
    }
}

TEST_F(ProcessRunnerTest, ToolThatCannotBeStartedIsNotStarted)
{
    // This file exists but is no program, whereas the other path lacks even its folder. Both must
    // end in the same NotStarted error.
    const boost::filesystem::path notExecutable = folder.writeFile("tool.exe", "not a program");
    const std::wstring commandLines[] = {
        L"\"" + vk::widePath(folder.path() / "missing" / "decode_patterns.exe") + L"\" ",
        L"\"" + vk::widePath(notExecutable) + L"\" ",
    };
    for (const std::wstring& commandLine : commandLines) {
        try {
            runner.run(commandLine, neverCanceled(), true);
            ADD_FAILURE() << "expected a start failure";
        } catch (const ProcessException& error) {
            EXPECT_EQ(error.code(), ProcessExceptionCode::NotStarted);
            EXPECT_EQ(error.message(), L"Process not started.");
        }
    }
    // The connection check is on, yet no retry notice appears: a failed start is reported at once
    // and is not treated as a silent one.
    EXPECT_THAT(lines, IsEmpty());
}

// The run blocks, so it gets its own thread while the test waits for the tool to be up, sets the
// flag and joins.
TEST_F(ProcessRunnerTest, CancellationKillsTheToolAndReturnsNormally)
{
    std::promise<void> ready;
    std::atomic<bool> canceled{false};
    long pid = 0;
    // A second slot beside the fixture's, which still records the lines. It takes the process id
    // from a line like "pid 1234" and fulfils the promise on "ready"; a promise can be fulfilled
    // only once, so the scenario prints that word a single time.
    runner.outputLine.connect([&](const std::wstring& line) {
        if (line.starts_with(L"pid "))
            pid = std::stol(line.substr(4));
        if (line == L"ready")
            ready.set_value();
    });

    // Without cancellation the tool would end with code 7 after 20 s.
    const std::wstring commandLine = commandLineFor("pid\nprint ready\nsleep 20000\nexit 7");
    // An exception that left the thread function would terminate the whole test program, so it is
    // kept here and checked after the join.
    std::exception_ptr failure;
    std::thread jobThread([&] {
        try {
            runner.run(commandLine, [&] { return canceled.load(); }, true);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The wait is bounded and its result is checked only later. Even if "ready" never comes, the
    // flag is set and the thread is joined.
    const bool sawReady = ready.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    canceled = true;
    jobThread.join();

    EXPECT_TRUE(sawReady);
    EXPECT_FALSE(failure) << "run must return normally after a cancellation";
    EXPECT_THAT(lines, ElementsAre(::testing::StartsWith(L"pid "), L"ready", killedNotice));
    // A pid of 0 or below would make kill address a process group instead of one process.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that
    // nobody has waited for would still exist, so ESRCH also shows that the runner has collected
    // it.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1) << "the tool still runs";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(ProcessRunnerTest, AsksAnEmptyCancelCheckAndThrows)
{
    // An empty function is not taken to mean "never canceled". The tool would sleep for 20 s,
    // which leaves time for the check to be asked.
    EXPECT_THROW(runner.run(commandLineFor("print ready\nsleep 20000"), std::function<bool()>(), true),
                 std::bad_function_call);
}

TEST_F(ProcessRunnerTest, RestartsAToolThatPrintsNothingUntilItDoes)
{
    // The first start finds count 1 and hangs without output, so the runner replaces it. The
    // second finds count 2, skips the hang and prints.
    runner.run(commandLineFor("counter " + counterFile() + "\non-start 1 hang\nprint hello"), neverCanceled(), true);

    EXPECT_THAT(lines, ElementsAre(retryNotice, L"hello"));
    EXPECT_EQ(countedStarts(), 2);
}

// Takes about 13 s: four starts are given 2.5 s each to print.
TEST_F(ProcessRunnerTest, GivesUpRestartingAfterFiveSilentStartsAndAwaitsTheLast)
{
    // The fifth start stays silent past the connection wait too, then ends
    // with code 4: its exit code shows that the runner waited for it.
    const std::wstring commandLine =
        commandLineFor("counter " + counterFile()
                       + "\non-start 1 hang\non-start 2 hang\non-start 3 hang\non-start 4 hang\n"
                         "sleep 3000\nprint finished\nexit 4");
    try {
        runner.run(commandLine, neverCanceled(), true);
        ADD_FAILURE() << "expected the fifth start's exit code";
    } catch (const ProcessException& error) {
        EXPECT_EQ(error.code(), ProcessExceptionCode::ExitCode);
        EXPECT_EQ(error.exitCode(), 4);
    }

    // Four silent starts bring a retry notice each, the fifth the giving-up notice instead. That
    // one precedes "finished" because the tool prints only after 3 s, later than the 2.5 s wait.
    EXPECT_THAT(lines, ElementsAre(retryNotice, retryNotice, retryNotice, retryNotice, givingUpNotice, L"finished"));
    EXPECT_EQ(countedStarts(), 5);
}

TEST_F(ProcessRunnerTest, WithoutTheConnectionCheckASilentToolRunsOnce)
{
    // With false as the last argument silence is accepted: no notice is emitted and the count
    // stays at 1.
    runner.run(commandLineFor("counter " + counterFile() + "\nsleep 100"), neverCanceled(), false);

    EXPECT_THAT(lines, IsEmpty());
    EXPECT_EQ(countedStarts(), 1);
}

TEST_F(ProcessRunnerTest, ToolRunsAtBelowNormalPriority)
{
    // getpriority may return -1 as a valid nice value, so only an errno cleared beforehand tells
    // an error from a result.
    errno = 0;
    const int ownNice = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);

    runner.run(commandLineFor("nice"), neverCanceled(), true);

    // The tool runs at nice 10 or at the test's own value if that is higher: 0 gives 10, 15 stays
    // 15.
    EXPECT_THAT(lines, ElementsAre(L"nice " + std::to_wstring(std::max(10, ownNice))));
}

// The node blocks its console signals in all its threads; its tools must not
// inherit that, or Ctrl-C and SIGTERM would never reach them.
TEST_F(ProcessRunnerTest, ToolStartsWithNoSignalsBlocked)
{
    sigset_t consoleSignals;
    sigemptyset(&consoleSignals);
    sigaddset(&consoleSignals, SIGHUP);
    sigaddset(&consoleSignals, SIGINT);
    sigaddset(&consoleSignals, SIGTERM);
    sigset_t previous;
    // A new process inherits the mask of the thread that creates it, so blocking the signals here
    // reproduces the node's situation.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &consoleSignals, &previous), 0);

    runner.run(commandLineFor("blocked-signals"), neverCanceled(), true);
    // Restored before the expectation, so the tests that follow run with the original mask.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    // The bare word, with no signal listed after it, means that nothing is blocked.
    EXPECT_THAT(lines, ElementsAre(L"blocked"));
}

// The node ignores SIGPIPE and SIGXFSZ for itself; an ignored signal would
// stay ignored in a tool across exec.
TEST_F(ProcessRunnerTest, ToolStartsWithTheDefaultActionOfSignalsTheNodeIgnores)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousPipe = {};
    struct sigaction previousFileSize = {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousFileSize), 0);

    // Ignoring a signal applies to the whole process and not just to this thread, so both earlier
    // actions are put back as soon as the run is over.
    runner.run(commandLineFor("ignored-signals"), neverCanceled(), true);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ::sigaction(SIGXFSZ, &previousFileSize, nullptr);

    EXPECT_THAT(lines, ElementsAre(L"ignored"));
}

} // namespace
} // namespace Libraries::Control::Processes
