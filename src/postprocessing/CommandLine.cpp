/*
 * Takes a command line apart in one pass from left to right, first the program word, then one
 * argument per round of the outer loop. The loops share one position and compare it with the end
 * before they read a character. An empty line therefore gives an empty program and no arguments.
 */
#include "postprocessing/CommandLine.h"

namespace Libraries::Control::Processes {
namespace {

bool isBlank(wchar_t character)
{
    return character == L' ' || character == L'\t';
}

} // namespace

CommandLine splitCommandLine(std::wstring_view commandLine)
{
    CommandLine result;
    std::size_t position = 0;
    const std::size_t end = commandLine.size();

    // The program word knows no backslash escapes: a path may end in one.
    bool quotedProgram = false;
    while (position < end && (quotedProgram || !isBlank(commandLine[position]))) {
        if (commandLine[position] == L'"')
            quotedProgram = !quotedProgram;
        else
            result.program.push_back(commandLine[position]);
        ++position;
    }

    for (;;) {
        while (position < end && isBlank(commandLine[position]))
            ++position;
        if (position == end)
            break;

        std::wstring argument;
        bool quoted = false;
        while (position < end && (quoted || !isBlank(commandLine[position]))) {
            const wchar_t character = commandLine[position];
            if (character == L'\\') {
                std::size_t backslashes = 0;
                while (position < end && commandLine[position] == L'\\') {
                    ++backslashes;
                    ++position;
                }
                // Three backslashes and a quote give one backslash and a literal quote, consumed
                // here. After two, the quote stays for the next round, which toggles quoted.
                if (position < end && commandLine[position] == L'"') {
                    argument.append(backslashes / 2, L'\\');
                    if (backslashes % 2 == 1) {
                        argument.push_back(L'"');
                        ++position;
                    }
                } else {
                    argument.append(backslashes, L'\\');
                }
                continue;
            }
            if (character == L'"')
                quoted = !quoted;
            else
                argument.push_back(character);
            ++position;
        }
        // Pushed even when empty: the word "" enters the loop above through its quotes but adds no
        // character.
        result.arguments.push_back(std::move(argument));
    }
    return result;
}

} // namespace Libraries::Control::Processes
