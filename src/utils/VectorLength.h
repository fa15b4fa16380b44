#pragma once

#include <cmath>

namespace KELMIRO::utils {

// √(x² + y²), summed in single precision.
inline float lengthVector2(float x, float y)
{
    return std::sqrt(x * x + y * y);
}

} // namespace KELMIRO::utils
