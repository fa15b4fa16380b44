#pragma once

#include "utils/Logger.h"
#include "utils/testing/LogCapture.h"

namespace KELMIRO::brdf::testing {

// Records of the channel-less library logger.
class LibraryLogCapture : public KELMIRO::testing::LogCapture
{
public:
    LibraryLogCapture() : LogCapture(channelFilter()) {}

private:
    static boost::log::filter channelFilter()
    {
        KELMIRO::logger();
        return !boost::log::expressions::has_attr("Channel");
    }
};

} // namespace KELMIRO::brdf::testing
