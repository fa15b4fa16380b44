#include "node/ConsoleOutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto consoleOutputPatience = 30s;

// A pipe as standard output: the writing end for the console, the reading end
// for the test.
class ConsolePipe
{
public:
    ConsolePipe()
    {
        if (::pipe2(ends, O_CLOEXEC) != 0)
            ADD_FAILURE() << "no pipe";
    }
    ~ConsolePipe()
    {
        closeReader();
        ::close(ends[1]);
    }
    ConsolePipe(const ConsolePipe&) = delete;
    ConsolePipe& operator=(const ConsolePipe&) = delete;

    int writer() const { return ends[1]; }
    // Leaves the pipe at its smallest, full with one line of its size.
    std::string shrinkAndFill() const
    {
        const std::string line = std::string(4095, 'x') + "\n";
        if (::fcntl(ends[1], F_SETPIPE_SZ, 4096) != 4096
            || ::write(ends[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ADD_FAILURE() << "the pipe cannot be filled";
        return line;
    }
    void closeReader()
    {
        if (ends[0] >= 0)
            ::close(ends[0]);
        ends[0] = -1;
    }

    // Reads until the text holds `expected` or nothing comes for the patience.
    std::string readUntil(const std::string& expected)
    {
        while (received.find(expected) == std::string::npos) {
            pollfd readable{ends[0], POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(consoleOutputPatience).count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
            if (count <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(count));
        }
        return received;
    }

private:
    int ends[2] = {-1, -1};
    std::string received;
};

// Ignored for the scope, as the node ignores it: a write to a reader that went
// away fails with EPIPE instead of ending the process.
class IgnoredBrokenPipes
{
public:
    IgnoredBrokenPipes()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
    }
    ~IgnoredBrokenPipes() { ::sigaction(SIGPIPE, &previous, nullptr); }
    IgnoredBrokenPipes(const IgnoredBrokenPipes&) = delete;
    IgnoredBrokenPipes& operator=(const IgnoredBrokenPipes&) = delete;

private:
    struct sigaction previous = {};
};

TEST(ConsoleOutput, EachLineReachesTheDescriptorWhenWrittenAndAFlushHandsOverAnUnfinishedOne)
{
    ConsolePipe pipe;
    ConsoleOutput output(pipe.writer());
    std::ostream stream(&output);

    stream << "Starting " << 1 << " ...\n";
    EXPECT_EQ(pipe.readUntil("...\n"), "Starting 1 ...\n") << "no flush asked for";

    stream << "two\nthree\npart" << 'y';
    EXPECT_EQ(pipe.readUntil("three\n"), "Starting 1 ...\ntwo\nthree\n");
    stream << std::flush;
    EXPECT_EQ(pipe.readUntil("party"), "Starting 1 ...\ntwo\nthree\nparty");
    EXPECT_TRUE(output.flush(consoleOutputPatience));
}

// A line handed over whole (the overdue stop's warning, from another thread)
// neither cuts into a line another writer has begun nor waits for its end.
TEST(ConsoleOutput, QueuedLineGoesAheadOfAnUnfinishedOneWithoutCuttingIt)
{
    ConsolePipe pipe;
    ConsoleOutput output(pipe.writer());
    std::ostream stream(&output);
    stream << "Stopping";
    output.queueLine("WARN - whole\n");
    EXPECT_EQ(pipe.readUntil("whole\n"), "WARN - whole\n");
    stream << " ... \n";
    EXPECT_EQ(pipe.readUntil("... \n"), "WARN - whole\nStopping ... \n");
}

// The reader stalls with the pipe full while 400 lines of 100 bytes are
// written to a queue of 4 KiB. Every write returns; once the reader drains,
// each run of lost lines is named by a notice in its place, and later lines
// follow.
TEST(ConsoleOutput, StalledReaderNeverHoldsTheWriterAndLearnsHowManyLinesWereDropped)
{
    constexpr int lineCount = 400;
    ConsolePipe pipe;
    const std::string unread = pipe.shrinkAndFill();
    ConsoleOutput output(pipe.writer(), {.capacity = 4096, .flushLimit = 100ms});
    std::ostream stream(&output);
    for (int number = 0; number < lineCount; ++number)
        stream << "line " << number << " " << std::string(89, '.') << "\n";
    EXPECT_FALSE(output.flush(100ms)) << "the reader has not read";

    // Only dropping lines ends the stall.
    pipe.readUntil(" dropped while the output was not read\n");
    stream << "after the stall\n";
    std::string text = pipe.readUntil("after the stall\n");
    ASSERT_TRUE(text.starts_with(unread));
    text.erase(0, unread.size());

    static const std::regex entry(R"((?:line (\d+) \.{89}|\.\.\. (\d+) console lines? (?:was|were) dropped while the output was not read|(after the stall))\n)");
    int expectedNumber = 0;
    int notices = 0;
    bool after = false;
    std::size_t parsed = 0;
    for (std::sregex_iterator match(text.begin(), text.end(), entry), end; match != end; ++match) {
        ASSERT_EQ(static_cast<std::size_t>(match->position()), parsed) << "unexpected text at " << parsed;
        parsed += static_cast<std::size_t>(match->length());
        ASSERT_FALSE(after) << "the line written last came before another";
        if ((*match)[1].matched) {
            EXPECT_EQ(std::stoi((*match)[1]), expectedNumber) << "a line was lost without a notice";
            ++expectedNumber;
        } else if ((*match)[2].matched) {
            ++notices;
            expectedNumber += std::stoi((*match)[2]);
        } else {
            after = true;
        }
    }
    EXPECT_EQ(parsed, text.size());
    EXPECT_EQ(expectedNumber, lineCount);
    EXPECT_GE(notices, 1);
    EXPECT_TRUE(after);
    EXPECT_TRUE(output.flush(consoleOutputPatience));
}

TEST(ConsoleOutput, ReaderThatWentAwayCostsTheLinesButNeverTheWriter)
{
    const IgnoredBrokenPipes ignored;
    ConsolePipe pipe;
    pipe.closeReader();
    ConsoleOutput output(pipe.writer());
    std::ostream stream(&output);
    for (int number = 0; number < 1000; ++number)
        stream << "line " << number << "\n";
    EXPECT_TRUE(output.flush(consoleOutputPatience));
    EXPECT_TRUE(stream.good());
}

} // namespace
