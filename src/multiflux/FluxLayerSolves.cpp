/*
 * Solves the light transport in one or two scattering layers from the eigenmodes of their
 * transport matrices. Each Build function turns the modes into a linear system whose rows are
 * boundary or continuity conditions; the matching Solve function puts a source on the right-hand
 * side, solves for the mode amplitudes and reads fluxes off at the top or bottom plane. Modes are
 * rescaled so that exponentials stay bounded, and the amplitudes must be read with the same
 * scaling that built the system. Downward streams fill the first half of a layer's rows, upward
 * streams the second.
 */
#include "multiflux/FluxLayerSolves.h"

#include "multiflux/FluxEigenSolvers.h"
#include "multiflux/FluxLinearSolvers.h"
#include "multiflux/detail/FluxLayerAlgebra.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace KELMIRO::multiflux {

namespace layer_solves {

FluxMatrix<double> oneMinus(const FluxMatrix<double>& r)
{
    FluxMatrix<double> t(r.rows(), r.cols());
    OneMinus(t, r);
    return t;
}

// Collimated light enters through the top boundary, so the source is the transmitted share of its
// channel and sits in that channel's downward row. The other entries rely on a new matrix being
// zero. The channel counts from 1 and is unsigned, so it is checked before 1 is subtracted.
FluxMatrix<double> collimatedRhs(std::uint64_t size, const FluxMatrix<double>& t, std::uint64_t channel)
{
    detail::checkFluxChannel(channel);
    FluxMatrix<double> rhs(size, 1);
    rhs(channel - 1, 0) = t(0, channel - 1);
    return rhs;
}

// |w_k mu_k| / pi in the n rows from first on: a diffuse unit source.
FluxMatrix<double> diffuseRhs(std::uint64_t size, std::uint64_t first, const FluxMatrix<double>& w,
                              const FluxMatrix<double>& mu)
{
    // mu covers both hemispheres; half of its columns are the streams of one direction.
    const std::uint64_t half = mu.cols() / 2;
    FluxMatrix<double> rhs(size, 1);
    for (std::uint64_t k = 0; k < half; ++k)
        rhs(first + k, 0) = std::abs(w(0, k) * mu(0, k)) / std::numbers::pi;
    return rhs;
}

// Each mode is carried with its amplitude at the depth where it is largest
// among the planes its boundary rows refer to (exponent ref >= every row
// exponent), so the boundary rows hold factors e^(depth lambda - ref) <= 1:
// no e^(t lambda) overflows near a scattering depth of 100, and no column of
// a deep layer underflows to zero.
double slabReference(double lambda, double thickness)
{
    // For thickness 2, lambda = 3 gives 6, a mode largest at the bottom; lambda = -3 gives 0, a
    // mode largest at the top.
    return std::max(0.0, thickness * lambda);
}

// Layer-1 modes (j below the stream count) meet the top and the interface,
// layer-2 modes the interface and the bottom.
double twoLayerReference(const FluxMatrix<double>& lambda, std::uint64_t j, double t1, double t2)
{
    // lambda holds the modes of both layers, so half its rows are the streams of one layer.
    const std::uint64_t size = lambda.rows() / 2;
    const double l = lambda(j, 0);
    // With t1 = t2 = 1 and lambda = -2, a layer-1 mode gets 0 (top) and a layer-2 mode gets
    // max(-2, -4) = -2 (interface).
    return j < size ? std::max(0.0, t1 * l) : std::max(t1 * l, (t1 + t2) * l);
}

// Amplitudes at depth z of the modes of the given columns.
FluxMatrix<double> slabAmplitudesAt(const FluxMatrix<double>& x, const FluxMatrix<double>& lambdaColumn,
                                    double thickness, double z)
{
    FluxMatrix<double> a(x.rows(), 1);
    for (std::uint64_t j = 0; j < x.rows(); ++j) {
        const double l = lambdaColumn(j, 0);
        // The reference must be the one used for the system's rows, or the solved amplitudes would
        // be off by a factor per mode. With lambda = 3 and thickness 2 the factor is e^-6 at z = 0
        // and 1 at z = 2.
        a(j, 0) = x(j, 0) * std::exp(z * l - slabReference(l, thickness));
    }
    return a;
}

// Fills in all modes, but an entry has meaning only if z lies within that mode's own layer.
// Elsewhere the exponent can be positive and the value huge: a layer-2 mode with lambda = -10 and
// t1 = 100 gets e^1000 at z = 0. Callers must therefore combine the result with the columns of the
// layer that contains z and leave the others out.
FluxMatrix<double> twoLayerAmplitudesAt(const FluxMatrix<double>& x, const FluxMatrix<double>& lambda, double t1,
                                        double t2, double z)
{
    FluxMatrix<double> a(x.rows(), 1);
    for (std::uint64_t j = 0; j < x.rows(); ++j)
        a(j, 0) = x(j, 0) * std::exp(z * lambda(j, 0) - twoLayerReference(lambda, j, t1, t2));
    return a;
}

FluxMatrix<double> timesElementwise(const FluxMatrix<double>& a, const FluxMatrix<double>& b)
{
    FluxMatrix<double> result(a.rows(), a.cols());
    ElementwiseMultiply(result, a, b);
    return result;
}

// Channels arrive as doubles in the geometry rows; below 1 they address
// nothing and are refused, above the white reference they are lowered in
// place, as the callers expect to see afterwards.
void lowerChannels(FluxMatrix<double>& channels, std::uint64_t count, std::uint64_t highest)
{
    for (std::uint64_t g = 0; g < count; ++g) {
        // Written as a negated comparison so that NaN is refused too. Entries before the refused
        // one may already have been lowered.
        if (!(channels[g] >= 1.0))
            throw std::out_of_range("Flux channels are numbered from 1");
        if (channels[g] > static_cast<double>(highest))
            channels[g] = static_cast<double>(highest);
    }
}

// Drops any fraction, so 3.7 addresses channel 3. The value must have passed lowerChannels first,
// which keeps the conversion in range.
std::uint64_t channelAt(const FluxMatrix<double>& channels, std::uint64_t g)
{
    return static_cast<std::uint64_t>(channels[g]);
}

// The two layers' modes side by side: Vb block-diagonal, Lambda12 layer 1
// then layer 2, and the boundary and continuity system S = Vb - Kbig Vb
// with the interface rows at depth t1 and the bottom rows at t1 + t2.
std::vector<FluxMatrix<double>> twoLayerSystem(const std::vector<FluxMatrix<double>>& modes1,
                                               const std::vector<FluxMatrix<double>>& modes2,
                                               const FluxMatrix<double>& k, double t1, double t2)
{
    const std::uint64_t size = modes1[0].rows();
    const std::uint64_t half = size / 2;
    FluxMatrix<double> lambda(2 * size, 1);
    for (std::uint64_t j = 0; j < size; ++j) {
        lambda(j, 0) = modes1[1](j, j);
        lambda(size + j, 0) = modes2[1](j, j);
    }
    // Column j of Vb is a mode and row r a stream; the zero blocks keep each layer's modes out of
    // the other layer's rows.
    FluxMatrix<double> vb(2 * size, 2 * size);
    vb.SetBlock(0, 0, modes1[0]);
    vb.SetBlock(size, size, modes2[0]);

    // Kbig names, for each stream entering a layer at a plane, the streams that feed it. The k
    // blocks turn upward into downward light at the top and downward into upward light at the
    // bottom. With 4 streams per layer, rows 0-1 draw on columns 2-3 and rows 6-7 on columns 4-5.
    FluxMatrix<double> kbig(2 * size, 2 * size);
    kbig.SetBlock(0, half, k.Block(0, half, half, half));
    kbig.SetBlock(size + half, size, k.Block(half, 0, half, half));
    // Continuity at the interface: layer 1's upward streams equal those of layer 2, and layer 2's
    // downward streams equal those of layer 1. With 4 streams per layer, rows 2-3 take columns 6-7
    // and rows 4-5 take columns 0-1.
    for (std::uint64_t d = 0; d < half; ++d) {
        kbig(half + d, size + half + d) = 1.0;
        kbig(size + d, d) = 1.0;
    }

    // Formed before any depth factor is applied. Both terms of a row refer to the same plane, so
    // one factor per row and mode can be multiplied in afterwards.
    FluxMatrix<double> s = Difference(vb, Multiply(kbig, vb));
    for (std::uint64_t j = 0; j < 2 * size; ++j) {
        const double reference = twoLayerReference(lambda, j, t1, t2);
        const double atInterface = std::exp(t1 * lambda(j, 0) - reference);
        // A layer-1 mode has only zeros in the bottom rows and a layer-2 mode only zeros in the
        // top rows, so each needs the factor of just one outer plane. For a layer-1 mode with t1
        // lambda = 1000 the top rows get e^-1000, which becomes 0, and the interface rows get 1.
        if (j < size) {
            const double atTop = std::exp(-reference);
            for (std::uint64_t r = 0; r < half; ++r)
                s(r, j) *= atTop;
        } else {
            const double atBottom = std::exp((t1 + t2) * lambda(j, 0) - reference);
            for (std::uint64_t r = size + half; r < 2 * size; ++r)
                s(r, j) *= atBottom;
        }
        // The middle rows, upward in layer 1 and downward in layer 2, both belong to depth t1.
        for (std::uint64_t r = half; r < size + half; ++r)
            s(r, j) *= atInterface;
    }
    return {std::move(lambda), std::move(vb), std::move(s)};
}

} // namespace layer_solves

std::vector<FluxMatrix<double>> BuildSlabSystem(double a, double s, double t, const FluxMatrix<double>& mu,
                                                const FluxMatrix<double>& p, const FluxMatrix<double>& k1,
                                                const FluxMatrix<double>& k2)
{
    std::vector<FluxMatrix<double>> modes = HemisphereEigensolver(detail::layerTransportMatrix(a, s, mu, p));
    const FluxMatrix<double>& v = modes[0];
    const std::uint64_t half = v.rows() / 2;
    // The two systems share modes and depth factors and differ only in their boundary matrix, so
    // one eigenvalue solve serves both sources.
    FluxMatrix<double> s1 = Difference(v, Multiply(k1, v));
    FluxMatrix<double> s2 = Difference(v, Multiply(k2, v));
    for (std::uint64_t j = 0; j < v.cols(); ++j) {
        const double lambda = modes[1](j, j);
        const double reference = layer_solves::slabReference(lambda, t);
        const double atTop = std::exp(-reference);
        const double atBottom = std::exp(t * lambda - reference);
        // The first half of the rows states the condition at the top plane, the second half the
        // one at the bottom plane.
        for (std::uint64_t r = 0; r < half; ++r) {
            s1(r, j) *= atTop;
            s2(r, j) *= atTop;
        }
        for (std::uint64_t r = half; r < v.rows(); ++r) {
            s1(r, j) *= atBottom;
            s2(r, j) *= atBottom;
        }
    }
    // v refers to modes[0], so the matrices are moved out only after its last use. The eigenvalues
    // leave as a diagonal matrix, unlike the column of the two-layer systems.
    return {std::move(modes[1]), std::move(modes[0]), std::move(s1), std::move(s2)};
}

FluxMatrix<double> SolveSlabResponses(double a, double s, double t, const FluxMatrix<double>& w,
                                      const FluxMatrix<double>& mu, const FluxMatrix<double>& r,
                                      const FluxMatrix<double>& p, const FluxMatrix<double>& k1,
                                      const FluxMatrix<double>& k2, const FluxMatrix<double>& white,
                                      std::uint64_t illumination, std::uint64_t viewing)
{
    const std::uint64_t i = illumination;
    const std::uint64_t v = viewing;
    // Both channels index white, tr and the stream rows after subtracting 1, so they are checked
    // before any work is done.
    detail::checkFluxChannel(i, white.rows());
    detail::checkFluxChannel(v, white.rows());
    const FluxMatrix<double> tr = layer_solves::oneMinus(r);
    const std::vector<FluxMatrix<double>> system = BuildSlabSystem(a, s, t, mu, p, k1, k2);
    const FluxMatrix<double>& modes = system[1];
    const std::uint64_t size = modes.rows();
    const std::uint64_t half = size / 2;
    const FluxMatrix<double> lambda = detail::diagonalColumn(system[0]);
    const auto atTop = [&](const FluxMatrix<double>& x) { return layer_solves::slabAmplitudesAt(x, lambda, t, 0.0); };
    const auto atBottom = [&](const FluxMatrix<double>& x) { return layer_solves::slabAmplitudesAt(x, lambda, t, t); };

    FluxMatrix<double> result(1, 4);
    // Entry 3 is the system built with k2; the diffuse solve below takes entry 2, built with k1.
    const FluxMatrix<double> x1 =
        SolveFluxSystem(system[3], layer_solves::collimatedRhs(size, tr, i), FluxElimination::simq_ZEK);
    // Row half + v - 1 is the upward stream of the viewing channel. Its flux below the surface is
    // weighted with the transmission of that channel to get the light that leaves.
    double reflected = detail::rowTimesColumn(modes, half + v - 1, atTop(x1)) * tr(0, v - 1);
    // Light mirrored at the surface never enters the layer, so the solved modes do not contain it
    // and it is added here.
    if (v == i)
        reflected += r(0, i - 1);
    result(0, 0) = reflected / white(v - 1, i - 1);
    const FluxMatrix<double> x1Bottom = atBottom(x1);
    // Sums the downward rows at the bottom plane without a transmission factor; the total is the
    // flux arriving there. The sum relies on the new result matrix starting at zero.
    for (std::uint64_t k = 0; k < half; ++k)
        result(0, 1) += detail::rowTimesColumn(modes, k, x1Bottom);

    // The diffuse source sits in the rows from 0 on, the downward streams at the top, so its light
    // is read off at the bottom in row v - 1.
    const FluxMatrix<double> x2 =
        SolveFluxSystem(system[2], layer_solves::diffuseRhs(size, 0, w, mu), FluxElimination::simq_ZEK);
    const FluxMatrix<double> x2Bottom = atBottom(x2);
    result(0, 2) = detail::rowTimesColumn(modes, v - 1, x2Bottom) * tr(0, v - 1) / white(v - 1, i - 1);
    const FluxMatrix<double> x2Top = atTop(x2);
    // Upward rows at the top plane, again without a transmission factor.
    for (std::uint64_t k = 0; k < half; ++k)
        result(0, 3) += detail::rowTimesColumn(modes, half + k, x2Top);
    return result;
}

std::vector<FluxMatrix<double>> BuildTwoLayerSystem(double a1, double s1, double a2, double s2, double t,
                                                    const FluxMatrix<double>& mu, const FluxMatrix<double>& p,
                                                    const FluxMatrix<double>& k)
{
    const std::vector<FluxMatrix<double>> modes1 =
        HemisphereEigensolver(detail::layerTransportMatrix(a1, s1, mu, p));
    const std::vector<FluxMatrix<double>> modes2 =
        HemisphereEigensolver(detail::layerTransportMatrix(a2, s2, mu, p));
    // Both layers have thickness t, which puts the interface at t and the bottom at 2t.
    return layer_solves::twoLayerSystem(modes1, modes2, k, t, t);
}

FluxMatrix<double> SolveTwoLayerResponses(double a1, double s1, double a2, double s2, double t,
                                          const FluxMatrix<double>& w, const FluxMatrix<double>& mu,
                                          const FluxMatrix<double>& r, const FluxMatrix<double>& p,
                                          const FluxMatrix<double>& k, const FluxMatrix<double>& white,
                                          std::uint64_t illumination, std::uint64_t viewing)
{
    const std::uint64_t i = illumination;
    const std::uint64_t v = viewing;
    detail::checkFluxChannel(i, white.rows());
    detail::checkFluxChannel(v, white.rows());
    const FluxMatrix<double> tr = layer_solves::oneMinus(r);
    const std::vector<FluxMatrix<double>> system = BuildTwoLayerSystem(a1, s1, a2, s2, t, mu, p, k);
    const FluxMatrix<double>& vb = system[1];
    const std::uint64_t size = vb.rows() / 2;
    const std::uint64_t half = size / 2;
    const FluxMatrix<double>& lambda = system[0];
    // Only the first size entries of these amplitudes are usable, since depth 0 lies in layer 1;
    // the products below are limited to those columns.
    const auto atTop = [&](const FluxMatrix<double>& x) {
        return layer_solves::twoLayerAmplitudesAt(x, lambda, t, t, 0.0);
    };

    // Downward flux leaving the bottom of layer 2 for the amplitudes x.
    const auto bottomFlux = [&](const FluxMatrix<double>& x) {
        const FluxMatrix<double> all = layer_solves::twoLayerAmplitudesAt(x, lambda, t, t, 2.0 * t);
        double sum = 0.0;
        // The offsets restrict the product to layer 2's modes. Layer-1 entries at depth 2t lie
        // outside their layer and may be infinite, and multiplied with the zero blocks of Vb they
        // would turn the sum into NaN.
        for (std::uint64_t k2 = 0; k2 < half; ++k2)
            sum += detail::rowTimesColumn(vb, size + k2, all, size, size, size);
        return sum;
    };

    FluxMatrix<double> result(1, 4);
    const FluxMatrix<double> x =
        SolveFluxSystem(system[2], layer_solves::collimatedRhs(2 * size, tr, i), FluxElimination::simq_ZEK);
    // Upward stream of the viewing channel at the top, taken from layer 1's modes alone.
    double reflected = detail::rowTimesColumn(vb, half + v - 1, atTop(x), 0, 0, size) * tr(0, v - 1);
    if (v == i)
        reflected += r(0, i - 1);
    result(0, 0) = reflected / white(v - 1, i - 1);
    result(0, 1) = bottomFlux(x);

    // Starting at size + half puts the source into layer 2's upward streams at the bottom, rows
    // 6-7 with 4 streams per layer. The matrix is the same as for the collimated light; only the
    // right-hand side changes.
    const FluxMatrix<double> y = SolveFluxSystem(system[2], layer_solves::diffuseRhs(2 * size, size + half, w, mu),
                                                 FluxElimination::simq_ZEK);
    // The light crosses both layers from below, so it is read at the top in the same row as the
    // reflected light, without a mirror term.
    result(0, 2) = detail::rowTimesColumn(vb, half + v - 1, atTop(y), 0, 0, size) * tr(0, v - 1) / white(v - 1, i - 1);
    result(0, 3) = bottomFlux(y);
    return result;
}

// The depth is 1, so the bottom factor is e^lambda itself. Modes are carried with their amplitude
// at the top unless lambda exceeds 700, close to the limit of about 709 where e^lambda overflows a
// double.
std::vector<FluxMatrix<double>> BuildGeometrySystem(const FluxMatrix<double>& a, const FluxMatrix<double>& k)
{
    std::vector<FluxMatrix<double>> modes = HemisphereEigensolver(a);
    const FluxMatrix<double>& v = modes[0];
    const std::uint64_t size = v.rows();
    const std::uint64_t half = size / 2;
    FluxMatrix<double> s = Difference(v, Multiply(k, v));
    FluxMatrix<double> scale(size, 1);
    scale.Fill(1.0);
    for (std::uint64_t j = 0; j < size; ++j) {
        double lambda = modes[1](j, j);
        // Switches the mode to its bottom amplitude. For lambda = 800 the top rows and scale get
        // e^-800, which becomes 0, and the bottom rows get e^0 = 1. For lambda = 3 the top rows
        // and scale keep 1, and the bottom rows get about 20.1.
        if (lambda > 700.0) {
            const double factor = std::exp(-lambda);
            for (std::uint64_t r = 0; r < half; ++r)
                s(r, j) *= factor;
            scale(j, 0) = factor;
            lambda = 0.0;
        }
        const double e = std::exp(lambda);
        for (std::uint64_t r = half; r < size; ++r)
            s(r, j) *= e;
    }
    return {std::move(modes[0]), std::move(s), std::move(scale)};
}

FluxMatrix<double> SolveGeometryReflectances(const FluxMatrix<double>& r, const FluxMatrix<double>& a,
                                             const FluxMatrix<double>& k, const FluxMatrix<double>& white,
                                             FluxMatrix<double>& illuminations, FluxMatrix<double>& viewings)
{
    const FluxMatrix<double> tr = layer_solves::oneMinus(r);
    const std::uint64_t geometries = illuminations.cols();
    // One less than the rows of white, so the last channel cannot be addressed from the lists.
    const std::uint64_t highest = white.rows() - 1;
    // Has to come before the loop, which converts the entries to indices without another check.
    // The caller's rows are changed even if a later step throws.
    layer_solves::lowerChannels(illuminations, geometries, highest);
    layer_solves::lowerChannels(viewings, geometries, highest);

    const std::vector<FluxMatrix<double>> system = BuildGeometrySystem(a, k);
    const FluxMatrix<double>& modes = system[0];
    const std::uint64_t size = modes.rows();
    const std::uint64_t half = size / 2;
    FluxMatrix<double> result(1, geometries + 1);
    FluxMatrix<double> cache(white.rows(), white.rows());
    // -1 marks a pair not yet computed. A negative result would count as missing too and simply be
    // computed again.
    cache.Fill(-1.0);
    FluxMatrix<double> y(size, 1);
    // 0 is no valid channel, so the first geometry always triggers a solve.
    std::uint64_t lastIllumination = 0;

    for (std::uint64_t g = 0; g < geometries; ++g) {
        const std::uint64_t i = layer_solves::channelAt(illuminations, g);
        const std::uint64_t v = layer_solves::channelAt(viewings, g);
        // A hit leaves y and lastIllumination alone, so the two still belong together for the next
        // geometry.
        if (cache(i - 1, v - 1) >= 0.0) {
            result(0, g) = cache(i - 1, v - 1);
            continue;
        }
        // Only the latest illumination's amplitudes are kept. Illuminations 1, 2, 1 with three
        // different viewings need three solves, so a list sorted by illumination is cheapest.
        if (i != lastIllumination) {
            const FluxMatrix<double> x =
                SolveFluxSystem(system[1], layer_solves::collimatedRhs(size, tr, i), FluxElimination::simeqsolver);
            // Multiplying by scale turns every solution entry into the amplitude at the top,
            // whichever plane the mode was carried at. All rows read below are top rows.
            y = layer_solves::timesElementwise(system[2], x);
        }
        // No mirror term is added when the two channels coincide, unlike in SolveSlabResponses.
        result(0, g) = detail::rowTimesColumn(modes, half + v - 1, y) * tr(0, v - 1) / white(v - 1, i - 1);
        cache(i - 1, v - 1) = result(0, g);
        lastIllumination = i;
    }

    double total = r(0, 0);
    // y belongs to the last illumination solved, which need not be the last in the list. For pairs
    // (1,3), (2,3), (1,3) the third comes from the cache and the total is that of illumination 2.
    // The row index half + channel requires that white has no more rows than there are upward
    // streams.
    for (std::uint64_t channel = 0; channel < white.rows(); ++channel)
        total += detail::rowTimesColumn(modes, half + channel, y) * tr(0, channel);
    result(0, geometries) = total;
    return result;
}

std::vector<FluxMatrix<double>> BuildTwoLayerGeometrySystem(double t1, double t2, const FluxMatrix<double>& a1,
                                                            const FluxMatrix<double>& a2,
                                                            const FluxMatrix<double>& k)
{
    std::vector<FluxMatrix<double>> modes1 = HemisphereEigensolver(a1);
    // Done before the system is assembled, so the eigenvalues it returns are the clamped ones and
    // the later amplitudes agree with its rows. An eigenvalue of 400 is treated as 250; the second
    // layer's are used as they come.
    for (std::uint64_t j = 0; j < modes1[1].rows(); ++j)
        modes1[1](j, j) = std::clamp(modes1[1](j, j), -250.0, 250.0);
    const std::vector<FluxMatrix<double>> modes2 = HemisphereEigensolver(a2);
    return layer_solves::twoLayerSystem(modes1, modes2, k, t1, t2);
}

FluxMatrix<double> SolveTwoLayerGeometryReflectances(double t1, double t2, const FluxMatrix<double>& r,
                                                     const FluxMatrix<double>& a1, const FluxMatrix<double>& a2,
                                                     const FluxMatrix<double>& k, const FluxMatrix<double>& white,
                                                     FluxMatrix<double>& illuminations,
                                                     FluxMatrix<double>& viewings)
{
    const FluxMatrix<double> tr = layer_solves::oneMinus(r);
    const std::uint64_t geometries = illuminations.cols();
    const std::uint64_t highest = white.rows() - 1;
    layer_solves::lowerChannels(illuminations, geometries, highest);
    layer_solves::lowerChannels(viewings, geometries, highest);

    const std::vector<FluxMatrix<double>> system = BuildTwoLayerGeometrySystem(t1, t2, a1, a2, k);
    const FluxMatrix<double>& vb = system[1];
    const std::uint64_t size = vb.rows() / 2;
    const std::uint64_t half = size / 2;
    // Amplitudes at the top by illumination channel. Illuminations 1, 2, 1 need two solves here
    // whatever their order, at the price of keeping one column per channel.
    std::map<std::uint64_t, FluxMatrix<double>> amplitudes;
    FluxMatrix<double> result(1, geometries);
    for (std::uint64_t g = 0; g < geometries; ++g) {
        const std::uint64_t i = layer_solves::channelAt(illuminations, g);
        const std::uint64_t v = layer_solves::channelAt(viewings, g);
        auto found = amplitudes.find(i);
        if (found == amplitudes.end()) {
            const FluxMatrix<double> x =
                SolveFluxSystem(system[2], layer_solves::collimatedRhs(2 * size, tr, i), FluxElimination::simq_ZEK);
            // Stores the amplitudes already taken to depth 0, so a further viewing channel costs a
            // single row product.
            found = amplitudes.emplace(i, layer_solves::twoLayerAmplitudesAt(x, system[0], t1, t2, 0.0)).first;
        }
        // Limited to layer 1's columns, because the stored layer-2 entries have no meaning at
        // depth 0. As in SolveGeometryReflectances, no mirror term is added.
        result(0, g) = detail::rowTimesColumn(vb, half + v - 1, found->second, 0, 0, size) * tr(0, v - 1)
                       / white(v - 1, i - 1);
    }
    return result;
}

} // namespace KELMIRO::multiflux
