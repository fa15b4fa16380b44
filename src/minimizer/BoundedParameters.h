#pragma once

namespace KELMIRO::minimizer {

// Bounded parameters for unconstrained minimizers. A bound is lo <= hi;
// an infinite (or NaN) lo means no lower bound, an infinite (or NaN) hi no
// upper bound. Bound types:
//   0 unbounded, 1 clamped, 2 reflected at the bounds,
//   3 sine map (both bounds) or square-root map (one bound),
//   4 squared, lo + t^2 (hi - lo) (both bounds finite),
//   5 periodic (both bounds finite); any other code acts as 1.
//
// The transforms never return NaN or an infinity: infinite values saturate
// at the bound or at the largest finite value, external values outside the
// interval are taken at the nearest bound before an inverse map, a NaN value
// throws std::invalid_argument, and types 4 and 5 with an infinite bound
// throw std::runtime_error.

// A steep penalty for values outside [lo, hi], 0 inside: (exp(e) - 1) * 1e4
// with e the distance to the interval, capped at min(3, 2 (hi - lo)).
float boundPenalty(float value, float lo, float hi);
double boundPenalty(double value, double lo, double hi);

// External (bounded) value to the internal value the minimizer moves.
float toInternalParameter(float value, float lo, float hi, int type);
double toInternalParameter(double value, double lo, double hi, int type);

// Internal value to the external value in [lo, hi].
float toExternalParameter(float value, float lo, float hi, int type);
double toExternalParameter(double value, double lo, double hi, int type);

} // namespace KELMIRO::minimizer
