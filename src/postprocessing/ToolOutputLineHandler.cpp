/*
 * Tests each line with a cheap prefix check first, so that only lines which pass reach the XML
 * parser. An exception from parsing or reading the element sends the line to the log instead.
 */
#include "postprocessing/ToolOutputLineHandler.h"

#include "utils/Progress.h"

#include <exception>
#include <locale>
#include <string_view>

namespace Libraries::Devices::Postprocessing {

ToolOutputLineHandler::ToolOutputLineHandler(const KELMIRO::utils::Progress& progress) : progress(progress) {}

bool ToolOutputLineHandler::isProgressLine(const std::wstring& line)
{
    constexpr std::wstring_view prefix = L"<Progress";
    // Keeps the indexing below in range: a line shorter than the nine characters of the prefix
    // cannot match.
    if (line.size() < prefix.size())
        return false;
    const std::locale locale;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(line[i], locale) != std::toupper(prefix[i], locale))
            return false;
    return true;
}

void ToolOutputLineHandler::handleLine(const std::wstring& line)
{
    if (!isProgressLine(line)) {
        progress.log(line);
        return;
    }
    // Both values are read before either is reported, so a line that fails halfway leaves progress
    // and action text untouched.
    double percent = 0.0;
    std::wstring text;
    try {
        parser.parse(line);
        const auto element = parser.documentElement();
        percent = element->doubleAttribute(L"percent");
        text = element->textContent();
    } catch (const std::exception&) {
        // A tool's malformed report is still worth seeing in the log.
        progress.log(line);
        return;
    }
    // The attribute counts in hundredths and the progress takes a fraction: 25 is reported as
    // 0.25.
    progress.setProgress(percent / 100.0);
    progress.setActionText(text);
}

} // namespace Libraries::Devices::Postprocessing
