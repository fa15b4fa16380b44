/*
 * Checks the scaling on two matrices with easily computed means, then the exception for wrong
 * shapes.
 */
#include "utils/NormalizedMatrix.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using KELMIRO::utils::toNormalizedMatrix3f;

TEST(NormalizedMatrix, ScalesSoTheElementsAverageAThird)
{
    // Three ones in nine elements give a mean of 1/3, so the factor is 0.333333 * 3 = 0.999999,
    // not 1.
    const auto identity = toNormalizedMatrix3f(Eigen::MatrixXd::Identity(3, 3));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(identity(r, c), r == c ? 0.999999f : 0.0f) << r << "," << c;

    Eigen::MatrixXd m(3, 3);
    m << 1, 2, 3, 4, 5, 6, 7, 8, 9; // mean 5, scale 0.0666666
    const auto scaled = toNormalizedMatrix3f(m);
    EXPECT_FLOAT_EQ(scaled(0, 1), static_cast<float>(2 * 0.333333 / 5));
    EXPECT_FLOAT_EQ(scaled(2, 0), static_cast<float>(7 * 0.333333 / 5));
    EXPECT_NEAR(scaled.mean(), 0.333333f, 1e-6f);
}

TEST(NormalizedMatrix, RejectsShapesOtherThanThreeByThree)
{
    // 2 x 3 and 3 x 2 each break just one dimension, so both halves of the shape check are needed.
    for (const auto& shape : {Eigen::Vector2i{2, 3}, Eigen::Vector2i{3, 2}, Eigen::Vector2i{4, 4}, Eigen::Vector2i{0, 0}}) {
        const Eigen::MatrixXd m = Eigen::MatrixXd::Ones(shape.x(), shape.y());
        try {
            toNormalizedMatrix3f(m);
            // Reached only when nothing was thrown; it records a failure and lets the loop go on.
            ADD_FAILURE() << shape.transpose() << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Dynamic Eigen Matrix dimensions do not match the conversion template");
        }
    }
}

} // namespace
