#pragma once

#include "utils/Logger.h"
#include "utils/testing/LogCapture.h"

namespace KELMIRO::brdf::testing {

// Records of the channel-less library logger.
class LibraryLogCapture : public KELMIRO::testing::LogCapture
{
public:
    LibraryLogCapture() : LogCapture(selection()) {}

private:
    static KELMIRO::testing::LogRecordSelection selection()
    {
        KELMIRO::logger();
        return KELMIRO::testing::recordsWithoutChannel();
    }
};

} // namespace KELMIRO::brdf::testing
