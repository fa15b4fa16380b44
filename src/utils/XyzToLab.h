#pragma once

#include <array>

namespace KELMIRO::utils {

// CIE 1976 L*a*b* of a CIE XYZ colour, relative to the reference white
// (0.9505, 1.0, 1.089). Writes (L*, a*, b*) to lab and returns L*.
float xyzToLab(const std::array<float, 3>& xyz, std::array<float, 3>& lab);

} // namespace KELMIRO::utils
