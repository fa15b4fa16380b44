/*
 * Tests the parts that couple a slab to the outside: surface reflection, injected flux and the
 * read-out of leaving flux. All of them use the channels of index 1.5, with 13 downward channels
 * followed by 13 upward ones. The pickup tests feed random modes and amplitudes and recompute the
 * expected sums directly, including modes whose exponent is too large to evaluate as e^x.
 */
#include "multiflux/BoundaryCondition.h"
#include "multiflux/Illumination.h"
#include "multiflux/Pickup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

using namespace KELMIRO::multiflux;

constexpr double degreeToRadian = std::numbers::pi / 180.0;

TEST(MultifluxBoundary, SmoothFresnelBoundaryIsTheDiagonalOfChannelReflectances)
{
    const auto channels = std::make_shared<Channels>(1.5);
    const SmoothFresnelBoundary boundary(channels);
    const Eigen::MatrixXd& m = boundary.matrix();
    ASSERT_EQ(m.rows(), 13);
    ASSERT_EQ(m.cols(), 13);
    // Normal incidence at index 1.5 gives ((1.5 - 1) / (1.5 + 1))^2 = 0.04.
    EXPECT_NEAR(m(0, 0), 0.04, 1e-5);
    for (Eigen::Index i = 0; i < 13; ++i) {
        EXPECT_EQ(m(i, i), channels->insideChannels[i].fresnel) << i;
        // Channels from 8 on lie beyond the critical angle, where the channel setup rounds the
        // averaged value to exactly 1.
        if (i >= 8) {
            EXPECT_EQ(m(i, i), 1.0) << i;
        }
    }
    // Subtracting the diagonal leaves the off-diagonal elements, whose largest magnitude must be
    // zero.
    EXPECT_EQ((m - Eigen::MatrixXd(m.diagonal().asDiagonal())).cwiseAbs().maxCoeff(), 0.0);
}

TEST(MultifluxIllumination, DirectionInjectsTransmittedFluxIntoOneChannel)
{
    const auto channels = std::make_shared<Channels>(1.5);
    DirectionalIllumination illumination(channels);
    ASSERT_EQ(illumination.sourceVector().size(), 26);
    EXPECT_EQ(illumination.sourceVector().cwiseAbs().sum(), 0.0) << "zero before a direction is set";

    illumination.setDirection(0.0);
    // The surface reflects 0.04, so 0.96 of the unit flux enters channel 0.
    EXPECT_NEAR(illumination.sourceVector()[0], 0.96, 1e-5);
    EXPECT_EQ(illumination.sourceVector().tail(25).cwiseAbs().sum(), 0.0);

    // 45 degrees falls in the outside band from 40 to 50 degrees, which is channel 3. The earlier
    // entry must be cleared, or fluxes of successive directions would add up.
    illumination.setDirection(45 * degreeToRadian);
    EXPECT_EQ(illumination.sourceVector()[0], 0.0) << "only the second direction remains";
    EXPECT_EQ(illumination.sourceVector()[3], 1.0 - channels->insideChannels[3].fresnel);
    EXPECT_EQ(illumination.sourceVector().cwiseAbs().sum(), illumination.sourceVector()[3]);

    // 90 degrees selects the last outside channel, totally reflected inside.
    illumination.setDirection(90 * degreeToRadian);
    EXPECT_EQ(illumination.sourceVector().cwiseAbs().sum(), 0.0);
}

class MultifluxPickup : public ::testing::Test {
protected:
    // Declared before the pickup, which is initialised from it; members are constructed in
    // declaration order.
    std::shared_ptr<Channels> channels = std::make_shared<Channels>(1.5);
    DirectionalPickup pickup {channels};
    Eigen::MatrixXd v = Eigen::MatrixXd::Random(26, 26);
    Eigen::VectorXd x = Eigen::VectorXd::Random(26);
    // With thickness 0.7 the largest exponent is 1.4, far below the rescaling threshold, so the
    // plain read-out test exercises ordinary modes only.
    Eigen::VectorXd lambda = Eigen::VectorXd::LinSpaced(26, -2.0, 2.0);
};

TEST_F(MultifluxPickup, ReadsUpGoingFluxAtTheTopAndDownGoingFluxAtTheBottom)
{
    ASSERT_EQ(pickup.outputCount(), 26u);
    const double d = 0.7;
    double out[27];
    // A marker one past the last output reveals a write beyond the 26 values.
    out[26] = -123.0;
    pickup.evaluate(lambda, v, x, d, out);
    // Amplitudes refer to the top plane, so reading at depth d multiplies mode k by e^(d
    // lambda_k).
    const Eigen::VectorXd growth = (d * lambda).array().exp();
    for (int i = 0; i < 13; ++i) {
        EXPECT_NEAR(out[i], v.row(13 + i).dot(x), 1e-12) << i;
        EXPECT_NEAR(out[13 + i], v.row(i).dot(x.cwiseProduct(growth)), 1e-12) << i;
    }
    EXPECT_EQ(out[26], -123.0) << "writes exactly N values";

    // Thickness 0: the bottom is the top plane, every factor is 1.
    pickup.evaluate(lambda, v, x, 0.0, out);
    for (int i = 0; i < 13; ++i)
        EXPECT_NEAR(out[13 + i], v.row(i).dot(x), 1e-12) << i;
}

TEST_F(MultifluxPickup, RescaledModeIsReadAtTheBottomFromItsBottomAmplitude)
{
    // d lambda = 1000 for the last mode: beyond what e^x can represent.
    lambda[25] = 1000.0;
    double out[26];
    pickup.evaluate(lambda, v, x, 1.0, out);
    // The growth factors stop at mode 24, since e^1000 would overflow to infinity. Mode 25 enters
    // the bottom sum with factor 1 instead.
    const Eigen::VectorXd growth = lambda.head(25).array().exp();
    for (int i = 0; i < 13; ++i) {
        EXPECT_NEAR(out[i], v.row(13 + i).head(25).dot(x.head(25)), 1e-12) << "top keeps e^-1000 of it";
        EXPECT_NEAR(out[13 + i], v.row(i).head(25).dot(x.head(25).cwiseProduct(growth)) + v(i, 25) * x[25], 1e-12);
    }

    // Just above the threshold the same mode reads as x e^-(d lambda) at the top.
    lambda[25] = 31.0;
    pickup.evaluate(lambda, v, x, 1.0, out);
    EXPECT_NEAR(out[0], v.row(13).head(25).dot(x.head(25)) + v(13, 25) * x[25] * std::exp(-31.0), 1e-12);
    // The threshold itself is excluded: 30 is still an ordinary mode. A strongly decaying mode is
    // not rescaled either, as its factor only shrinks towards zero.
    EXPECT_TRUE(isRescaledMode(31.0, 1.0));
    EXPECT_FALSE(isRescaledMode(30.0, 1.0));
    EXPECT_FALSE(isRescaledMode(-1000.0, 1.0));
}

} // namespace
