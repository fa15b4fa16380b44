#pragma once

#include "multiflux/FluxMatrix.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

// Small pieces shared by the layer solves of the discretized-flux solver.
namespace KELMIRO::multiflux::detail {

// Transport matrix of a homogeneous layer: s * P - diag((a + s) / mu).
inline FluxMatrix<double> layerTransportMatrix(double absorption, double scattering, const FluxMatrix<double>& mu,
                                               const FluxMatrix<double>& scatteringMatrix)
{
    FluxMatrix<double> extinction(mu.rows(), mu.cols());
    for (std::uint64_t k = 0; k < mu.size(); ++k)
        extinction[k] = (absorption + scattering) / mu[k];
    FluxMatrix<double> diagonal(scatteringMatrix.rows(), scatteringMatrix.cols());
    Diag(diagonal, extinction);
    FluxMatrix<double> scaled(scatteringMatrix.rows(), scatteringMatrix.cols());
    ScalarMultiply(scaled, scattering, scatteringMatrix);
    return Difference(scaled, diagonal);
}

// Row r of m (from column offset on) times the first count entries of x
// starting at xOffset, accumulated in increasing column order.
inline double rowTimesColumn(const FluxMatrix<double>& m, std::uint64_t r, const FluxMatrix<double>& x,
                             std::uint64_t offset = 0, std::uint64_t xOffset = 0, std::uint64_t count = UINT64_MAX)
{
    if (count == UINT64_MAX)
        count = m.cols() - offset;
    double sum = 0.0;
    for (std::uint64_t j = 0; j < count; ++j)
        sum += m(r, offset + j) * x[xOffset + j];
    return sum;
}

// The diagonal of a square matrix as a column.
inline FluxMatrix<double> diagonalColumn(const FluxMatrix<double>& m)
{
    FluxMatrix<double> column(m.rows(), 1);
    Diag(column, m);
    return column;
}

// Channels count from 1; channel 0 would address the stream before the first.
inline void checkFluxChannel(std::uint64_t channel)
{
    if (channel < 1)
        throw std::out_of_range("Flux channels are numbered from 1");
}

// For the solves that take their channels as given: beyond the external
// channels of the white reference there is nothing to address.
inline void checkFluxChannel(std::uint64_t channel, std::uint64_t channelCount)
{
    checkFluxChannel(channel);
    if (channel > channelCount)
        throw std::out_of_range("Flux channel beyond the external channels");
}

} // namespace KELMIRO::multiflux::detail
