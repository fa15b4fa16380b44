/*
 * Builds one channel-to-channel scattering matrix per entry of widths. Each starts as azimuth
 * integrals of PlateletIntegrand times the weights W, computed for the upper rows and mirrored
 * into the lower ones, and is then scaled column by column so that the absolute entries of column
 * j sum to 1 / |mu_j|. Both functions rely on a new FluxMatrix holding zeros, as entries are
 * skipped or accumulated.
 */
#include "multiflux/PlateletPhaseFunction.h"

#include "multiflux/EngineException.h"
#include "multiflux/FluxIntegration.h"

#include <cmath>

namespace KELMIRO::multiflux {

namespace {

// The azimuth range stops 1e-6 short of both ends.
constexpr double PlateletAzimuthStart = 1e-6;
constexpr double PlateletAzimuthEnd = 6.283184307179586;
constexpr double PlateletAzimuthSteps = 360;

} // namespace

FluxMatrix<double> PlateletScatteringMatrix(const FluxMatrix<double>& W, const FluxMatrix<double>& mu,
                                            const FluxMatrix<double>& s, std::uint64_t flag, double sigma)
{
    const std::uint64_t count = W.cols();
    const std::uint64_t half = mu.cols() / 2;
    FluxMatrix<double> T(half, count);
    for (std::uint64_t j = 0; j < count; ++j)
        for (std::uint64_t i = 0; i < half; ++i) {
            // Equal cosines leave T(i, j) untouched while flag is below 2; PhaseFunctionMatrices
            // passes 0, so a channel gets no entry for scattering into itself.
            if (mu[i] == mu[j] && flag < 2)
                continue;
            const IntegrandParameters pair{mu[i], mu[j], s[i], s[j], mu[i] * mu[j], s[i] * s[j], sigma};
            T(i, j) = NumericalIntegration(PlateletAzimuthStart, PlateletAzimuthEnd, PlateletAzimuthSteps, pair,
                                           PlateletIntegrand)
                * W(0, i);
        }

    FluxMatrix<double> result(count, count);
    // The lower rows are the upper ones negated, with their column halves swapped. For count 4 and
    // half 2, row 2 becomes -T(0, 2), -T(0, 3), -T(0, 0), -T(0, 1).
    const std::uint64_t mirrored = count - half;
    for (std::uint64_t i = 0; i < half; ++i) {
        for (std::uint64_t k = 0; k < count; ++k)
            result(i, k) = T(i, k);
        for (std::uint64_t k = 0; k < mirrored; ++k)
            result(half + i, k) = -T(i, half + k);
        for (std::uint64_t k = 0; k < half; ++k)
            result(half + i, mirrored + k) = -T(i, k);
    }
    return result;
}

void PhaseFunctionMatrices(std::vector<FluxMatrix<double>>& matrices, const FluxMatrix<double>& W,
                           const FluxMatrix<double>& mu, const FluxMatrix<double>& s, int type,
                           const FluxMatrix<double>& widths)
{
    const std::uint64_t count = W.cols();
    // Happens before the type check, so the caller's old contents are gone even when this throws.
    matrices.assign(widths.cols(), FluxMatrix<double>(count, count));
    if (type != PlateletPhaseFunction)
        throw EngineException(EngineException::PhaseFunctionType, "PhasefunctionType unknown");

    FluxMatrix<double> absMu(1, count);
    for (std::uint64_t j = 0; j < count; ++j)
        absMu[j] = mu[j];
    absMu.Abs();
    FluxMatrix<double> inverseMu(1, count);
    Reciprocal(inverseMu, absMu);
    FluxMatrix<double> inverseMuTiled(count, count);
    Tile(inverseMuTiled, inverseMu, count, 1);

    for (std::uint64_t k = 0; k < widths.cols(); ++k) {
        const FluxMatrix<double> P = PlateletScatteringMatrix(W, mu, s, 0, widths(0, k));
        FluxMatrix<double> columnSums(1, count);
        for (std::uint64_t j = 0; j < count; ++j)
            for (std::uint64_t i = 0; i < count; ++i)
                columnSums[j] += std::fabs(P(i, j));
        FluxMatrix<double> inverseSums(1, count);
        Reciprocal(inverseSums, columnSums);
        FluxMatrix<double> inverseSumsTiled(count, count);
        Tile(inverseSumsTiled, inverseSums, count, 1);

        // With an absolute column sum of 4 and |mu_j| = 0.5, an entry of -1 becomes -1 / 4 / 0.5 =
        // -0.5: the signs survive, since fabs was used for the sum only.
        FluxMatrix<double> perSum(count, count);
        ElementwiseMultiply(perSum, P, inverseSumsTiled);
        ElementwiseMultiply(matrices[k], perSum, inverseMuTiled);
    }
}

} // namespace KELMIRO::multiflux
