#pragma once

#include "measurement/CxFLogger.h"
#include "utils/testing/LogCapture.h"

namespace KELMIRO::cxf::testing {

// Records of the "CxF" channel.
class CxFLogCapture : public KELMIRO::testing::LogCapture
{
public:
    CxFLogCapture() : LogCapture(channelFilter()) {}

private:
    // Made after the logger, which registers the channel.
    static boost::log::filter channelFilter()
    {
        KELMIRO::cxfLogger();
        return boost::log::expressions::attr<base::logging::EChannel>("Channel") == base::logging::EChannel(L"CxF");
    }
};

} // namespace KELMIRO::cxf::testing
