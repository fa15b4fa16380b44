/*
 * Checks getInverse against a general matrix, a scaling whose inverse is exact, and two inputs
 * that must give the zero matrix.
 */
#include "vk/image/MatrixInverse.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(MatrixInverse, InvertsByCofactors)
{
    MatrixT<float, 3, 3> m;
    m << 0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f;
    const MatrixT<float, 3, 3> product = m * getInverse(m);
    EXPECT_TRUE(product.isApprox(MatrixT<float, 3, 3>::Identity(), 1e-5f)) << product;

    // Cofactors of 16 over a determinant of 64 give exactly 0.25, so plain equality holds.
    const MatrixT<float, 3, 3> scaled = MatrixT<float, 3, 3>::Identity() * 4.0f;
    EXPECT_EQ(getInverse(scaled), (MatrixT<float, 3, 3>::Identity() * 0.25f).eval());
}

TEST(MatrixInverse, NearlySingularGivesZero)
{
    MatrixT<float, 3, 3> singular;
    // Row two is twice row one: -2 - 4 + 6 = 0.
    singular << 1, 2, 3, 2, 4, 6, 0, 1, 1;
    EXPECT_EQ(getInverse(singular), (MatrixT<float, 3, 3>::Zero()));

    // Determinant 1e-9: below the float epsilon, although invertible.
    const MatrixT<float, 3, 3> tiny = MatrixT<float, 3, 3>::Identity() * 1e-3f;
    EXPECT_EQ(getInverse(tiny), (MatrixT<float, 3, 3>::Zero()));
}

} // namespace
} // namespace vk
