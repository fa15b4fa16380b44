#pragma once

namespace KELMIRO::translucency {

// Fits z = c0 X^2 + c1 Y^2 + c2 X + c3 Y + c4 X Y + c5 by least squares over
// the n points, with X and Y normalised to the points' bounding rectangle,
// and returns its minimum when the surface has an isolated one inside that
// rectangle (bounds included): minimumPoint gets its (x, y) in input units,
// minimumValue the fitted value there. Otherwise returns false and writes
// nothing. Throws std::runtime_error "Insufficient point to fit bivariate
// polynomial" for n < 6.
bool fitBivariatePolynomialMinimum(const double* x, const double* y, const double* z, unsigned n,
                                   double minimumPoint[2], double& minimumValue);

} // namespace KELMIRO::translucency
