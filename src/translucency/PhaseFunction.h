#pragma once

#include "translucency/Geometry.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

namespace KELMIRO::translucency {

class PathSampleGenerator;

// A direction sampled inside a medium.
struct PhaseSample
{
    double weight = 0.0;
    Vec3 direction = Vec3::Zero();
    double density = 0.0;
};

// How a medium scatters light travelling along wi into wo, per steradian.
class PhaseFunction
{
public:
    virtual ~PhaseFunction() = default;

    // The value, which is also the density of sample() producing wo.
    virtual double evaluate(const Vec3& wi, const Vec3& wo, double* density) const = 0;
    virtual PhaseSample sample(const Vec3& wi, PathSampleGenerator& sampler) const = 0;
    virtual double value(const Vec3& wi, const Vec3& wo) const = 0;
    // Random numbers one sample() draws.
    virtual int sampleDimensions() const = 0;
};

class HenyeyGreenstein : public PhaseFunction
{
public:
    explicit HenyeyGreenstein(double g);

    // |g| above maximumAsymmetry is evaluated as maximumAsymmetry; getG
    // still answers the value set.
    void setG(double g);
    double getG() const noexcept { return given; }

    static constexpr double maximumAsymmetry = 1.0 - 1e-6;

    double evaluate(const Vec3& wi, const Vec3& wo, double* density) const override;
    PhaseSample sample(const Vec3& wi, PathSampleGenerator& sampler) const override;
    double value(const Vec3& wi, const Vec3& wo) const override;
    int sampleDimensions() const override { return 2; }

    // The density at the cosine between the two directions.
    double density(double cosine) const;
    // The sampled direction for two numbers in [0, 1).
    Vec3 sampleDirection(const Vec3& wi, double u1, double u2, double& cosine) const;

private:
    double given;
    double g;
    double g2;
    double inv2g;
    double norm; // (1 - g²) / 4π
};

// Inline: the render material samples through these once per scattering
// event, and a call across translation units costs a measurable share.
inline double HenyeyGreenstein::density(double cosine) const
{
    const double d = 1.0 + g2 - 2.0 * g * cosine;
    return norm / (d * std::sqrt(d));
}

inline Vec3 HenyeyGreenstein::sampleDirection(const Vec3& wi, double u1, double u2, double& cosine) const
{
    if (std::abs(g) < 1e-6) {
        cosine = 1.0 - 2.0 * u1;
    } else {
        const double s = (1.0 - g2) / (1.0 - g + 2.0 * g * u1);
        cosine = std::clamp((1.0 + g2 - s * s) * inv2g, -1.0, 1.0);
    }
    const double sine = std::sqrt(std::max(0.0, 1.0 - cosine * cosine));
    const double phi = 2.0 * std::numbers::pi * u2;
    // The zero component is written, not divided: one division fewer, the
    // same frame for any direction of unit length.
    Vec3 t1;
    if (std::abs(wi.x()) > std::abs(wi.y())) {
        const double r = std::sqrt(wi.x() * wi.x() + wi.z() * wi.z());
        t1 = Vec3(-wi.z() / r, 0.0, wi.x() / r);
    } else {
        const double r = std::sqrt(wi.y() * wi.y() + wi.z() * wi.z());
        t1 = Vec3(0.0, wi.z() / r, -wi.y() / r);
    }
    const Vec3 t2 = wi.cross(t1);
    return sine * std::cos(phi) * t1 + sine * std::sin(phi) * t2 + cosine * wi;
}

// The phase function of a type name (without regard to case): only
// "HenyeyGreenstein". Throws std::runtime_error "Unsupported phase function
// type: " followed by the name.
std::shared_ptr<PhaseFunction> makePhaseFunction(const std::string& type, double g);

} // namespace KELMIRO::translucency
