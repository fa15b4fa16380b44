/*
 * Pins down the behaviour of VariantType that its users rely on: the index of each alternative,
 * and what boost::get does when another type is held.
 */
#include "utils/VariantType.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace {

using KELMIRO::VariantType;

TEST(VariantType, AlternativesKeepTheirOrder)
{
    EXPECT_EQ(VariantType(1).which(), 0);
    EXPECT_EQ(VariantType(1.5f).which(), 1);
    EXPECT_EQ(VariantType(std::vector<int>{1, 2}).which(), 2);
    EXPECT_EQ(VariantType(std::vector<float>{1.f}).which(), 3);
}

TEST(VariantType, ReadingAnAlternativeNotHeldThrowsBadGet)
{
    // The reference form of boost::get throws on a mismatch, and the failed read leaves the value
    // intact, so 7 is still readable afterwards.
    const VariantType value = 7;
    try {
        (void)boost::get<float>(value);
        FAIL() << "expected boost::bad_get";
    } catch (const boost::bad_get& e) {
        EXPECT_STREQ(e.what(), "boost::bad_get: failed value get using boost::get");
    }
    EXPECT_EQ(boost::get<int>(value), 7);
}

TEST(VariantType, ReportsHeldTypeAndIntArrayOnlyWhenHeld)
{
    VariantType value = std::vector<int>{3, 4};
    EXPECT_EQ(value.type(), typeid(std::vector<int>));
    // Given a pointer, boost::get reports a mismatch as null instead of throwing.
    const auto* ints = boost::get<std::vector<int>>(&value);
    ASSERT_NE(ints, nullptr);
    EXPECT_EQ(*ints, (std::vector<int>{3, 4}));

    value = std::vector<float>{3.f};
    EXPECT_EQ(value.type(), typeid(std::vector<float>));
    EXPECT_EQ(boost::get<std::vector<int>>(&value), nullptr);
}

} // namespace
