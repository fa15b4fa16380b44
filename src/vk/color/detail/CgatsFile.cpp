/*
 * Turns the text of a CGATS file or of a numeric CSV into doubles, and throws with the file name
 * in front of the reason when something does not fit. The CGATS reader works in two passes: a
 * line-driven state machine first collects keywords, field names and data tokens as plain strings,
 * then the counts are checked against each other and only the spectral columns are converted.
 * Conversion relies on those checks, since it indexes the flat token list without testing bounds.
 * Both readers share the trimming and the strict number parser.
 */
#include "vk/color/detail/CgatsFile.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

namespace vk::detail {

namespace {

[[noreturn]] void fail(const std::string& fileName, const std::string& why)
{
    throw std::runtime_error(fileName + ": " + why);
}

// Accepts a token only when strtod consumes all of it, so "12nm" fails. The value is written even
// when the result is false, so callers must look at the result first.
bool parseNumber(const std::string& token, double& value)
{
    // An empty token needs its own test: strtod would stop at its start, which is also its end,
    // and the comparison below would pass.
    if (token.empty())
        return false;
    // strtod sets errno on a range error but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    // strtod also reads "nan" and "inf", which the last condition refuses.
    return errno == 0 && end == token.c_str() + token.size() && std::isfinite(value);
}

// Whitespace-separated tokens; a double-quoted token keeps its blanks.
std::vector<std::string> tokens(const std::string& line)
{
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i == line.size())
            break;
        std::size_t end = i;
        if (line[i] == '"') {
            end = line.find('"', i + 1);
            // The quotes stay part of the token, and one without a closing quote runs to the end
            // of the line.
            end = end == std::string::npos ? line.size() : end + 1;
        } else {
            while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
                ++end;
        }
        result.push_back(line.substr(i, end - i));
        i = end;
    }
    return result;
}

std::string trimmed(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // The second search cannot fail, because a character other than a blank was found just above.
    return line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

double CgatsSpectra::step() const
{
    const std::size_t n = wavelengthCount();
    // Bands include both ends, so there is one interval fewer than bands: 400 to 410 nm in 3 bands
    // gives 10 / 2 = 5 nm. Fewer than two bands have no interval and would divide by zero.
    return n < 2 ? 0.0 : (lastWavelength - firstWavelength) / static_cast<double>(n - 1);
}

CgatsSpectra parseCgatsSpectra(const std::string& text, const std::string& fileName)
{
    enum class Section { Header, Format, Data, Done } section = Section::Header;
    std::map<std::string, std::string> keywords;
    std::vector<std::string> fields;
    std::vector<std::string> data;

    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (section != Section::Done && std::getline(lines, line)) {
        line = trimmed(line);
        // Blank lines and comments are dropped before the identifier is looked for, so they may
        // precede it, and they may also stand inside the data block.
        if (line.empty() || line[0] == '#')
            continue;
        if (first) {
            // The file-type identifier (CMF, SPECT, ...).
            first = false;
            // The identifier is skipped without being compared with a known one.
            continue;
        }
        switch (section) {
        case Section::Header:
            if (line == "BEGIN_DATA_FORMAT") {
                section = Section::Format;
            } else if (line == "BEGIN_DATA") {
                section = Section::Data;
            } else {
                // A line with a single token is ignored, and a keyword that is repeated keeps its
                // last value.
                const auto parts = tokens(line);
                if (parts.size() >= 2)
                    keywords[parts[0]] = parts[1];
            }
            break;
        case Section::Format:
            if (line == "END_DATA_FORMAT") {
                // Back to the header, since keywords and BEGIN_DATA may follow the format block.
                section = Section::Header;
            } else {
                for (auto& field : tokens(line))
                    fields.push_back(std::move(field));
            }
            break;
        case Section::Data:
            if (line == "END_DATA") {
                section = Section::Done;
            } else {
                // Tokens go into one flat list, so line breaks carry no meaning and a set may span
                // several lines.
                for (auto& token : tokens(line))
                    data.push_back(std::move(token));
            }
            break;
        case Section::Done:
            break;
        }
    }
    if (first)
        fail(fileName, "empty file");
    if (section != Section::Done)
        fail(fileName, "no complete BEGIN_DATA ... END_DATA block");

    auto number = [&](const char* key) {
        const auto found = keywords.find(key);
        double value = 0.0;
        if (found == keywords.end())
            fail(fileName, std::string("keyword ") + key + " missing");
        if (!parseNumber(found->second, value))
            fail(fileName, std::string("keyword ") + key + " is not a number: " + found->second);
        return value;
    };
    auto count = [&](const char* key) {
        const double value = number(key);
        // The value must be whole and in range before the cast. The upper limit also keeps the
        // product of fields and sets at 10^10 or less.
        if (value < 1.0 || value > 100000.0 || value != std::floor(value))
            fail(fileName, std::string("keyword ") + key + " is not a positive count");
        return static_cast<std::size_t>(value);
    };

    CgatsSpectra result;
    result.firstWavelength = number("SPECTRAL_START_NM");
    result.lastWavelength = number("SPECTRAL_END_NM");
    const std::size_t bands = count("SPECTRAL_BANDS");
    const std::size_t fieldCount = count("NUMBER_OF_FIELDS");
    const std::size_t setCount = count("NUMBER_OF_SETS");
    if (bands < 2 || !(result.lastWavelength > result.firstWavelength))
        fail(fileName, "spectral range is empty");
    if (fields.size() != fieldCount)
        fail(fileName, "data format lists " + std::to_string(fields.size()) + " fields, NUMBER_OF_FIELDS says "
                           + std::to_string(fieldCount));

    std::vector<std::size_t> spectral;
    // Remembers positions instead of assuming that the spectral fields are adjacent; rfind from
    // position 0 is a test for the prefix.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].rfind("SPEC_", 0) == 0)
            spectral.push_back(i);
    if (spectral.size() != bands)
        fail(fileName, "data format has " + std::to_string(spectral.size()) + " SPEC_ fields, SPECTRAL_BANDS says "
                           + std::to_string(bands));
    // This equality is what keeps the index used below inside data.
    if (data.size() != fieldCount * setCount)
        fail(fileName, "data block holds " + std::to_string(data.size()) + " values, expected "
                           + std::to_string(fieldCount * setCount));

    result.sets.resize(setCount);
    for (std::size_t set = 0; set < setCount; ++set) {
        auto& values = result.sets[set];
        values.reserve(bands);
        for (const std::size_t field : spectral) {
            // With 4 fields per set, field 2 of the second set is token 1 * 4 + 2 = 6.
            const std::string& token = data[set * fieldCount + field];
            double value = 0.0;
            if (!parseNumber(token, value))
                fail(fileName, "set " + std::to_string(set + 1) + ", field " + fields[field]
                                   + ": not a number: " + token);
            values.push_back(value);
        }
    }
    return result;
}

std::vector<std::vector<double>> parseNumericCsv(const std::string& text, const std::string& fileName,
                                                 std::size_t columns)
{
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    std::string line;
    std::size_t lineNumber = 0;
    bool headerSeen = false;
    while (std::getline(lines, line)) {
        // Counts skipped lines too, so the number in the message matches the text as an editor
        // shows it.
        ++lineNumber;
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<double> row;
        bool numeric = true;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            double value = 0.0;
            // After the first bad cell the remaining ones are no longer parsed, but they are still
            // pushed as 0; such a row is never kept.
            numeric = numeric && parseNumber(trimmed(cell), value);
            row.push_back(value);
        }
        // Only one line of names is forgiven, and only before any data row; a second one falls
        // through to the error below.
        if (!numeric && !headerSeen && rows.empty()) {
            headerSeen = true;
            continue;
        }
        if (!numeric || row.size() != columns)
            fail(fileName, "line " + std::to_string(lineNumber) + ": expected " + std::to_string(columns)
                               + " numbers separated by commas");
        rows.push_back(std::move(row));
    }
    if (rows.empty())
        fail(fileName, "no data rows");
    return rows;
}

} // namespace vk::detail
