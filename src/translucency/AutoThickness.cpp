/*
 * Reads chip thicknesses out of names with a regular expression and puts them into a copy of a
 * chip definition. The expression is compiled once and applied to one name after another; within a
 * match, the capture groups are tried in order until one is a finite number. A name that yields
 * nothing is only logged and skipped, and the final count of values decides between a result and
 * an exception. Values go to the pieces in the order they were found, so the order of the samples
 * matters.
 */
#include "translucency/AutoThickness.h"

#include "translucency/SampleGeometryDefinition.h"
#include "utils/StringEncoding.h"
#include "utils/logging/Logger.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"

#include <boost/format.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace KELMIRO::translucency {

namespace {

using Severity = base::logging::ESeverity;

bool isSpace(char c)
{
    // A fixed set of characters, independent of the locale and well defined for negative char
    // values, which std::isspace isn't.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The whole group must be the number (trailing white space aside), so a
// group that also caught a unit or a suffix gives nothing.
std::optional<double> readNumber(const std::string& text)
{
    std::size_t begin = 0;
    while (begin < text.size() && isSpace(text[begin]))
        ++begin;
    // from_chars accepts a leading "-" but no "+", so one "+" is dropped here. The check after it
    // keeps "+-1.5" from being read as -1.5.
    if (begin < text.size() && text[begin] == '+') {
        ++begin;
        if (begin == text.size() || text[begin] == '+' || text[begin] == '-')
            return std::nullopt;
    }
    std::size_t end = text.size();
    while (end > begin && isSpace(text[end - 1]))
        --end;
    double value = 0.0;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    const auto [stop, error] = std::from_chars(first, last, value);
    // "1.5mm" and "1,5" fail because parsing stops before the end. "inf" and "nan" do parse, so
    // they need the check for finite values.
    if (error != std::errc() || stop != last || first == last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> parseThicknessFromName(const boost::wregex& expression, const std::wstring& expressionText,
                                             const std::wstring& name)
{
    boost::wsmatch match;
    if (!boost::regex_match(name, match, expression)) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning)
            << utils::toNarrowString(L"Auto-thickness expression (" + expressionText
                                         + L") is set, but the sample name (" + name + L") does not match",
                                     utils::StringEncoding::AnsiCodePage);
        return std::nullopt;
    }
    // Element 0 is the whole match, so a size of 1 means the expression has no groups.
    if (match.size() < 2) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning)
            << "Auto-thickness expression matched the name, but did not return any subexpression";
        return std::nullopt;
    }
    for (std::size_t group = 1; group < match.size(); ++group) {
        // A group in an alternative that wasn't taken has no text: with "(\d+)mm|t(\d+)" the name
        // "t3" leaves group 1 unmatched and gives 3 through group 2.
        if (!match[group].matched)
            continue;
        if (const std::optional<double> value = readNumber(utils::toPlainAscii(match[group].str())))
            return value;
    }
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning)
        << "Auto-thickness expression matched the name, but did not return any valid subexpression";
    return std::nullopt;
}

std::shared_ptr<MultiThicknessChipDefinition> applyAutoThickness(const MultiThicknessChipDefinition& chip,
                                                                 const vk::measurement::Measurement& measurement,
                                                                 const std::wstring& expressionText)
{
    const boost::wregex expression(expressionText);
    std::vector<double> thicknesses;
    if (measurement.getSampleCount() == 2) {
        if (const std::optional<double> value
            = parseThicknessFromName(expression, expressionText, measurement.getName()))
            thicknesses.push_back(*value);
    }
    // A value from the measurement's name ends the search, so this path suits a chip of one piece
    // only.
    if (thicknesses.empty()) {
        for (const auto& sample : measurement.getSamples()) {
            const std::optional<double> value = parseThicknessFromName(expression, expressionText, sample->getName());
            // Samples that share a thickness count once: 1, 1, 2, 2 leaves 1 and 2 for two pieces.
            if (value && std::find(thicknesses.begin(), thicknesses.end(), *value) == thicknesses.end())
                thicknesses.push_back(*value);
        }
    }
    if (thicknesses.size() != chip.pieceCount())
        throw std::runtime_error(
            (boost::format("Auto-thickness expression did not extract required number of thickness values (%d)")
             % chip.pieceCount())
                .str());

    auto result = std::make_shared<MultiThicknessChipDefinition>(chip);
    // The count check above keeps each index within the pieces.
    for (std::size_t i = 0; i < thicknesses.size(); ++i)
        result->setPieceThickness(i, thicknesses[i]);
    return result;
}

} // namespace KELMIRO::translucency
