/*
 * Evaluates real spherical harmonics, precomputes how their coefficients change under quarter
 * turns about the x axis, fits coefficients to sampled values and paints the resulting function
 * into an image. The other steps rest on evaluateBasis, which needs the factorial table filled
 * first. Directions become the angles theta, measured from the z axis, and phi, measured around it
 * from the x axis. fit keeps its last solution in the object, so calls of it on one object must
 * not overlap.
 */
#include "mview/SphericalHarmonics.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace KELMIRO::mview {

namespace {

// The single-precision constants the coefficients were always computed with.
constexpr float shFourPi = 12.566371f;
constexpr float shSqrt2 = 1.4142135f;
constexpr float shPi = 3.1415927f;
constexpr float shTwoPi = 6.2831855f;
constexpr float shQuarterTurn = 1.5707964f;

// Expects a unit vector, since theta comes from z alone. The clamp keeps a z that rounding pushed
// just past 1 from making acos return NaN. atan2 answers in -pi to pi, so negative angles move up
// by a full turn: (0, -1, 0) first gives -1.5708, then 4.7124.
void anglesOf(const float direction[3], float& theta, float& phi)
{
    theta = std::acos(std::clamp(direction[2], -1.0f, 1.0f));
    phi = std::atan2(direction[1], direction[0]);
    if (phi < 0.0f)
        phi += shTwoPi;
}

// Copies by element because Eigen stores a Matrix3f column by column, while computeRotationBlocks
// indexes the nine values as 3 * row + column.
std::vector<float> rotationAboutX(float angle)
{
    const Eigen::Matrix3f rotation = Eigen::AngleAxisf(angle, Eigen::Vector3f::UnitX()).toRotationMatrix();
    std::vector<float> rowMajor(9);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rowMajor[static_cast<std::size_t>(3 * r + c)] = rotation(r, c);
    return rowMajor;
}

} // namespace

SphericalHarmonics::SphericalHarmonics(int bands, int resolution) : bandCount(bands)
{
    if (bands < 1)
        throw std::invalid_argument("Spherical harmonics need at least one band");
    // Holds 0! to (2 * bands)!; the highest index the bands themselves need is l + m = 2 * bands -
    // 2. A float holds factorials up to 34!, which limits the useful number of bands.
    factorials.resize(static_cast<std::size_t>(2 * bands + 1));
    factorials[0] = 1.0f;
    for (std::size_t k = 1; k < factorials.size(); ++k)
        factorials[k] = factorials[k - 1] * static_cast<float>(k);
    if (resolution > 0) {
        // Needs the factorials above, as it evaluates the basis. The temporary vector lives until
        // the call ends, so its data pointer stays valid.
        computeRotationBlocks(plus90, rotationAboutX(shQuarterTurn).data(), resolution);
        computeRotationBlocks(minus90, rotationAboutX(-shQuarterTurn).data(), resolution);
    }
}

// Takes the absolute order; basis negates a negative m first. For l = 1, m = 1 it returns sqrt(3 *
// 0! / (2! * 4 pi)), about 0.3455.
float SphericalHarmonics::normalization(int l, int m) const
{
    if (m < 0 || l < m || static_cast<std::size_t>(l + m) >= factorials.size())
        throw std::invalid_argument("Spherical-harmonics band or order out of range");
    const float numerator = static_cast<float>(2 * l + 1) * factorials[static_cast<std::size_t>(l - m)];
    const float denominator = factorials[static_cast<std::size_t>(l + m)] * shFourPi;
    return std::sqrt(numerator / denominator);
}

// Starts from the value for l = m, derives the one for l = m + 1 and climbs to l with a three-term
// recurrence. The minus sign in the first loop makes odd orders change sign (the Condon-Shortley
// phase). x must lie in -1 to 1, or the root is NaN.
float SphericalHarmonics::legendre(int l, int m, float x)
{
    float pmm = 1.0f;
    const float root = std::sqrt((1.0f - x) * (1.0f + x));
    for (int i = 1; i <= m; ++i)
        pmm *= -static_cast<float>(2 * i - 1) * root;
    if (l == m)
        return pmm;
    float pm1 = x * static_cast<float>(2 * m + 1) * pmm;
    if (l == m + 1)
        return pm1;
    if (l < m)
        return 0.0f;
    float pk = 0.0f;
    // For l = 2, m = 0, x = 0.5 the loop starts with pmm = 1 and pm1 = 0.5, and its single pass
    // gives (3 * 0.5 * 0.5 - 1 * 1) / 2 = -0.125.
    for (int k = m + 2; k <= l; ++k) {
        pk = (static_cast<float>(2 * k - 1) * x * pm1 - static_cast<float>(k + m - 1) * pmm)
            / static_cast<float>(k - m);
        pmm = pm1;
        pm1 = pk;
    }
    return pk;
}

// Positive orders use the cosine of m * phi, negative ones the sine of |m| * phi, both with a
// factor sqrt(2) that gives them the same unit norm as order 0.
float SphericalHarmonics::basis(int l, int m, float theta, float phi) const
{
    const float cosTheta = std::cos(theta);
    if (m > 0)
        return shSqrt2 * normalization(l, m) * std::cos(static_cast<float>(m) * phi) * legendre(l, m, cosTheta);
    if (m < 0)
        return shSqrt2 * normalization(l, -m) * std::sin(static_cast<float>(-m) * phi) * legendre(l, -m, cosTheta);
    return std::sqrt(static_cast<float>(2 * l + 1) / shFourPi) * legendre(l, 0, cosTheta);
}

void SphericalHarmonics::evaluateBasis(float theta, float phi, float* out) const
{
    for (int l = 0; l < bandCount; ++l)
        for (int m = -l; m <= l; ++m)
            out[index(l, m)] = basis(l, m, theta, phi);
}

// Each band gets a block with row m1 and column m2: the integral over the sphere of basis function
// m1 at w times function m2 at the rotated w. Multiplying a block by a function's coefficients in
// that band gives those of the function taken at the rotated direction. Rotation does not mix
// bands, so there are no entries between them.
void SphericalHarmonics::computeRotationBlocks(std::vector<float>& out, const float rotation[9],
                                               int resolution) const
{
    // Band 0 is constant and unchanged by rotation, so it gets no block. Three bands need 9 + 25 =
    // 34 entries; one band needs none.
    std::size_t total = 0;
    for (int l = 1; l < bandCount; ++l)
        total += static_cast<std::size_t>((2 * l + 1) * (2 * l + 1));
    out.assign(total, 0.0f);
    if (resolution <= 0 || total == 0)
        return;

    // Every basis value is needed for every entry of its band: evaluate them
    // once per sample, at the sample and at its rotated direction.
    const auto samples = static_cast<std::size_t>(resolution) * static_cast<std::size_t>(resolution);
    const auto count = static_cast<std::size_t>(coefficientCount());
    std::vector<float> original(samples * count);
    std::vector<float> rotated(samples * count);
    std::vector<double> weights(samples);
    const float thetaStep = shPi / static_cast<float>(resolution);
    const float phiStep = shTwoPi / static_cast<float>(resolution);
    for (int i = 0; i < resolution; ++i) {
        // Samples sit at cell midpoints, which keeps them off the poles, where sin(theta) would
        // give them no weight.
        const float theta = (static_cast<float>(i) + 0.5f) * thetaStep;
        for (int j = 0; j < resolution; ++j) {
            const float phi = (static_cast<float>(j) + 0.5f) * phiStep;
            const std::size_t sample = static_cast<std::size_t>(i) * static_cast<std::size_t>(resolution)
                + static_cast<std::size_t>(j);
            const float w[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            float turned[3];
            for (int r = 0; r < 3; ++r)
                turned[r] = rotation[3 * r] * w[0] + rotation[3 * r + 1] * w[1] + rotation[3 * r + 2] * w[2];
            float turnedTheta = 0.0f;
            float turnedPhi = 0.0f;
            anglesOf(turned, turnedTheta, turnedPhi);
            evaluateBasis(theta, phi, &original[sample * count]);
            evaluateBasis(turnedTheta, turnedPhi, &rotated[sample * count]);
            // The area of the sample's cell on the unit sphere; over all samples the weights add
            // up to about 4 pi.
            weights[sample] = static_cast<double>(std::sin(theta)) * static_cast<double>(thetaStep)
                * static_cast<double>(phiStep);
        }
    }

    std::size_t entry = 0;
    for (int l = 1; l < bandCount; ++l)
        for (int m1 = -l; m1 <= l; ++m1)
            for (int m2 = -l; m2 <= l; ++m2) {
                const auto k1 = static_cast<std::size_t>(index(l, m1));
                const auto k2 = static_cast<std::size_t>(index(l, m2));
                double sum = 0.0;
                for (std::size_t sample = 0; sample < samples; ++sample)
                    sum += static_cast<double>(original[sample * count + k1])
                        * static_cast<double>(rotated[sample * count + k2]) * weights[sample];
                out[entry++] = static_cast<float>(sum);
            }
}

void SphericalHarmonics::fit(std::vector<float>& coefficients, const std::vector<Direction>& directions,
                             const std::vector<float>& values)
{
    if (directions.size() != values.size())
        throw std::invalid_argument("Spherical-harmonics fit needs one value per direction");
    const auto count = static_cast<Eigen::Index>(coefficientCount());
    const auto rows = static_cast<Eigen::Index>(directions.size());

    // The SVD depends on the directions alone, so a repeated call with the same list just
    // multiplies by the new values. Comparing bytes can at worst force a needless recomputation,
    // as for 0 against -0. Empty lists skip memcmp because their data pointer may be null.
    const bool sameDirections = solved && solvedDirections.size() == directions.size()
        && (directions.empty()
            || std::memcmp(solvedDirections.data(), directions.data(), directions.size() * sizeof(Direction)) == 0);
    if (!sameDirections) {
        using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        // With no directions the inverse has no columns, and the product at the end yields zero
        // for each coefficient.
        RowMajorMatrix inverse = RowMajorMatrix::Zero(count, rows);
        if (rows > 0) {
            Eigen::MatrixXf system(rows, count);
            std::vector<float> row(static_cast<std::size_t>(count));
            for (Eigen::Index i = 0; i < rows; ++i) {
                float theta = 0.0f;
                float phi = 0.0f;
                anglesOf(directions[static_cast<std::size_t>(i)].data(), theta, phi);
                evaluateBasis(theta, phi, row.data());
                for (Eigen::Index k = 0; k < count; ++k)
                    system(i, k) = row[static_cast<std::size_t>(k)];
            }
            // The same minimum-norm solution as solving through the SVD each
            // time: singular values below Eigen's default threshold count as 0.
            const Eigen::JacobiSVD<Eigen::MatrixXf> svd(system, Eigen::ComputeThinU | Eigen::ComputeThinV);
            const Eigen::Index rank = svd.rank();
            // Singular values come sorted downwards, so the first rank ones are those kept;
            // inverting the tiny rest would magnify rounding noise.
            const Eigen::VectorXf inverseSingular = svd.singularValues().head(rank).cwiseInverse();
            inverse = svd.matrixV().leftCols(rank) * inverseSingular.asDiagonal()
                * svd.matrixU().leftCols(rank).transpose();
        }
        pseudoInverse.assign(inverse.data(), inverse.data() + inverse.size());
        solvedDirections = directions;
        solved = true;
    }

    coefficients.resize(static_cast<std::size_t>(count));
    using ConstRowMajorMap =
        Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;
    // Must read pseudoInverse in the row-major order in which it was stored.
    const ConstRowMajorMap inverse(pseudoInverse.data(), count, rows);
    Eigen::Map<Eigen::VectorXf>(coefficients.data(), count) =
        inverse * Eigen::Map<const Eigen::VectorXf>(values.data(), rows);
}

utils::Texture<float>& SphericalHarmonics::evaluateToImage(const std::vector<float>& coefficients,
                                                            utils::Texture<float>& image, int channel) const
{
    if (coefficients.size() != static_cast<std::size_t>(coefficientCount()))
        throw std::invalid_argument("Spherical-harmonics coefficient count does not match the bands");
    if (channel < 0 || static_cast<std::uint64_t>(channel) >= image.channels())
        throw std::invalid_argument("Spherical-harmonics image channel out of range");
    const std::uint64_t width = image.width();
    const std::uint64_t height = image.height();
    std::vector<float> row(coefficients.size());
    float* pixels = image.data();
    for (std::uint64_t r = 0; r < height; ++r) {
        // Rows run from pole to pole and columns around the z axis, both sampled at texel centres:
        // with height 4, row 0 lies at 0.5 / 4 * pi, about 0.393.
        const float theta = (static_cast<float>(r) + 0.5f) / static_cast<float>(height) * shPi;
        for (std::uint64_t s = 0; s < width; ++s) {
            const float phi = (static_cast<float>(s) + 0.5f) / static_cast<float>(width) * shTwoPi;
            evaluateBasis(theta, phi, row.data());
            float sum = 0.0f;
            for (std::size_t k = 0; k < row.size(); ++k)
                sum += coefficients[k] * row[k];
            // The value does not depend on depth, so it is computed once and repeated in each
            // slice.
            for (std::uint64_t z = 0; z < image.depth(); ++z)
                pixels[image.index(s, r, z, static_cast<std::uint64_t>(channel))] = sum;
        }
    }
    return image;
}

} // namespace KELMIRO::mview
