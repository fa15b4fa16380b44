#pragma once

#include "basics/XmlParser.h"

#include <string>

namespace KELMIRO::utils {
class Progress;
}

namespace Libraries::Devices::Postprocessing {

// Reads the output lines of an external tool into a step's progress. A line
// that starts with "<Progress" (any case) is an XML element whose "percent"
// attribute and text become the progress and the action text; a malformed one
// and every other line go to the log verbatim.
class ToolOutputLineHandler
{
public:
    // The progress must outlive the handler.
    explicit ToolOutputLineHandler(const KELMIRO::utils::Progress& progress);

    void handleLine(const std::wstring& line);

    static bool isProgressLine(const std::wstring& line);

private:
    const KELMIRO::utils::Progress& progress;
    Basics::XML::XmlParser parser;
};

} // namespace Libraries::Devices::Postprocessing
