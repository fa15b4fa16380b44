/*
 * Captures library log records for a test by handing the base class a selection as it is
 * constructed.
 */
#pragma once

#include "utils/logging/Logger.h"
#include "utils/logging/testing/LogCapture.h"

namespace KELMIRO::brdf::testing {

// Records of the channel-less library logger.
class LibraryLogCapture : public KELMIRO::testing::LogCapture
{
public:
    LibraryLogCapture() : LogCapture(selection()) {}

private:
    // Static, because it runs before the base class exists.
    static KELMIRO::testing::LogRecordSelection selection()
    {
        KELMIRO::logger();
        return KELMIRO::testing::recordsWithoutChannel();
    }
};

} // namespace KELMIRO::brdf::testing
