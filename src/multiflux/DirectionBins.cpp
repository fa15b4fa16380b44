/*
 * Turns polar bin edges into cosines and solid angles and builds reflection and scattering
 * matrices between those bins. The bin functions supply the weights and cosines that the other
 * functions take as arguments, and the interface reflectance in turn feeds the covered backing.
 * Rows over both hemispheres hold the m forward bins first and their mirrors after them, while the
 * backing matrices cover one hemisphere only.
 */
#include "multiflux/DirectionBins.h"

#include "multiflux/EngineException.h"
#include "multiflux/FluxIntegration.h"

#include <cmath>
#include <numbers>

namespace KELMIRO::multiflux {

namespace {

// The cosines and solid angles of the bins between consecutive edges.
std::vector<FluxMatrix<double>> binDirectionSet(const FluxMatrix<double>& boundaries, double pi, bool withSines)
{
    // Guards the unsigned subtraction: without edges it would wrap to a huge count. A single edge
    // also yields no bins.
    const std::uint64_t m = boundaries.size() > 0 ? boundaries.size() - 1 : 0;
    FluxMatrix<double> mu(1, 2 * m);
    FluxMatrix<double> sines(1, 2 * m);
    FluxMatrix<double> w(1, 2 * m);
    const double toRadians = pi / 180.0;
    for (std::uint64_t k = 0; k < m; ++k) {
        const double lower = std::cos(boundaries[k] * toRadians);
        const double upper = std::cos(boundaries[k + 1] * toRadians);
        // Edges of 0 and 60 degrees have cosines 1 and 0.5, so mu = 0.75, the sine is 0.661 and w
        // = 2 pi * 0.5 = 3.14. The mirror bin gets mu = -0.75 with the same sine and weight.
        mu[k] = (lower + upper) / 2.0;
        mu[m + k] = -mu[k];
        sines[k] = std::sqrt(1.0 - mu[k] * mu[k]);
        sines[m + k] = sines[k];
        w[k] = 2.0 * pi * (lower - upper);
        w[m + k] = w[k];
    }
    std::vector<FluxMatrix<double>> set;
    set.push_back(std::move(mu));
    // The weights come last in either form, so their index is 1 without sines and 2 with them.
    if (withSines)
        set.push_back(std::move(sines));
    set.push_back(std::move(w));
    return set;
}

} // namespace

std::vector<FluxMatrix<double>> BinDirections(const FluxMatrix<double>& boundaries)
{
    return binDirectionSet(boundaries, 2.0 * std::asin(1.0), false);
}

std::vector<FluxMatrix<double>> BinDirectionsWithSines(const FluxMatrix<double>& boundaries)
{
    return binDirectionSet(boundaries, 3.141592653589793, true);
}

FluxMatrix<double> SmoothInterfaceReflectance(double n, const FluxMatrix<double>& boundaries,
                                              const FluxMatrix<double>& w, const FluxMatrix<double>& mu,
                                              std::uint64_t count)
{
    const std::uint64_t m = w.cols() / 2;
    FluxMatrix<double> R(1, 2 * m);
    if (n == 1.0)
        return R;
    // A count of 0 must not wrap around; 0 and 1 both mean that no bin is integrated. Nine edges
    // give eight integrated bins.
    const std::uint64_t integrated = count > 0 ? count - 1 : 0;
    // The integrated bins must be bins of w and mu and lie between given edges.
    if (integrated > m || count > boundaries.size() || mu.size() < integrated)
        throw EngineException(EngineException::ShapeMismatch,
                              "Number of integrated bins exceeds the given bins - "
                              "SmoothInterfaceReflectance");

    constexpr double pi = std::numbers::pi;
    constexpr double toRadians = pi / 180.0;
    const IntegrandParameters towardsOutside{n, 1.0};
    FluxMatrix<double> Rb(1, m);
    // Starting from 1 makes every bin that is not overwritten below a total reflector.
    Rb.Fill(1.0);
    FluxMatrix<double> integrals(1, integrated);
    for (std::uint64_t k = 0; k < integrated; ++k)
        integrals[k] = 2.0 * pi
            * NumericalIntegration(boundaries[k] * toRadians, boundaries[k + 1] * toRadians, 50, towardsOutside,
                                   FresnelIntegrand);
    // Divided by the projected solid angle w mu of the bin: the flux-weighted
    // mean reflectance.
    const FluxMatrix<double> wBins = w.Block(0, 0, 1, integrated);
    const FluxMatrix<double> muBins = mu.Block(0, 0, 1, integrated);
    FluxMatrix<double> projected(1, integrated);
    ElementwiseMultiply(projected, wBins, muBins);
    // Makes the divisor positive whatever the sign of the given cosines.
    projected.Abs();
    FluxMatrix<double> means(1, integrated);
    ElementwiseDivide(means, integrals, projected);
    Rb.SetBlock(0, 0, means);

    for (std::uint64_t k = 0; k < m; ++k) {
        R[k] = Rb[k];
        R[m + k] = Rb[k];
    }
    return R;
}

FluxMatrix<double> IsotropicScatteringMatrix(const FluxMatrix<double>& x, const FluxMatrix<double>& y, double g)
{
    const std::uint64_t count = x.cols();
    const std::uint64_t half = count / 2;
    const double fourPi = 4.0 * std::numbers::pi;
    FluxMatrix<double> s(count, 1);
    // The sign follows the receiving bin's hemisphere. With x_k = 2 pi, y_k = y_l = 0.5 and g =
    // 0.4 the element is 0.5 / 0.5 * 1.1 = 1.1; for the mirrored receiver, y_k = -0.5, it is -0.9.
    for (std::uint64_t k = 0; k < count; ++k)
        s[k] = k < half ? x[k] / fourPi : -x[k] / fourPi;

    // 1 + g y_k y_l from the outer product of the cosines.
    FluxMatrix<double> column(count, 1);
    FluxMatrix<double> row(1, count);
    for (std::uint64_t k = 0; k < count; ++k) {
        column[k] = y[k];
        row[k] = y[k];
    }
    FluxMatrix<double> anisotropy(count, count);
    ScalarMultiply(anisotropy, g, Multiply(column, row));
    PlusOne(anisotropy, anisotropy);

    // Dividing by the sending bin's cosine requires every y to be nonzero, so no bin may be
    // centred on 90 degrees.
    FluxMatrix<double> scale(count, count);
    for (std::uint64_t l = 0; l < count; ++l)
        for (std::uint64_t k = 0; k < count; ++k)
            scale(k, l) = s[k] / std::fabs(y[l]);
    FluxMatrix<double> result(count, count);
    ElementwiseMultiply(result, scale, anisotropy);
    return result;
}

FluxMatrix<double> BackingMatrix(double b, double a, const FluxMatrix<double>& x, const FluxMatrix<double>& y)
{
    const std::uint64_t m = y.cols() / 2;
    FluxMatrix<double> result(m, m);
    for (std::uint64_t i = 0; i < m; ++i) {
        // The diffuse share depends on the receiving bin only. For edges 0, 60 and 90 degrees, |x
        // y| / pi is 0.75 and 0.25; with b = 0.8 and a = 0.25 that gives 0.45 and 0.15, and the
        // specular 0.2 on the diagonal brings each column to b.
        const double q = (1.0 - a) * b * std::fabs(x[i] * y[i]) / std::numbers::pi;
        for (std::uint64_t j = 0; j < m; ++j)
            result(i, j) = q;
    }
    for (std::uint64_t i = 0; i < m; ++i)
        result(i, i) += a * b;
    return result;
}

FluxMatrix<double> CoveredBackingMatrix(double g, double f, const FluxMatrix<double>& x, const FluxMatrix<double>& y,
                                        const FluxMatrix<double>& R)
{
    const std::uint64_t m = R.cols() / 2;
    std::vector<double> q(m);
    for (std::uint64_t k = 0; k < m; ++k)
        q[k] = std::fabs(x[k] * y[k]) / std::numbers::pi;
    // Diffusely reflected flux leaves only through the bins below the
    // critical angle.
    double S = 0.0;
    // Stops at the first totally reflecting bin, so the bins must be ordered with those at the
    // end. At least one bin has to transmit, or S is 0 and the division below fails.
    for (std::uint64_t k = 0; k < m && !(R[k] >= 1.0); ++k)
        S += q[k];
    std::vector<double> u(m);
    double escaping = 0.0;
    for (std::uint64_t k = 0; k < m; ++k) {
        u[k] = (1.0 - R[k]) * q[k] / S;
        escaping += u[k];
    }
    // The part of the diffuse flux that the interface sends back to the backing.
    const double v = 1.0 - escaping;
    const double d = (1.0 - f) * g;
    const double e = f * g;
    // Sums the repeated diffuse bounces as a geometric series. For a single bin with R = 0.04, g =
    // 0.5 and f = 0, v = 0.04 and A = 0.98, so the diffuse element is 0.5 * 0.96 * 0.96 / 0.98 =
    // 0.470.
    const double A = 1.0 - (d + e) * v;

    FluxMatrix<double> result(m, m);
    for (std::uint64_t j = 0; j < m; ++j)
        for (std::uint64_t i = 0; i < m; ++i)
            result(i, j) = d * u[i] * (1.0 - R[j]) / ((1.0 - e * R[j]) * A);
    // Adds what stays in its own bin: direct reflection at the interface, and flux that crosses
    // it, bounces specularly between backing and interface any number of times and crosses back.
    for (std::uint64_t i = 0; i < m; ++i)
        result(i, i) += R[i] + e * (1.0 - R[i]) * (1.0 - R[i]) / (1.0 - e * R[i]);
    return result;
}

} // namespace KELMIRO::multiflux
