/*
 * Evaluates and samples the Henyey-Greenstein phase function and creates it by type name. setG
 * derives constants from the clamped asymmetry, which density and sampleDirection then share, so
 * they must always be updated together.
 */
#include "translucency/PhaseFunction.h"

#include "translucency/SampleGenerator.h"
#include "utils/EqualsIgnoreCase.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace KELMIRO::translucency {

HenyeyGreenstein::HenyeyGreenstein(double g)
{
    setG(g);
}

void HenyeyGreenstein::setG(double value)
{
    given = value;
    // At |g| = 1 the lobe is a delta: its density would be 0 / 0 in the
    // scattering direction. The nearest finite lobe samples and weighs
    // consistently.
    g = std::clamp(value, -maximumAsymmetry, maximumAsymmetry);
    g2 = g * g;
    // For g = 0 the reciprocal would be infinite. The 0 is not used, since sampleDirection picks
    // cosines uniformly below |g| = 1e-6.
    inv2g = g == 0.0 ? 0.0 : 1.0 / (2.0 * g);
    norm = (1.0 - g2) / (4.0 * std::numbers::pi);
}

double HenyeyGreenstein::evaluate(const Vec3& wi, const Vec3& wo, double* densityOut) const
{
    const double p = density(wi.dot(wo));
    if (densityOut != nullptr) {
        *densityOut = p;
    }
    return p;
}

double HenyeyGreenstein::value(const Vec3& wi, const Vec3& wo) const
{
    return density(wi.dot(wo));
}

PhaseSample HenyeyGreenstein::sample(const Vec3& wi, PathSampleGenerator& sampler) const
{
    double u[2];
    sampler.nextValues(2, u);
    double cosine = 0.0;
    PhaseSample result;
    result.direction = sampleDirection(wi, u[0], u[1], cosine);
    // Directions are drawn in proportion to the function itself, so value divided by density is 1.
    result.weight = 1.0;
    // sampleDirection has just written the cosine, so this call must follow it.
    result.density = density(cosine);
    return result;
}

std::shared_ptr<PhaseFunction> makePhaseFunction(const std::string& type, double g)
{
    if (utils::equalsIgnoreCase(type, "HenyeyGreenstein")) {
        return std::make_shared<HenyeyGreenstein>(g);
    }
    throw std::runtime_error("Unsupported phase function type: " + type);
}

} // namespace KELMIRO::translucency
