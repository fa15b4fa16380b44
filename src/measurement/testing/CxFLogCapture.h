#pragma once

#include "measurement/CxFLogger.h"
#include "utils/logging/testing/LogCapture.h"

namespace KELMIRO::cxf::testing {

// Records of the "CxF" channel.
class CxFLogCapture : public KELMIRO::testing::LogCapture
{
public:
    CxFLogCapture() : LogCapture(channelSelection()) {}

private:
    // Made after the logger, which registers the channel.
    static KELMIRO::testing::LogRecordSelection channelSelection()
    {
        KELMIRO::cxfLogger();
        return KELMIRO::testing::recordsOfChannels({base::logging::EChannel(L"CxF")});
    }
};

} // namespace KELMIRO::cxf::testing
