/*
 * Checks which kind a YmfDocValue reports for the alternative it holds, with Boolean false as the
 * default, and that copy and move assignment replace a held array together with its extents.
 */
#include "metadata/YmfDocValue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ymf {
namespace {

TEST(YmfDocValue, DefaultsToBooleanFalse)
{
    const YmfDocValue value;
    EXPECT_EQ(value.kind(), YmfDocValueKind::Boolean);
    EXPECT_FALSE(std::get<bool>(value));
}

TEST(YmfDocValue, KindFollowsTheHeldAlternative)
{
    EXPECT_EQ(YmfDocValue(std::int32_t{3}).kind(), YmfDocValueKind::Integer);
    EXPECT_EQ(YmfDocValue(2.5f).kind(), YmfDocValueKind::Decimal);
    EXPECT_EQ(YmfDocValue(std::wstring(L"x")).kind(), YmfDocValueKind::String);
    EXPECT_EQ(YmfDocValue(MultiDimArrayFloat{}).kind(), YmfDocValueKind::MultiDimArrayFloat);
    EXPECT_EQ(YmfDocValue(vk::SizeT<std::int32_t>{4, 2}).kind(), YmfDocValueKind::SizeInt);
}

// Assignment between boost::multi_array objects requires equal extents, so YmfDocValue has to
// replace the held array instead: after 1 x 2 is assigned over 3 x 4, the shape must be 1 x 2.
TEST(YmfDocValue, AssigningAnArrayOfOtherExtentsTakesItsShape)
{
    boost::multi_array<float, 2> small(boost::extents[1][2]);
    small[0][1] = 7.0f;
    boost::multi_array<float, 3> cube(boost::extents[2][2][2]);
    cube[1][1][1] = 3.0f;

    YmfDocValue value(boost::multi_array<float, 2>(boost::extents[3][4]));
    const YmfDocValue replacement(small);
    value = replacement;
    const auto& held = std::get<boost::multi_array<float, 2>>(value);
    EXPECT_EQ(held.shape()[0], 1u);
    EXPECT_EQ(held.shape()[1], 2u);
    EXPECT_EQ(held[0][1], 7.0f);

    // The same kind with other extents again, this time from a moved 2 x 2 x 2 source, hence 8
    // elements.
    value = YmfDocValue(boost::multi_array<float, 3>(boost::extents[1][1][1]));
    YmfDocValue moved(cube);
    value = std::move(moved);
    const auto& heldCube = std::get<boost::multi_array<float, 3>>(value);
    EXPECT_EQ(heldCube.num_elements(), 8u);
    EXPECT_EQ(heldCube[1][1][1], 3.0f);
}

} // namespace
} // namespace ymf
