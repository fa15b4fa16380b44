/*
 * Provides the car-paint decoders with a coat's normal map and with the unpolarised Fresnel
 * reflectance of a smooth coat.
 */
#include "decode/CarPaintDecoderHelpers.h"

#include "brdf/CoatingLayer.h"

#include <algorithm>
#include <cmath>

namespace KELMIRO::decode {

std::shared_ptr<ymf::resource::Resource> coatingNormalResource(brdf::CoatingLayer& coating)
{
    return coating.normalResource(true);
}

float coatMirrorReflectance(float cosine, float eta)
{
    constexpr float grazingLimit = 0.008f;
    if (!(cosine >= grazingLimit))
        return 1.0f;
    // Squared cosine inside the coat by Snell's law; it turns negative only for eta below 1.
    const float s = 1.0f - (1.0f / eta) * (1.0f / eta) * (1.0f - cosine * cosine);
    if (s < 0.0f)
        return 1.0f;
    const float t = std::sqrt(s);
    const float perpendicular = (t - eta * cosine) / (t + eta * cosine);
    const float parallel = (cosine - eta * t) / (cosine + eta * t);
    // Averages both polarisations: eta 1.5 at cosine 1 gives 0.04.
    return std::clamp(0.5f * (perpendicular * perpendicular + parallel * parallel), 0.0f, 1.0f);
}

} // namespace KELMIRO::decode
