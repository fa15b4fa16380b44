/*
 * Runs splitCommandLine over a table of lines and compares the program and the arguments with the
 * expected ones.
 */
#include "postprocessing/CommandLine.h"

#include <gtest/gtest.h>

namespace Libraries::Control::Processes {
namespace {

TEST(CommandLineTest, SplitsLikeTheToolsStartUpCode)
{
    struct Case
    {
        // Printed when an expectation fails, to tell which case it was, as the loop goes on after
        // a failure.
        const char* why;
        std::wstring line;
        std::wstring program;
        std::vector<std::wstring> arguments;
    };
    // The literals escape quotes and backslashes once more for C++. Without that, the case of even
    // backslashes is the line "/t" "C:\dir\\" x: the two backslashes before the closing quote give
    // one and the quote ends the quoted part, so x becomes an argument of its own.
    const Case cases[] = {
        {"the step's form: quoted program, a blank, no arguments", L"\"/opt/node/decode_patterns.exe\" ",
         L"/opt/node/decode_patterns.exe", {}},
        {"blanks inside the quoted program", L"\"/opt/my node/tool.exe\" a b", L"/opt/my node/tool.exe", {L"a", L"b"}},
        {"unquoted program", L"/bin/tool x", L"/bin/tool", {L"x"}},
        {"quotes inside an argument are dropped", L"\"/t\" --settings=\"/data/My Config/cp.settings\"", L"/t",
         {L"--settings=/data/My Config/cp.settings"}},
        {"runs of blanks and tabs separate once", L"\"/t\"  a \t b  ", L"/t", {L"a", L"b"}},
        {"an empty quoted argument stays", L"\"/t\" \"\" b", L"/t", {L"", L"b"}},
        {"escaped quote", L"\"/t\" say\\\"hi\\\"", L"/t", {L"say\"hi\""}},
        {"even backslashes before a quote halve and the quote delimits", L"\"/t\" \"C:\\dir\\\\\" x", L"/t",
         {L"C:\\dir\\", L"x"}},
        {"backslashes elsewhere are literal", L"\"/t\" C:\\a\\b", L"/t", {L"C:\\a\\b"}},
        {"an open quote runs to the end", L"\"/t\" \"a b", L"/t", {L"a b"}},
        {"an open program quote runs to the end", L"\"/my tool", L"/my tool", {}},
        {"text glued to the closing program quote belongs to the program", L"\"/t\"x y", L"/tx", {L"y"}},
        {"non-ASCII text passes unchanged", L"\"/t\" \u00e9t\u00e9 \u6e2c\u5b9a", L"/t", {L"\u00e9t\u00e9", L"\u6e2c\u5b9a"}},
        {"empty line", L"", L"", {}},
    };
    for (const Case& c : cases) {
        const CommandLine split = splitCommandLine(c.line);
        EXPECT_EQ(split.program, c.program) << c.why;
        EXPECT_EQ(split.arguments, c.arguments) << c.why;
    }
}

} // namespace
} // namespace Libraries::Control::Processes
