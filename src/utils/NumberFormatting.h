#pragma once

#include <span>
#include <string>

namespace KELMIRO::utils {

// The number as narrow text, locale-independent, written through a buffer of
// 50 characters. Integers give their plain decimal digits. Floating-point
// values give the shortest text that reads back to the same value of their
// type, fixed or scientific, whichever is shorter (fixed on a tie); NaNs are
// spelled "nan", "nan(snan)" (quiet bit clear) and "-nan(ind)" (the NaN of an
// invalid operation), with a leading '-' whenever the sign bit is set.
// Throws std::range_error when the text does not fit (no int, float or
// double value does), std::system_error for any other printing error.
// Instances: int, long long, float, double.
template <typename T>
std::string toStringChecked(T value);

namespace detail {
// toStringChecked with the buffer as a parameter.
template <typename T>
std::string toStringChecked(T value, std::span<char> buffer);
} // namespace detail

} // namespace KELMIRO::utils
