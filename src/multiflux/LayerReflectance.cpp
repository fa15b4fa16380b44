/*
 * Solves one scattering layer for its reflectance and transmittance from the modes of its
 * transport matrix. The modes are found once per call and combined with a boundary operator K,
 * which the caller builds beforehand, into a linear system whose solution is the amplitude of each
 * mode at the top. Eigenvectors times amplitudes give the stream fluxes there; scaling the
 * amplitudes by exp(lambda) first gives those at the bottom. No state is kept between calls.
 */
#include "multiflux/LayerReflectance.h"

#include "multiflux/FluxEigenSolvers.h"
#include "multiflux/FluxLinearSolvers.h"
#include "multiflux/detail/FluxLayerAlgebra.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace KELMIRO::multiflux {

namespace layer_reflectance {

// The diagonal matrix of the entries first .. first + side - 1 of a row.
FluxMatrix<double> diagonalOfRow(const FluxMatrix<double>& row, std::uint64_t first, std::uint64_t side)
{
    FluxMatrix<double> part(side, 1);
    for (std::uint64_t k = 0; k < side; ++k)
        part(k, 0) = row(0, first + k);
    FluxMatrix<double> diagonal(side, side);
    Diag(diagonal, part);
    return diagonal;
}

// Top fills the upper right and bottom the lower left; the two diagonal blocks are never written
// and rely on a new FluxMatrix starting at zero.
FluxMatrix<double> assembleCoupling(std::uint64_t half, const FluxMatrix<double>& top, const FluxMatrix<double>& bottom)
{
    FluxMatrix<double> result(half + bottom.rows(), half + top.cols());
    for (std::uint64_t c = half; c < result.cols(); ++c)
        for (std::uint64_t r = 0; r < half; ++r)
            result(r, c) = top(r, c - half);
    for (std::uint64_t c = 0; c < half; ++c)
        for (std::uint64_t r = half; r < result.rows(); ++r)
            result(r, c) = bottom(r - half, c);
    return result;
}

// S = V - K V with the bottom rows of column j multiplied by exp(lambda_j).
FluxMatrix<double> boundarySystem(const FluxMatrix<double>& v, const FluxMatrix<double>& k,
                                  const FluxMatrix<double>& exponentials)
{
    // Upper rows state downward minus reflected upward flux at the top, lower rows upward minus
    // reflected downward flux at the bottom. V holds the modes at depth 0, so only the lower rows
    // need the factor that carries mode j to depth 1.
    FluxMatrix<double> s = Difference(v, Multiply(k, v));
    const std::uint64_t half = s.rows() / 2;
    for (std::uint64_t j = 0; j < s.cols(); ++j)
        for (std::uint64_t r = half; r < s.rows(); ++r)
            s(r, j) *= exponentials(r - half, j);
    return s;
}

struct LayerModes
{
    FluxMatrix<double> lambda;
    FluxMatrix<double> v;
    FluxMatrix<double> exponentials; // (N / 2) x N, every row exp(lambda)
};

LayerModes clampedLayerModes(double a, double s, const FluxMatrix<double>& mu, const FluxMatrix<double>& p)
{
    std::vector<FluxMatrix<double>> modes = HemisphereEigensolver(detail::layerTransportMatrix(a, s, mu, p));
    // A reference, so the clamp changes the matrix that is returned and later exponentiated again
    // for the transmittance.
    FluxMatrix<double>& lambda = modes[1];
    // Thick layers: beyond +-300 the exponentials would leave the range in
    // which the boundary system can still be eliminated.
    for (std::uint64_t j = 0; j < lambda.rows(); ++j)
        lambda(j, j) = std::clamp(lambda(j, j), -300.0, 300.0);
    // The eigenvalues become a row so that Tile can stack it once per bottom stream: for N = 12, a
    // 1 x 12 row repeated 6 times gives 6 x 12.
    FluxMatrix<double> e = detail::diagonalColumn(lambda);
    e.Transpose();
    for (std::uint64_t j = 0; j < e.size(); ++j)
        e[j] = std::exp(e[j]);
    FluxMatrix<double> exponentials(p.rows() / 2, e.cols());
    Tile(exponentials, e, p.rows() / 2, 1);
    return {std::move(lambda), std::move(modes[0]), std::move(exponentials)};
}

// Zero and negative absorption also become 1e-9; without absorption two eigenvalues would meet
// near zero and the modes lose precision.
double floorAbsorption(double a)
{
    return a < 1e-9 ? 1e-9 : a;
}

FluxMatrix<double> transmittanceOf(const FluxMatrix<double>& r)
{
    FluxMatrix<double> t(r.rows(), r.cols());
    OneMinus(t, r);
    return t;
}

// Unit flux entering in the given channel through the top interface.
FluxMatrix<double> collimatedSource(std::uint64_t size, const FluxMatrix<double>& t, std::uint64_t channel)
{
    // Channels count from 1, so channel 2 fills entry 1; the callers check for channel 0 first,
    // since channel - 1 would wrap around. The other entries stay zero: nothing enters from below.
    FluxMatrix<double> rhs(size, 1);
    rhs(channel - 1, 0) = t(0, channel - 1);
    return rhs;
}

} // namespace layer_reflectance

// The column count decides how top is read: with size 12, a 6-column top is used as a block, while
// a 1 x 12 row supplies its entries 6 .. 11, those of the upward streams, as a diagonal.
FluxMatrix<double> BuildBoundaryCoupling(std::uint64_t size, const FluxMatrix<double>& top,
                                         const FluxMatrix<double>& bottom)
{
    const std::uint64_t half = size / 2;
    FluxMatrix<double> topBlock;
    if (top.cols() == half) {
        topBlock = top;
    } else {
        topBlock = FluxMatrix<double>(bottom.rows(), bottom.cols());
        FluxMatrix<double> upward(1, top.cols() - top.cols() / 2);
        for (std::uint64_t c = top.cols() / 2; c < top.cols(); ++c)
            upward(0, c - top.cols() / 2) = top(0, c);
        Diag(topBlock, upward);
    }
    const FluxMatrix<double> bottomBlock =
        bottom.cols() == half ? bottom : FluxMatrix<double>(bottom.rows(), bottom.cols());
    return layer_reflectance::assembleCoupling(half, topBlock, bottomBlock);
}

// Each surface takes the half of a row that belongs to the streams striking it: of 26 columns, the
// top uses 13 .. 25 and the bottom 0 .. 12.
FluxMatrix<double> BuildBoundaryCouplingFromRows(std::uint64_t size, const FluxMatrix<double>& top,
                                                 const FluxMatrix<double>& bottom)
{
    const std::uint64_t half = size / 2;
    const FluxMatrix<double> topBlock =
        top.cols() == half ? top : layer_reflectance::diagonalOfRow(top, top.cols() / 2, top.cols() / 2);
    const FluxMatrix<double> bottomBlock =
        bottom.cols() == half ? bottom : layer_reflectance::diagonalOfRow(bottom, 0, bottom.cols() / 2);
    return layer_reflectance::assembleCoupling(half, topBlock, bottomBlock);
}

std::vector<FluxMatrix<double>> BuildReflectanceSystem(double a, double s, const FluxMatrix<double>& mu,
                                                       const FluxMatrix<double>& p, const FluxMatrix<double>& k)
{
    layer_reflectance::LayerModes modes = layer_reflectance::clampedLayerModes(a, s, mu, p);
    // Built before the modes are moved into the result, because it still reads them.
    FluxMatrix<double> system = layer_reflectance::boundarySystem(modes.v, k, modes.exponentials);
    return {std::move(modes.lambda), std::move(modes.v), std::move(system)};
}

std::vector<FluxMatrix<double>> BuildReflectionTransmissionSystem(double a, double s, const FluxMatrix<double>& mu,
                                                                  const FluxMatrix<double>& p,
                                                                  const FluxMatrix<double>& k1,
                                                                  const FluxMatrix<double>& k2)
{
    // One eigendecomposition serves both systems, since the boundary operators do not enter the
    // transport matrix.
    layer_reflectance::LayerModes modes = layer_reflectance::clampedLayerModes(a, s, mu, p);
    FluxMatrix<double> s1 = layer_reflectance::boundarySystem(modes.v, k1, modes.exponentials);
    FluxMatrix<double> s2 = layer_reflectance::boundarySystem(modes.v, k2, modes.exponentials);
    return {std::move(modes.lambda), std::move(modes.v), std::move(s1), std::move(s2)};
}

double SolveReflectance(double a, double s, const FluxMatrix<double>& mu, const FluxMatrix<double>& r,
                        const FluxMatrix<double>& p, const FluxMatrix<double>& k, const FluxMatrix<double>& w,
                        std::uint64_t illumination, std::uint64_t viewing, double offset)
{
    a = layer_reflectance::floorAbsorption(a);
    const FluxMatrix<double> t = layer_reflectance::transmittanceOf(r);
    // The upper limit leaves 0 unchanged, so the check below still sees it; later indices subtract
    // 1 and would wrap.
    const std::uint64_t i = std::min(illumination, w.rows() - 1);
    const std::uint64_t v = std::min(viewing, w.rows() - 1);
    detail::checkFluxChannel(i);
    detail::checkFluxChannel(v);

    const std::vector<FluxMatrix<double>> system = BuildReflectanceSystem(a, s, mu, p, k);
    const FluxMatrix<double>& modes = system[1];
    const std::uint64_t size = mu.cols();
    const std::uint64_t half = size / 2;
    const FluxMatrix<double> x = SolveFluxSystem(system[2], layer_reflectance::collimatedSource(size, t, i),
                                                 FluxElimination::simeqsolver);

    if (offset < 0.0) {
        // The sum covers every row of W, including the last channel, which the lowered viewing
        // index cannot reach: with four rows and size 12 it takes streams 6 .. 9.
        double total = r(0, 0);
        for (std::uint64_t channel = 0; channel < w.rows(); ++channel)
            total += detail::rowTimesColumn(modes, half + channel, x) * t(0, channel);
        return total;
    }
    // Streams count from 0 and channels from 1: with size 12, viewing channel 3 is stream 8.
    double u = detail::rowTimesColumn(modes, half + v - 1, x) * t(0, v - 1);
    // The part reflected at the outer surface returns only in the illumination channel.
    if (v == i)
        u += r(0, i - 1);
    return u / w(v - 1, i - 1) + offset;
}

std::vector<double> SolveReflectionTransmission(double a, double s, const FluxMatrix<double>& mu,
                                                const FluxMatrix<double>& r, const FluxMatrix<double>& p,
                                                const FluxMatrix<double>& k1, const FluxMatrix<double>& k2,
                                                const FluxMatrix<double>& w, std::uint64_t illumination)
{
    a = layer_reflectance::floorAbsorption(a);
    const FluxMatrix<double> t = layer_reflectance::transmittanceOf(r);
    const std::uint64_t i = std::min(illumination, w.rows() - 1);
    detail::checkFluxChannel(i);

    const std::vector<FluxMatrix<double>> system = BuildReflectionTransmissionSystem(a, s, mu, p, k1, k2);
    const FluxMatrix<double>& modes = system[1];
    const std::uint64_t size = mu.cols();
    const std::uint64_t half = size / 2;
    const FluxMatrix<double> rhs = layer_reflectance::collimatedSource(size, t, i);
    // x1 holds the amplitudes under k1 and yields the reflectance, x2 those under k2 and yields
    // the transmittance; both share one source.
    const FluxMatrix<double> x1 = SolveFluxSystem(system[2], rhs, FluxElimination::simeqsolver);
    const FluxMatrix<double> x2 = SolveFluxSystem(system[3], rhs, FluxElimination::simeqsolver);

    // Mode amplitudes at the bottom of the layer.
    FluxMatrix<double> exponentials = detail::diagonalColumn(system[0]);
    for (std::uint64_t j = 0; j < exponentials.size(); ++j)
        exponentials[j] = std::exp(exponentials[j]);
    FluxMatrix<double> y(x2.rows(), 1);
    ElementwiseMultiply(y, x2, exponentials);

    std::vector<double> result{r(0, 0), 0.0};
    // Upward streams at the top, from half on, add to the reflectance; downward streams at the
    // bottom, from 0 on, add to the transmittance, each weighted by its interface transmittance.
    for (std::uint64_t channel = 0; channel < w.rows(); ++channel) {
        result[0] += t(0, channel) * detail::rowTimesColumn(modes, half + channel, x1);
        result[1] += t(0, channel) * detail::rowTimesColumn(modes, channel, y);
    }
    return result;
}

} // namespace KELMIRO::multiflux
