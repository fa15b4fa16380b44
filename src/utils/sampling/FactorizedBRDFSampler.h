#pragma once

#include "utils/sampling/Density1D.h"

#include <Eigen/Core>

#include <cstdint>
#include <random>
#include <vector>

namespace KELMIRO::utils {

class ProgressListener;

// Importance sampling of a tabulated BRDF. The table, one value per pair of
// a view bin and a half-vector bin, is factorised twice by non-negative
// matrix factorisation into a short sum of terms, each a view-dependent
// weight times a separable half-vector density (over cos θh and over the
// azimuth of the half vector relative to the view azimuth). Sampling picks a
// term by its weight at the view direction, draws the half vector from the
// term's two densities and reflects the view direction about it.
//
// Grids: θo in [0, π/2) in numThetaO bins, φo in [0, 2π) in numPhiO bins;
// cos θh in [0, 1) in numThetaH bins, (φh − φo) / 2π in [0, 1) in numPhiH
// bins. Directions are unit vectors with z along the normal.
class FactorizedBRDFSampler
{
public:
    using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    using AngleDensity = Density1D<128>;
    using TermDensity = Density1D<8>;
    // Terms (first rank x second rank) that a direction lookup can hold.
    static constexpr int maxTermCount = 8;

    // Factorises `brdf` (one row per half-vector bin (t, p) at p·numThetaH + t,
    // one column per view bin (t, p) at t·numPhiO + p) with firstRank into
    // W and H, copies them to the optional outputs, and builds the density
    // tables from them with secondRank. Progress of the first factorisation
    // goes to the optional listener. Throws std::runtime_error "Static data
    // assumption violated (Density1D)" for numThetaH or numPhiH above 128 and
    // std::invalid_argument for sizes that do not match the table.
    void build(int numThetaO, int numPhiO, int numThetaH, int numPhiH, int firstRank, int secondRank,
               const Matrix& brdf, Matrix* firstW = nullptr, Matrix* firstH = nullptr,
               ProgressListener* listener = nullptr);

    // Builds the density tables from the factors of a first factorisation
    // (W: half-vector bins × first rank, H: first rank × view bins), so that
    // stored factors need no new factorisation. Same errors as build.
    void buildDensityTables(int numThetaO, int numPhiO, int numThetaH, int numPhiH, int secondRank, const Matrix& W,
                            const Matrix& H);

    // The term weights at a view direction, bilinear in the view grid (the
    // azimuth does not wrap). Throws "Static data assumption violated
    // (Density1D)" when there are more than 8 terms.
    void lookupDirection(const Eigen::Vector3f& view, TermDensity& terms) const;

    // Draws a light direction for the view direction from three uniform
    // numbers in [0, 1) and returns its pdf over solid angle; 0 when no
    // direction could be drawn (light is then not written) or the drawn one
    // lies below the horizon.
    float sample(const TermDensity& terms, const Eigen::Vector3f& view, float u0, float u1, float u2,
                 Eigen::Vector3f& light) const;

    // The pdf with which sample produces the light direction.
    float pdf(const TermDensity& terms, const Eigen::Vector3f& view, const Eigen::Vector3f& light) const;

    // The grid of the last build or buildDensityTables; 0 before either.
    int thetaViewBins() const noexcept { return numThetaO; }
    int phiViewBins() const noexcept { return numPhiO; }
    int thetaHalfBins() const noexcept { return numThetaH; }
    int phiHalfBins() const noexcept { return numPhiH; }
    std::uint64_t termCount() const noexcept { return n; }
    const std::vector<AngleDensity>& thetaDensities() const noexcept { return thetaDensity; }
    const std::vector<AngleDensity>& phiDensities() const noexcept { return phiDensity; }
    // Per term, numThetaO rows of numPhiO weights.
    const std::vector<Matrix>& weightTables() const noexcept { return weightTable; }

private:
    // W (rows of a × rank) and H (rank × columns of a) from positive random
    // starting values refined by the multiplicative updates.
    static void factorize(const Matrix& a, int rank, std::mt19937_64& generator, Matrix& W, Matrix& H,
                          ProgressListener* listener);

    // The sum over all terms of theta density × term weight × azimuth density.
    float termSum(const TermDensity& terms, float cosThetaH, float relativeAzimuth) const;

    int numThetaO = 0;
    int numPhiO = 0;
    int numThetaH = 0;
    int numPhiH = 0;
    std::vector<AngleDensity> thetaDensity;
    std::vector<AngleDensity> phiDensity;
    std::vector<Matrix> weightTable;
    std::uint64_t n = 0;
};

} // namespace KELMIRO::utils
