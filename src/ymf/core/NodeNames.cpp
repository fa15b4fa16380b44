/*
 * Turns text into node names and back, finds free names, splits paths and converts the decimal
 * names of enumeration children. Reading an index is more lenient than recognising an index name:
 * "+7" and "12abc" parse, but neither is an index name.
 */
#include "ymf/core/NodeNames.h"

#include "utils/EscapedAscii.h"
#include "vk/base/NumberParsing.h"

#include <cctype>
#include <limits>
#include <system_error>

namespace ymf {

std::string escapeNodeName(std::wstring_view wideName)
{
    // '<' and '>' are escaped too, so an escape sequence is never confused
    // with name text; "$(" would start a location placeholder, and a
    // trailing point is not portable as a name.
    static const std::vector<std::string> pairs{"$(", "."};
    return KELMIRO::utils::toEscapedAscii(wideName, false, "\"*/:<>?\\|", pairs);
}

std::wstring unescapeNodeName(std::string_view nodeName)
{
    return KELMIRO::utils::fromEscapedAscii(nodeName);
}

std::string replaceSeparators(std::string_view name)
{
    std::string result(name);
    for (char& c : result) {
        if (c == '/' || c == '\\')
            c = '_';
    }
    return result;
}

std::string makeUniqueName(const std::string& base, const std::set<std::string>& existingNames,
                           const std::string& separator)
{
    std::string candidate = base;
    // The counter is always put after the base, not after the last candidate, so "Layer" leads to
    // "Layer_1" and "Layer_2", never "Layer_1_2".
    for (std::uint64_t i = 1; existingNames.count(candidate) != 0; ++i)
        candidate = base + separator + std::to_string(i);
    return candidate;
}

std::string makeUniqueName(const std::string& base, const std::vector<std::string>& existingNames,
                           const std::string& separator)
{
    return makeUniqueName(base, std::set<std::string>(existingNames.begin(), existingNames.end()), separator);
}

void splitPath(std::string_view path, std::vector<std::string>& components)
{
    // Cleared before the path is read, so the path must not be a view into one of these strings.
    components.clear();
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t end = path.find_first_of("/\\", start);
        const std::size_t stop = end == std::string_view::npos ? path.size() : end;
        // Skips the empty runs: in "/a//b" the separators at 0 and 3 end runs of no length, which
        // leaves "a" and "b".
        if (stop > start)
            components.emplace_back(path.substr(start, stop - start));
        start = stop + 1;
    }
}

std::string intToString(std::int32_t value)
{
    return std::to_string(value);
}

std::string indexToString(std::uint64_t index)
{
    return std::to_string(index);
}

std::uint64_t parseIndex(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    // The plus is passed over only if something other than a sign follows. For "+", "++1" and
    // "+-1" the position stays on it, no digit is found and the text is refused.
    if (pos < text.size() && text[pos] == '+' && pos + 1 < text.size() && text[pos + 1] != '+' &&
        text[pos + 1] != '-')
        ++pos;
    const std::size_t firstDigit = pos;
    std::uint64_t value = 0;
    bool overflow = false;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        // Tested before multiplying, as unsigned arithmetic would wrap silently. For
        // 18446744073709551615 the last step compares 1844674407370955161 with (max - 5) / 10,
        // which is the same, and accepts; a last digit of 6 lowers the limit by one and overflows.
        if (value > (max - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
    }
    if (pos == firstDigit)
        vk::throwNumberParseError<std::uint64_t>(std::errc::invalid_argument, text);
    if (overflow)
        vk::throwNumberParseError<std::uint64_t>(std::errc::result_out_of_range, text);
    return value;
}

// Checks the form only, not the range: a name of 21 digits can pass here although parseIndex
// throws for it.
bool isIndexName(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        if (c < '0' || c > '9')
            return false;
    }
    return name.size() == 1 || name[0] != '0';
}

} // namespace ymf
