#include "translucency/BivariatePolynomialFit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <stdexcept>

namespace KELMIRO::translucency {

bool fitBivariatePolynomialMinimum(const double* x, const double* y, const double* z, unsigned n,
                                   double minimumPoint[2], double& minimumValue)
{
    if (n < 6)
        throw std::runtime_error("Insufficient point to fit bivariate polynomial");

    const auto [xMinIt, xMaxIt] = std::minmax_element(x, x + n);
    const auto [yMinIt, yMaxIt] = std::minmax_element(y, y + n);
    const double xMin = *xMinIt;
    const double xMax = *xMaxIt;
    const double yMin = *yMinIt;
    const double yMax = *yMaxIt;
    if (xMin + 1e-10 > xMax || yMin + 1e-10 > yMax)
        return false;

    // Normalising to the unit square keeps the design matrix well conditioned
    // for grids in any units (e.g. coefficients around 0.01 and 1000).
    const double kx = 1.0 / (xMax - xMin);
    const double ky = 1.0 / (yMax - yMin);
    const Eigen::Index rows = static_cast<Eigen::Index>(n);
    Eigen::MatrixXd design(rows, 6);
    Eigen::VectorXd rhs(rows);
    for (Eigen::Index i = 0; i < rows; ++i) {
        const double X = x[i] * kx - xMin * kx;
        const double Y = y[i] * ky - yMin * ky;
        design.row(i) << X * X, Y * Y, X, Y, X * Y, 1.0;
        rhs[i] = z[i];
    }
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(design);
    // Points that do not fix all six coefficients (e.g. all on one line)
    // would give an arbitrary surface; its "minimum" means nothing.
    const Eigen::VectorXd diagonal = qr.matrixQR().diagonal().cwiseAbs();
    if (!(diagonal.minCoeff() > 1e-12 * diagonal.maxCoeff()))
        return false;
    const Eigen::VectorXd c = qr.solve(rhs);
    if (!c.allFinite())
        return false;

    const double d = 4.0 * c[0] * c[1] - c[4] * c[4];
    if (d < 1e-10 || c[0] < 0.0)
        return false;
    const double xs = (c[3] * c[4] - 2.0 * c[1] * c[2]) / d;
    const double ys = (c[2] * c[4] - 2.0 * c[0] * c[3]) / d;
    if (xs < 0.0 || xs > 1.0 || ys < 0.0 || ys > 1.0)
        return false;

    minimumPoint[0] = (xs + xMin * kx) / kx;
    minimumPoint[1] = (ys + yMin * ky) / ky;
    minimumValue = c[0] * xs * xs + c[1] * ys * ys + c[2] * xs + c[3] * ys + c[4] * xs * ys + c[5];
    return true;
}

} // namespace KELMIRO::translucency
