#include "mview/SphericalHarmonics.h"

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using KELMIRO::mview::SphericalHarmonics;
using Direction = SphericalHarmonics::Direction;

constexpr double pi = 3.14159265358979323846;

std::vector<Direction> randomDirections(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<Direction> directions(count);
    for (auto& d : directions) {
        d = {normal(random), normal(random), normal(random)};
        const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float& c : d)
            c /= length;
    }
    return directions;
}

TEST(SphericalHarmonics, NormalizationAndIndexFollowTheRealBasis)
{
    const SphericalHarmonics sh(3, 0);
    EXPECT_NEAR(sh.normalization(0, 0), 0.2820948f, 1e-7f);
    EXPECT_NEAR(sh.normalization(1, 1), std::sqrt(3.0 / (8.0 * pi)), 1e-7);
    EXPECT_EQ(SphericalHarmonics::index(2, -1), 5);
    EXPECT_EQ(SphericalHarmonics::index(0, 0), 0);
    EXPECT_EQ(SphericalHarmonics::index(2, 2), 8);
    EXPECT_EQ(sh.coefficientCount(), 9);
    EXPECT_THROW(sh.normalization(1, 2), std::invalid_argument);
    EXPECT_THROW(SphericalHarmonics(0, 0), std::invalid_argument);
}

TEST(SphericalHarmonics, LegendreMatchesClosedForms)
{
    for (float x : {-1.0f, -0.6f, 0.0f, 0.3f, 0.9f, 1.0f}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(SphericalHarmonics::legendre(1, 1, x), -std::sqrt(1.0f - x * x), 1e-6f);
        EXPECT_NEAR(SphericalHarmonics::legendre(2, 0, x), (3.0f * x * x - 1.0f) / 2.0f, 1e-6f);
        EXPECT_NEAR(SphericalHarmonics::legendre(3, 1, x), -1.5f * (5.0f * x * x - 1.0f) * std::sqrt(1.0f - x * x),
                    1e-5f);
        EXPECT_EQ(SphericalHarmonics::legendre(1, 2, x), 0.0f);
    }
}

// The basis is orthonormal: integrating products over the sphere gives the
// identity, which catches a wrong normalisation, sign or index of any term.
TEST(SphericalHarmonics, BasisIsOrthonormalOverTheSphere)
{
    const SphericalHarmonics sh(4, 0);
    const int count = sh.coefficientCount();
    const int resolution = 200;
    std::vector<double> gram(static_cast<std::size_t>(count * count), 0.0);
    for (int i = 0; i < resolution; ++i) {
        const double theta = (i + 0.5) * pi / resolution;
        for (int j = 0; j < 2 * resolution; ++j) {
            const double phi = (j + 0.5) * pi / resolution;
            const double area = std::sin(theta) * (pi / resolution) * (pi / resolution);
            std::vector<float> y;
            for (int l = 0; l < 4; ++l)
                for (int m = -l; m <= l; ++m)
                    y.push_back(sh.basis(l, m, static_cast<float>(theta), static_cast<float>(phi)));
            for (int a = 0; a < count; ++a)
                for (int b = 0; b < count; ++b)
                    gram[static_cast<std::size_t>(a * count + b)] += y[a] * y[b] * area;
        }
    }
    for (int a = 0; a < count; ++a)
        for (int b = 0; b < count; ++b)
            EXPECT_NEAR(gram[static_cast<std::size_t>(a * count + b)], a == b ? 1.0 : 0.0, 2e-3) << a << ", " << b;
}

TEST(SphericalHarmonics, OneBandFitOfAConstantIsItsIntegralAndEvaluatesBack)
{
    SphericalHarmonics sh(1, 0);
    const auto directions = randomDirections(50, 1);
    std::vector<float> coefficients;
    sh.fit(coefficients, directions, std::vector<float>(directions.size(), 0.75f));
    ASSERT_EQ(coefficients.size(), 1u);
    EXPECT_NEAR(coefficients[0], 0.75f * std::sqrt(4.0f * static_cast<float>(pi)), 1e-5f);

    KELMIRO::utils::Texture<float> image(64, 32, 1, 3);
    sh.evaluateToImage(coefficients, image, 1);
    for (std::uint64_t y = 0; y < 32; ++y)
        for (std::uint64_t x = 0; x < 64; ++x) {
            EXPECT_NEAR(image(x, y, 0, 1), 0.75f, 1e-5f);
            EXPECT_EQ(image(x, y, 0, 0), 0.0f);
        }
}

TEST(SphericalHarmonics, FitRecoversAnExpansionAndReusesTheDirections)
{
    SphericalHarmonics sh(3, 0);
    const auto directions = randomDirections(400, 2);
    std::vector<float> truth(9);
    for (std::size_t k = 0; k < truth.size(); ++k)
        truth[k] = 0.1f * static_cast<float>(k) - 0.3f;
    auto valuesOf = [&](const std::vector<float>& c) {
        std::vector<float> values;
        for (const auto& d : directions) {
            const float theta = std::acos(d[2]);
            float phi = std::atan2(d[1], d[0]);
            if (phi < 0)
                phi += 2.0f * static_cast<float>(pi);
            float sum = 0;
            for (int l = 0; l < 3; ++l)
                for (int m = -l; m <= l; ++m)
                    sum += c[static_cast<std::size_t>(SphericalHarmonics::index(l, m))] * sh.basis(l, m, theta, phi);
            values.push_back(sum);
        }
        return values;
    };
    std::vector<float> fitted;
    sh.fit(fitted, directions, valuesOf(truth));
    for (std::size_t k = 0; k < truth.size(); ++k)
        EXPECT_NEAR(fitted[k], truth[k], 1e-4f) << k;

    // Same directions, new values: the kept decomposition must serve them.
    std::vector<float> other(9, 0.0f);
    other[5] = 1.0f;
    sh.fit(fitted, directions, valuesOf(other));
    for (std::size_t k = 0; k < other.size(); ++k)
        EXPECT_NEAR(fitted[k], other[k], 1e-4f) << k;

    // Different directions of the same count must not reuse it.
    const auto moved = randomDirections(400, 3);
    std::vector<float> constant;
    sh.fit(constant, moved, std::vector<float>(moved.size(), 1.0f));
    EXPECT_NEAR(constant[0], std::sqrt(4.0f * static_cast<float>(pi)), 1e-4f);
    for (std::size_t k = 1; k < constant.size(); ++k)
        EXPECT_NEAR(constant[k], 0.0f, 1e-4f) << k;

    EXPECT_THROW(sh.fit(fitted, directions, std::vector<float>(3)), std::invalid_argument);
}

TEST(SphericalHarmonics, RankDeficientFitGivesTheMinimumNormSolution)
{
    SphericalHarmonics sh(2, 0);
    // Two directions cannot determine four coefficients.
    const std::vector<Direction> directions = {Direction{0, 0, 1}, Direction{1, 0, 0}};
    const std::vector<float> values = {1.0f, 0.5f};
    std::vector<float> fitted;
    sh.fit(fitted, directions, values);

    Eigen::MatrixXf system(2, 4);
    for (int i = 0; i < 2; ++i) {
        const float theta = std::acos(directions[i][2]);
        for (int l = 0; l < 2; ++l)
            for (int m = -l; m <= l; ++m)
                system(i, SphericalHarmonics::index(l, m)) = sh.basis(l, m, theta, 0.0f);
    }
    const Eigen::VectorXf expected = system.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV)
                                         .solve(Eigen::Vector2f(values[0], values[1]));
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(fitted[static_cast<std::size_t>(k)], expected(k), 1e-5f) << k;
}

TEST(SphericalHarmonics, RotationBlocksHaveOneBlockPerBandAboveZero)
{
    for (const auto& [bands, values] : {std::pair{2, 9u}, std::pair{3, 34u}, std::pair{4, 83u}}) {
        const SphericalHarmonics sh(bands, 32);
        EXPECT_EQ(sh.rotationXPlus90().size(), values);
        EXPECT_EQ(sh.rotationXMinus90().size(), values);
    }
    EXPECT_TRUE(SphericalHarmonics(3, 0).rotationXPlus90().empty());
}

TEST(SphericalHarmonics, QuarterTurnBlocksAreSignedPermutationsAndInverseToEachOther)
{
    const SphericalHarmonics sh(3, 128);
    // Band 1 (order y, z, x): a quarter turn about x swaps y and z up to sign.
    const auto& plus = sh.rotationXPlus90();
    const float expectedMagnitude[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(std::abs(plus[static_cast<std::size_t>(k)]), expectedMagnitude[k], 2e-3f) << k;

    // Each band block of +90° times that of -90° is the identity.
    const auto& minus = sh.rotationXMinus90();
    std::size_t offset = 0;
    for (int l = 1; l < 3; ++l) {
        const int size = 2 * l + 1;
        const Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> a(
            plus.data() + offset, size, size);
        const Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> b(
            minus.data() + offset, size, size);
        EXPECT_TRUE((a * b).isIdentity(5e-3f)) << "band " << l << "\n" << a * b;
        offset += static_cast<std::size_t>(size * size);
    }
}

TEST(SphericalHarmonics, EvaluationRefusesMismatchedCoefficientsOrChannel)
{
    const SphericalHarmonics sh(2, 0);
    KELMIRO::utils::Texture<float> image(4, 2, 1, 1);
    EXPECT_THROW(sh.evaluateToImage(std::vector<float>(3), image, 0), std::invalid_argument);
    EXPECT_THROW(sh.evaluateToImage(std::vector<float>(4), image, 1), std::invalid_argument);
}

} // namespace
