#pragma once

#include "utils/logging/LoggingEnumerations.h"
#include "utils/logging/testing/LogCapture.h"

#include <boost/algorithm/string/split.hpp>

#include <string>
#include <vector>

namespace KELMIRO::import::testing {

// The "severity|message" lines of the per-material importers (empty channel)
// and of the input readers (channel "import").
class ImporterLogCapture : public KELMIRO::testing::LogCapture
{
public:
    ImporterLogCapture()
        : LogCapture(
            KELMIRO::testing::recordsOfChannels({base::logging::EChannel(L""), base::logging::EChannel(L"import")}))
    {
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        const std::string all = text();
        boost::algorithm::split(result, all, [](char c) { return c == '\n'; });
        if (!result.empty() && result.back().empty())
            result.pop_back();
        return result;
    }
};

} // namespace KELMIRO::import::testing
