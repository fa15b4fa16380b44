/*
 * Checks the per-element conversions against tables of inputs and expected floats, the half table
 * reaching from zero and the smallest subnormal up to the largest finite value and infinity.
 */
#include "vk/image/ElementConversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using namespace vk;

TEST(ElementConversions, ByteElementsAsValueAndAsFraction)
{
    struct Case
    {
        std::uint8_t element;
        float value;
        float normalized;
    };
    const Case cases[] = {
        {0, 0.f, 0.f},
        {51, 51.f, 0.2f},
        {128, 128.f, 128.f / 255.f},
        {255, 255.f, 1.f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(byteElementValue(c.element), c.value) << int(c.element);
        EXPECT_FLOAT_EQ(byteElementNormalized(c.element), c.normalized) << int(c.element);
    }
    // Exact, where the loop tolerates a few ULPs: full scale has to give 1 itself.
    EXPECT_EQ(byteElementNormalized(255), 1.0f);
}

TEST(ElementConversions, HalfElementsKeepTheirValue)
{
    struct Case
    {
        std::uint16_t bits;
        float expected;
    };
    const Case cases[] = {
        {0x0000, 0.f},
        {0x3C00, 1.f},
        {0xC000, -2.f},
        {0x3555, 0.333251953125f},
        {0x7BFF, 65504.f},
        {0x0001, 5.9604644775390625e-8f},
        {0x7C00, std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(halfElementValue(Imath::half(Imath::half::FromBits, c.bits)), c.expected) << std::hex << c.bits;
    // NaN compares unequal even to itself, so it can't be a row of the table that EXPECT_EQ
    // checks.
    EXPECT_TRUE(std::isnan(halfElementValue(Imath::half(Imath::half::FromBits, 0x7E00))));
}

} // namespace
