/*
 * Evaluates the lobe in closed form; a, b and c divide, so none of them may be zero.
 */
#include "decode/WardLobeDensity.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace KELMIRO::decode {

float wardLobeDensity(float a, float b, float c, float d)
{
    const float e = std::clamp(-(d * d) / a, -30.0f, 30.0f);
    return std::exp(e) * 0.25f / (a * std::numbers::pi_v<float> * b * c * c * c);
}

} // namespace KELMIRO::decode
