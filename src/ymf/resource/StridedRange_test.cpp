/*
 * Checks the channel test of strided float ranges at, above and below the required count, error
 * text included, and that a writable range turns into a read-only view of the same memory.
 */
#include "ymf/resource/StridedRange.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using ymf::resource::ConstStridedRange;
using ymf::resource::StridedRange;

TEST(StridedRange, CheckStrideAnswersTheStrideWhenAPixelHoldsTheChannels)
{
    float values[8] = {};
    const struct
    {
        std::size_t stride;
        std::uint64_t channels;
        bool fits;
    } cases[] = {
        {3, 3, true},   // exactly the channels
        {4, 3, true},   // padding after the channels
        {0, 0, true},   // nothing asked of an empty range
        {2, 3, false},  // one value short
        {3, 4, false},  // colour plus an opacity that is not there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stride);
        const StridedRange range(values, c.stride);
        if (c.fits) {
            EXPECT_EQ(StridedRange::checkStride(range, c.channels), c.stride);
            continue;
        }
        // The message is compared as well as the type, so the catch is written out. An exception
        // of another type leaves the test body, and the framework reports it.
        try {
            StridedRange::checkStride(range, c.channels);
            ADD_FAILURE() << "no error for stride " << c.stride;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Stride of given range is too small");
        }
    }
}

TEST(StridedRange, WritableRangeServesAsReadOnlyRange)
{
    float values[4] = {};
    // Compiles only while the converting constructor stays implicit; marking it explicit would
    // break this line.
    const ConstStridedRange view = StridedRange(values, 2);
    EXPECT_EQ(view.data, values);
    EXPECT_EQ(ConstStridedRange::checkStride(view, 2), 2u);
}

} // namespace
