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
    g = value;
    g2 = value * value;
    inv2g = value == 0.0 ? 0.0 : 1.0 / (2.0 * value);
    norm = (1.0 - g2) / (4.0 * std::numbers::pi);
}

double HenyeyGreenstein::density(double cosine) const
{
    const double d = 1.0 + g2 - 2.0 * g * cosine;
    return norm / (d * std::sqrt(d));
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

Vec3 HenyeyGreenstein::sampleDirection(const Vec3& wi, double u1, double u2, double& cosine) const
{
    if (std::abs(g) < 1e-6) {
        cosine = 1.0 - 2.0 * u1;
    } else {
        const double s = (1.0 - g2) / (1.0 - g + 2.0 * g * u1);
        cosine = std::clamp((1.0 + g2 - s * s) * inv2g, -1.0, 1.0);
    }
    const double sine = std::sqrt(std::max(0.0, 1.0 - cosine * cosine));
    const double phi = 2.0 * std::numbers::pi * u2;
    Vec3 t1;
    if (std::abs(wi.x()) > std::abs(wi.y())) {
        t1 = Vec3(-wi.z(), 0.0, wi.x()) / std::sqrt(wi.x() * wi.x() + wi.z() * wi.z());
    } else {
        t1 = Vec3(0.0, wi.z(), -wi.y()) / std::sqrt(wi.y() * wi.y() + wi.z() * wi.z());
    }
    const Vec3 t2 = wi.cross(t1);
    return sine * std::cos(phi) * t1 + sine * std::sin(phi) * t2 + cosine * wi;
}

PhaseSample HenyeyGreenstein::sample(const Vec3& wi, PathSampleGenerator& sampler) const
{
    double u[2];
    sampler.nextValues(2, u);
    double cosine = 0.0;
    PhaseSample result;
    result.direction = sampleDirection(wi, u[0], u[1], cosine);
    result.weight = 1.0;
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
