/*
 * Checks the planar length on exactly representable results, including a negative component and
 * zero.
 */
#include "utils/VectorLength.h"

#include <gtest/gtest.h>

TEST(VectorLength, LengthOfATwoVector)
{
    EXPECT_EQ(KELMIRO::utils::lengthVector2(3.0f, 4.0f), 5.0f);
    EXPECT_EQ(KELMIRO::utils::lengthVector2(-3.0f, 0.0f), 3.0f);
    EXPECT_EQ(KELMIRO::utils::lengthVector2(0.0f, 0.0f), 0.0f);
}
