/*
 * Checks the matrix helpers with values that can be worked out by hand. Results that pass through
 * rounding are compared with a tolerance, while returned references, text and the zero vector are
 * compared exactly.
 */
#include "utils/Matrix3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>

namespace {

using KELMIRO::utils::inverse;
using KELMIRO::utils::normalized;
using KELMIRO::utils::writeVector3;
using Matrix3 = vk::MatrixT<float, 3, 3>;
using Vector3 = vk::MatrixT<float, 3, 1>;

TEST(Matrix3, InvertsRegularMatricesAndGivesZeroForSingularOnes)
{
    struct Case { Matrix3 m; Matrix3 expected; const char* why; };
    Matrix3 general;
    // Along the first row the determinant is 2 * 1 + 0 + 1 * 3 = 5, so the integer adjugate below
    // is divided by 5.
    general << 2, 0, 1, 1, 1, 0, 0, 3, 1; // det 5
    Matrix3 generalInverse;
    generalInverse << 1, 3, -1, -1, 2, 1, 3, -6, 2;
    generalInverse /= 5.0f;
    Matrix3 equalRows;
    equalRows << 1, 2, 3, 1, 2, 3, 4, 5, 6;
    Matrix3 tiny = Matrix3::Identity() * 1e-3f; // det 1e-9, below epsilon
    const Case cases[] = {
        {Vector3(2, 4, 8).asDiagonal(), Vector3(0.5f, 0.25f, 0.125f).asDiagonal(), "diagonal"},
        {general, generalInverse, "non-symmetric, cofactors transposed"},
        {equalRows, Matrix3::Zero(), "two equal rows"},
        {tiny, Matrix3::Zero(), "determinant within epsilon"},
    };
    // The largest absolute difference of the nine elements decides, so a single wrong element
    // fails the row.
    for (const auto& c : cases)
        EXPECT_LE((inverse(c.m) - c.expected).cwiseAbs().maxCoeff(), 1e-6f) << c.why << "\n" << inverse(c.m);
}

TEST(Matrix3, NormalizesToUnitLengthAndKeepsTheZeroVector)
{
    EXPECT_EQ(normalized(Vector3(0, 0, 0)), Vector3(0, 0, 0));
    // The length is sqrt(9 + 16) = 5, which gives 3 / 5 and 4 / 5.
    const Vector3 v = normalized(Vector3(3, 0, 4));
    EXPECT_FLOAT_EQ(v(0), 0.6f);
    EXPECT_FLOAT_EQ(v(1), 0.0f);
    EXPECT_FLOAT_EQ(v(2), 0.8f);
}

TEST(Matrix3, WritesThreeBlankSeparatedNumbersInTheStreamsFormat)
{
    std::ostringstream out;
    EXPECT_EQ(&writeVector3(out, 1.0f, 2.5f, 3.0f), &out);
    EXPECT_EQ(out.str(), "1 2.5 3");

    std::ostringstream fixed;
    // Format flags set beforehand must take effect, so 1/3 comes out as 0.33.
    fixed << std::fixed << std::setprecision(2);
    writeVector3(fixed, 1.0f, -2.5f, 1.0f / 3.0f);
    EXPECT_EQ(fixed.str(), "1.00 -2.50 0.33");
}

} // namespace

TEST(Matrix3, RotationMatrixTurnsAboutTheAxisByTheRightHandRule)
{
    vk::MatrixT<float, 3, 3> m;
    // Cosine 0 and sine 1 make a quarter turn about z, which takes the x axis to the y axis.
    const auto& r = KELMIRO::utils::rotationMatrix(m, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(&r, &m);
    vk::MatrixT<float, 3, 3> expected;
    expected << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    EXPECT_TRUE(m.isApprox(expected, 1e-6f));

    // 120 degrees about the diagonal cycles the axes x -> y -> z.
    const float k = 1.0f / std::sqrt(3.0f);
    // The cosine and sine of 120 degrees. The first column becomes 0.5 - 0.5 = 0, 0.5 + 0.5 = 1
    // and 0.5 - 0.5 = 0, so x lands on y.
    KELMIRO::utils::rotationMatrix(m, k, k, k, -0.5f, std::sqrt(3.0f) / 2.0f);
    const vk::MatrixT<float, 3, 1> y = m * vk::MatrixT<float, 3, 1>(1, 0, 0);
    EXPECT_NEAR(y(0), 0.0f, 1e-6f);
    EXPECT_NEAR(y(1), 1.0f, 1e-6f);
    EXPECT_NEAR(y(2), 0.0f, 1e-6f);
}
