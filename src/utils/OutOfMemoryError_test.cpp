/*
 * Checks that isOutOfMemory accepts std::bad_alloc, a class derived from it and OpenCV's no-memory
 * code, and refuses other errors, std::length_error among them.
 */
#include "utils/OutOfMemoryError.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using KELMIRO::utils::isOutOfMemory;
using KELMIRO::utils::OutOfMemoryError;

cv::Exception openCVError(int code)
{
    try {
        cv::error(code, "test", "openCVError", __FILE__, __LINE__);
    } catch (const cv::Exception& error) {
        return error;
    }
    // Not reached, as cv::error throws; without it the function would have a path with no return.
    return {};
}

TEST(OutOfMemoryError, TellsMemoryThatRanOutFromOtherErrors)
{
    EXPECT_TRUE(isOutOfMemory(std::bad_alloc()));
    EXPECT_TRUE(isOutOfMemory(OutOfMemoryError("Memory ran out while reading \"a.tif\".")));
    EXPECT_TRUE(isOutOfMemory(openCVError(cv::Error::StsNoMem)));
    EXPECT_FALSE(isOutOfMemory(openCVError(cv::Error::StsBadArg)));
    EXPECT_FALSE(isOutOfMemory(std::runtime_error("Initialization of resource \"Height\" failed.")));
    EXPECT_FALSE(isOutOfMemory(std::length_error("too long")));
}

} // namespace
