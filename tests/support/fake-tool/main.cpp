// A stand-in for the scanner's external tools: it follows their output
// protocol ("<Progress ...>" lines and ordinary lines on standard output)
// and behaves as a scenario file tells it. See README.md.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Runs a scenario file as a small command language, one command per line, from top to bottom. The
// entry point picks the file, collects the remaining arguments and passes the command lines to one
// Tool object, whose state lasts for the whole run. Commands write output, report on the process,
// wait, or end it in a chosen way. A counter file carries the number of starts from one run to the
// next. A mistake in the scenario ends the process with the status below.
constexpr int scenarioError = 125;

[[noreturn]] void fail(const std::string& message)
{
    // On standard output, which the runner reads; standard error is not read.
    std::printf("fake-external-tool: %s\n", message.c_str());
    std::fflush(stdout);
    std::exit(scenarioError);
}

// Flushes after each write, because standard output into a pipe is buffered: text written before a
// sleep, hang or abort could otherwise arrive late or be lost. Passing the size lets a zero byte
// written as \x00 through.
void emit(std::FILE* stream, const std::string& bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// \n \r \t \\ and \xHH (one byte, so ill-formed UTF-8 can be written too).
std::string unescape(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'n': bytes.push_back('\n'); break;
        case 'r': bytes.push_back('\r'); break;
        case 't': bytes.push_back('\t'); break;
        case '\\': bytes.push_back('\\'); break;
        case 'x': {
            // Here i is at the x, so the digits are at i + 1 and i + 2; a missing one counts as
            // -1, like a character that is no hex digit.
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                fail("bad \\x escape in: " + std::string(text));
            // For example, \x4a gives 4 * 16 + 10 = 74, the letter J.
            bytes.push_back(static_cast<char>(high * 16 + low));
            i += 2;
            break;
        }
        default: fail("unknown escape \\" + std::string(1, next) + " in: " + std::string(text));
        }
    }
    return bytes;
}

int toInt(const std::string& text, const std::string& line)
{
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        // stoi stops at the first character that does not fit, so 12ms would pass as 12 without
        // this check. Such text ends in the fail below, as does an empty or out-of-range number,
        // for which stoi throws.
        if (used == text.size())
            return value;
    } catch (const std::exception&) {
    }
    fail("not a number in: " + line);
}

// Splits off the first blank-separated word; `rest` keeps everything after
// the single blank that ends it.
std::string firstWord(const std::string& text, std::string& rest)
{
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos) {
        rest.clear();
        return text;
    }
    // rest must be another string than text, since text is read again after this assignment.
    rest = text.substr(blank + 1);
    return text.substr(0, blank);
}

int countStart(const std::string& file)
{
    // A missing file leaves 0, so the first run gets 1; a file holding 1 gives 2 and is rewritten
    // with 2.
    int starts = 0;
    if (std::ifstream in(file); in)
        in >> starts;
    ++starts;
    std::ofstream out(file, std::ios::trunc);
    out << starts << '\n';
    if (!out)
        fail("cannot write the counter file " + file);
    return starts;
}

struct Tool
{
    std::vector<std::string> arguments;
    // Stays 0 until a counter command has run, so on-start lines that count runs belong after it.
    int start = 0;

    void execute(const std::string& line)
    {
        std::string rest;
        const std::string command = firstWord(line, rest);
        if (command == "print") {
            emit(stdout, unescape(rest) + "\n");
        } else if (command == "write") {
            emit(stdout, unescape(rest));
        } else if (command == "stderr") {
            emit(stderr, unescape(rest) + "\n");
        } else if (command == "progress") {
            std::string text;
            const std::string percent = firstWord(rest, text);
            // The percent goes out as written, neither checked nor unescaped, so a scenario can
            // also send a malformed one.
            emit(stdout, "<Progress percent=\"" + percent + "\">" + unescape(text) + "</Progress>\n");
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(toInt(rest, line)));
        } else if (command == "args") {
            for (const std::string& argument : arguments)
                emit(stdout, "arg " + argument + "\n");
        } else if (command == "nice") {
            // -1 is a valid nice value as well as the error result; errno tells them apart and
            // must be cleared first.
            errno = 0;
            const int value = getpriority(PRIO_PROCESS, 0);
            if (errno != 0)
                fail("getpriority failed");
            emit(stdout, "nice " + std::to_string(value) + "\n");
        } else if (command == "blocked-signals") {
            sigset_t mask;
            sigemptyset(&mask);
            // With a null set the call changes nothing and just reads the current mask, which a
            // process inherits from the one that started it.
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            std::string names;
            for (const auto& [signal, name] : {std::pair{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}})
                if (sigismember(&mask, signal) == 1)
                    names += std::string(" ") + name;
            emit(stdout, "blocked" + names + "\n");
        } else if (command == "ignored-signals") {
            std::string names;
            for (const auto& [signal, name] : {std::pair{SIGPIPE, "SIGPIPE"}, {SIGXFSZ, "SIGXFSZ"}}) {
                struct sigaction action = {};
                if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
                    names += std::string(" ") + name;
            }
            emit(stdout, "ignored" + names + "\n");
        } else if (command == "pid") {
            emit(stdout, "pid " + std::to_string(getpid()) + "\n");
        } else if (command == "counter") {
            start = countStart(rest);
        } else if (command == "on-start") {
            std::string conditional;
            // With start at 2, "on-start 2 exit 3" ends the run with status 3, while "on-start 1
            // exit 3" does nothing.
            const int wanted = toInt(firstWord(rest, conditional), line);
            if (wanted == start)
                execute(conditional);
        } else if (command == "exit") {
            std::exit(toInt(rest, line));
        } else if (command == "abort") {
            std::abort();
        } else if (command == "segv") {
            std::raise(SIGSEGV);
        } else if (command == "hang") {
            // pause returns after a handled signal, hence the loop.
            for (;;)
                pause();
        } else {
            fail("unknown command: " + line);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Crashes are part of the scenarios; they must not leave core files.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    constexpr std::string_view option = "--scenario=";
    Tool tool;
    std::string scenario;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(option))
            scenario = argument.substr(option.size());
        else
            tool.arguments.emplace_back(argument);
    }
    if (scenario.empty()) {
        if (const char* fromEnvironment = std::getenv("FAKE_TOOL_SCENARIO"))
            scenario = fromEnvironment;
    }
    if (scenario.empty())
        fail("no scenario (--scenario=<file> or FAKE_TOOL_SCENARIO)");

    std::ifstream in(scenario);
    if (!in)
        fail("cannot read the scenario " + scenario);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A # marks a comment just in the first column; after a blank, the line has an empty
        // command and fails.
        if (line.empty() || line.front() == '#')
            continue;
        tool.execute(line);
    }
    return 0;
}
