/*
 * Builds and evaluates a sampler for a tabulated BRDF. build factorises the table into W and H;
 * buildDensityTables then factorises each column of W, folded into a polar by azimuth grid, and
 * stores for each term two normalised densities and a scaled table of view weights. At run time
 * lookupDirection must come first: it turns a view direction into a density over the terms, which
 * sample and pdf then take together with the same view. Both evaluate the same sum over all terms,
 * so the pdf of a drawn direction agrees with a later pdf call up to rounding.
 */
#include "utils/sampling/FactorizedBRDFSampler.h"

#include "minimizer/NonNegativeMatrixFactorization.h"
#include "utils/ProgressListener.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace KELMIRO::utils {

namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
// Equals the capacity of TermDensity and sizes the local weight array in lookupDirection.
constexpr int maxTerms = 8;

// Adapter from a plain function pointer to the listener, which travels as the untyped argument. It
// does not check for null; factorize passes it only when there is a listener.
void forwardProgress(double fraction, void* listener)
{
    static_cast<ProgressListener*>(listener)->setProgress(fraction);
}

// The half-vector densities have 128 bins; the grid cannot have more.
void checkGrid(int numThetaO, int numPhiO, int numThetaH, int numPhiH, int secondRank)
{
    if (numThetaO < 1 || numPhiO < 1 || numThetaH < 1 || numPhiH < 1)
        throw std::invalid_argument("Sampler grid sizes must be positive");
    if (numThetaH > 128 || numPhiH > 128)
        throw std::runtime_error("Static data assumption violated (Density1D)");
    if (secondRank < 1)
        throw std::invalid_argument("Sampler factorisation rank must be positive");
}

std::int64_t product(int a, int b)
{
    // Widened before multiplying, so large grid sizes cannot overflow int before they are compared
    // with the matrix sizes.
    return static_cast<std::int64_t>(a) * b;
}

// Maps the range of atan2 from −π..π to 0..2π: (0, −1) gives −π/2 and so 3π/2. A vector along the
// normal gets 0. Rounding can turn a tiny negative angle into 2π itself, so callers limit the bin
// index they derive from it.
float azimuth(float x, float y)
{
    float phi = std::atan2(y, x);
    if (phi < 0.0f)
        phi += twoPi;
    return phi;
}

} // namespace

void FactorizedBRDFSampler::factorize(const Matrix& a, int rank, std::mt19937_64& generator, Matrix& W, Matrix& H,
                                      ProgressListener* listener)
{
    W.resize(a.rows(), rank);
    H.resize(rank, a.cols());
    // Positive starting values keep every update's denominator positive.
    const auto draw = [&generator] {
        // Scales 64 random bits to 0..1. The small addend keeps a draw of 0 positive, also as a
        // float, and the minimum caps the sum at 1.
        const double r = static_cast<double>(generator()) * 0x1p-64;
        return static_cast<float>(std::min(1.0, r + 2.220446049250313e-16));
    };
    // W takes its numbers from the generator before H. Swapping the two lines would change the
    // factors and with them the tables built from a given input.
    std::generate_n(W.data(), W.size(), draw);
    std::generate_n(H.data(), H.size(), draw);

    Matrix work(a.rows(), a.cols());
    nonNegativeMatrixFactorization(a.data(), nullptr, static_cast<int>(a.rows()), static_cast<int>(a.cols()),
                                   W.data(), H.data(), rank, work.data(), 10, 3000,
                                   listener ? forwardProgress : nullptr, listener, nullptr, nullptr, nullptr);
}

void FactorizedBRDFSampler::build(int numThetaO, int numPhiO, int numThetaH, int numPhiH, int firstRank,
                                  int secondRank, const Matrix& brdf, Matrix* firstW, Matrix* firstH,
                                  ProgressListener* listener)
{
    // Checked before the factorisation, which takes long on real tables.
    checkGrid(numThetaO, numPhiO, numThetaH, numPhiH, secondRank);
    if (firstRank < 1)
        throw std::invalid_argument("Sampler factorisation rank must be positive");
    if (brdf.rows() != product(numThetaH, numPhiH) || brdf.cols() != product(numThetaO, numPhiO))
        throw std::invalid_argument("BRDF table does not match the sampler grid");

    // Default-constructed, so it has a fixed seed and the same table gives the same factors on
    // each build.
    std::mt19937_64 generator;
    Matrix W;
    Matrix H;
    factorize(brdf, firstRank, generator, W, H, listener);
    if (firstW)
        *firstW = W;
    if (firstH)
        *firstH = H;
    buildDensityTables(numThetaO, numPhiO, numThetaH, numPhiH, secondRank, W, H);
}

void FactorizedBRDFSampler::buildDensityTables(int numThetaO, int numPhiO, int numThetaH, int numPhiH,
                                               int secondRank, const Matrix& W, const Matrix& H)
{
    // The factors may come from a file: their sizes must fit the grid before
    // anything is indexed.
    checkGrid(numThetaO, numPhiO, numThetaH, numPhiH, secondRank);
    // W and H must share the first rank, and their outer sizes must match the half-vector and view
    // grids. Both checks come before any member changes, so a refused call leaves an earlier build
    // as it was.
    if (W.rows() != product(numThetaH, numPhiH) || H.cols() != product(numThetaO, numPhiO) ||
        H.rows() != W.cols() || W.cols() < 1)
        throw std::invalid_argument("Sampler factors do not match the sampler grid");

    this->numThetaO = numThetaO;
    this->numPhiO = numPhiO;
    this->numThetaH = numThetaH;
    this->numPhiH = numPhiH;
    const auto firstRank = W.cols();
    // May exceed 8 here; the limit is enforced only when a direction is looked up.
    n = static_cast<std::uint64_t>(secondRank) * static_cast<std::uint64_t>(firstRank);
    thetaDensity.assign(n, AngleDensity{});
    phiDensity.assign(n, AngleDensity{});
    weightTable.assign(n, Matrix());

    // A fresh generator rather than the one of build, so the tables depend only on W, H and the
    // grid. That is why stored factors reproduce the tables of the build they came from.
    std::mt19937_64 generator;
    Matrix halfVectorTable(numThetaH, numPhiH);
    Matrix U;
    Matrix V;
    std::vector<float> column(static_cast<std::size_t>(numThetaH));
    const float zero = 0.0f;
    for (Eigen::Index g = 0; g < firstRank; ++g) {
        // Unfolds column g of W, where the polar index runs fastest: with 64 polar bins, t = 3 and
        // p = 2 come from row 131.
        for (int t = 0; t < numThetaH; ++t)
            for (int p = 0; p < numPhiH; ++p)
                halfVectorTable(t, p) = W(static_cast<Eigen::Index>(p) * numThetaH + t, g);
        factorize(halfVectorTable, secondRank, generator, U, V, nullptr);

        for (int b = 0; b < secondRank; ++b) {
            // Terms from the same column of W lie next to each other: with a second rank of 2, g =
            // 1 and b = 1 give term 3.
            const auto j = static_cast<std::size_t>(g * secondRank + b);
            // U is stored by rows, so a column is not contiguous and has to be copied; the row of
            // V below can be passed directly.
            for (int t = 0; t < numThetaH; ++t)
                column[static_cast<std::size_t>(t)] = U(t, b);
            thetaDensity[j].build(column.data(), numThetaH);
            phiDensity[j].build(V.row(b).data(), numPhiH);
            // Both densities are normalised, so the mass taken out of them moves into the weight.
            // The azimuth density runs over a fraction of the circle, hence the factor 2π.
            float scale = thetaDensity[j].funcInt * phiDensity[j].funcInt * twoPi;
            // An infinite or NaN mass would spread into the weights. Such a term becomes
            // degenerate with scale 0 instead.
            if (!std::isfinite(scale)) {
                thetaDensity[j].build(&zero, 1);
                phiDensity[j].build(&zero, 1);
                scale = 0.0f;
            }
            // Row g of H is contiguous and ordered by polar, then azimuth view bin, which is the
            // layout of the mapped matrix. The scaled result is copied, so H need not outlive the
            // call.
            weightTable[j] = scale * Eigen::Map<const Matrix>(H.row(g).data(), numThetaO, numPhiO);
        }
    }
}

void FactorizedBRDFSampler::lookupDirection(const Eigen::Vector3f& view, TermDensity& terms) const
{
    // Must precede the loop below, which fills an array of maxTerms entries.
    if (n > maxTerms)
        throw std::runtime_error("Static data assumption violated (Density1D)");

    // Rounding can push z of a unit vector slightly beyond 1, where acos would give NaN.
    const float theta = std::acos(std::clamp(view.z(), -1.0f, 1.0f));
    const float phi = azimuth(view.x(), view.y());
    const float a = static_cast<float>(numThetaO) * theta / (pi / 2.0f);
    const float b = static_cast<float>(numPhiO) * phi / twoPi;
    const int i0 = static_cast<int>(std::floor(a));
    const int j0 = static_cast<int>(std::floor(b));
    // Taken before the indices are limited. Past the last row or column both blended entries are
    // the same, so the fraction no longer matters.
    const float fa = a - static_cast<float>(i0);
    const float fb = b - static_cast<float>(j0);
    const int i = std::min(i0, numThetaO - 1);
    const int i1 = std::min(i + 1, numThetaO - 1);
    // The azimuth does not wrap: the last column blends with itself.
    const int j = std::min(j0, numPhiO - 1);
    const int j1 = std::min(j + 1, numPhiO - 1);

    float weights[maxTerms];
    for (std::uint64_t k = 0; k < n; ++k) {
        const Matrix& table = weightTable[k];
        // Entries stand at the lower edges of their bins: with 4 polar bins, θ = 0.5 gives a =
        // 1.27, which blends 73 % of row 1 with 27 % of row 2.
        weights[k] = ((1.0f - fa) * table(i, j) + fa * table(i1, j)) * (1.0f - fb) +
                     ((1.0f - fa) * table(i, j1) + fa * table(i1, j1)) * fb;
    }
    terms.build(weights, static_cast<int>(n));
}

float FactorizedBRDFSampler::termSum(const TermDensity& terms, float cosThetaH, float relativeAzimuth) const
{
    float sum = 0.0f;
    for (std::uint64_t k = 0; k < n; ++k) {
        sum += thetaDensity[k].densityAt(cosThetaH) *
               terms.densityAt(static_cast<float>(k) / static_cast<float>(n)) *
               phiDensity[k].densityAt(relativeAzimuth);
    }
    return sum;
}

float FactorizedBRDFSampler::sample(const TermDensity& terms, const Eigen::Vector3f& view, float u0, float u1,
                                    float u2, Eigen::Vector3f& light) const
{
    if (n == 0)
        return 0.0f;
    const float termCount = static_cast<float>(n);
    float termDensity = 0.0f;
    const float termPosition = terms.sampleContinuous(u0, &termDensity);
    // Returns at a zero density come before light is assigned, so the caller's vector stays
    // untouched.
    if (termDensity <= 0.0f)
        return 0.0f;
    // The index is limited because rounding can lift the product to n.
    const auto term = std::min(static_cast<std::uint64_t>(std::floor(termPosition * termCount)), n - 1);

    float thetaDensityValue = 0.0f;
    const float z = thetaDensity[term].sampleContinuous(u1, &thetaDensityValue);
    if (thetaDensityValue <= 0.0f)
        return 0.0f;
    const float thetaH = std::acos(z);

    float phiDensityValue = 0.0f;
    const float relativeAzimuth = phiDensity[term].sampleContinuous(u2, &phiDensityValue);
    if (phiDensityValue <= 0.0f)
        return 0.0f;
    // The tables hold the azimuth relative to the view, so that of the view is added back. The sum
    // stays below two full turns, so one subtraction is enough.
    float phiH = twoPi * relativeAzimuth + azimuth(view.x(), view.y());
    if (phiH > twoPi)
        phiH -= twoPi;

    Eigen::Vector3f h(std::sin(thetaH) * std::cos(phiH), std::sin(thetaH) * std::sin(phiH), std::cos(thetaH));
    float d = view.dot(h);
    // Flipping h leaves the reflection unchanged, as h enters it twice; it only makes d positive
    // for the divisor below.
    if (d < 0.0f) {
        h = -h;
        d = -d;
    }
    Eigen::Vector3f reflected = 2.0f * d * h - view;
    const float length = reflected.norm();
    if (length > 0.0f)
        reflected /= length;
    light = reflected;
    // light is already written here, so a caller has to test the returned value, not the vector.
    if (light.z() <= 0.0f)
        return 0.0f;
    // Uses all terms, not just the one drawn, because several terms can produce the same
    // direction. The divisor combines the term count, 2π for the azimuth fraction and 4d for the
    // change from half vector to light direction.
    return termSum(terms, z, relativeAzimuth) / (2.0f * termCount * 4.0f * d * pi);
}

float FactorizedBRDFSampler::pdf(const TermDensity& terms, const Eigen::Vector3f& view,
                                 const Eigen::Vector3f& light) const
{
    if (light.z() <= 0.0f || n == 0)
        return 0.0f;
    const Eigen::Vector3f h = (view + light).normalized();
    float difference = azimuth(h.x(), h.y()) - azimuth(view.x(), view.y());
    // Brings the difference of two azimuths back to one turn: 0.1 − 6.0 = −5.9 becomes about 0.38.
    if (difference < 0.0f)
        difference += twoPi;
    const float relativeAzimuth = difference / twoPi;
    const float termCount = static_cast<float>(n);
    // Has to stay equal to the expression in sample; there d is view · h, which equals light · h
    // for the half vector of the two.
    return termSum(terms, h.z(), relativeAzimuth) / (4.0f * std::abs(light.dot(h)) * 2.0f * termCount * pi);
}

} // namespace KELMIRO::utils
