#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Libraries::Control::Processes {

// A tool's command line taken apart for starting it without a shell.
struct CommandLine
{
    std::wstring program;
    std::vector<std::wstring> arguments;
};

// Splits a command line the way the tools' own start-up code reads it (the
// C runtime rules of the platform they were written for), so that arguments
// carry the same text on every platform:
// - the program is the first word; double quotes in it are dropped and
//   blanks between them belong to it; backslashes are always literal there;
// - arguments are separated by blanks and tabs outside double quotes;
// - a double quote starts or ends a quoted part and is dropped, so
//   --settings="/a b/c" gives --settings=/a b/c and "" an empty argument;
// - 2n backslashes before a double quote give n backslashes and the quote
//   acts as above, 2n+1 give n backslashes and a literal double quote;
//   other backslashes are kept as they are;
// - a quoted part left open runs to the end of the line.
CommandLine splitCommandLine(std::wstring_view commandLine);

} // namespace Libraries::Control::Processes
