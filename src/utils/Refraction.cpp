#include "utils/Refraction.h"

#include <cmath>

namespace KELMIRO::utils {

bool refract(const vk::MatrixT<float, 3, 1>& direction, float outerIndex, float innerIndex,
             vk::MatrixT<float, 3, 1>& refracted, float& reflectance)
{
    const float eta = outerIndex / innerIndex;
    const float c = direction(2);
    const float k = 1.0f - (1.0f - c * c) * eta * eta;
    if (k < 0.0f) {
        reflectance = 1.0f;
        return true;
    }
    const float t = std::sqrt(k);
    const float a = outerIndex;
    const float b = innerIndex;
    const float rs = (a * t - b * c) / (b * c + a * t);
    const float rp = (a * c - b * t) / (a * c + b * t);
    reflectance = 0.5f * (rs * rs + rp * rp);
    refracted = vk::MatrixT<float, 3, 1>(eta * direction(0), eta * direction(1), -t);
    return false;
}

bool refractDirection(const vk::MatrixT<float, 3, 1>& direction, float outerIndex, float innerIndex,
                      vk::MatrixT<float, 3, 1>& refracted)
{
    const float eta = outerIndex / innerIndex;
    const float k = 1.0f - (1.0f - direction(2) * direction(2)) * eta * eta;
    if (k < 0.0f)
        return true;
    refracted = vk::MatrixT<float, 3, 1>(eta * direction(0), eta * direction(1), -std::sqrt(k));
    return false;
}

} // namespace KELMIRO::utils
