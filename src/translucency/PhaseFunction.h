#pragma once

#include "translucency/Geometry.h"

#include <memory>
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

    void setG(double g);
    double getG() const noexcept { return g; }

    double evaluate(const Vec3& wi, const Vec3& wo, double* density) const override;
    PhaseSample sample(const Vec3& wi, PathSampleGenerator& sampler) const override;
    double value(const Vec3& wi, const Vec3& wo) const override;
    int sampleDimensions() const override { return 2; }

    // The density at the cosine between the two directions.
    double density(double cosine) const;
    // The sampled direction for two numbers in [0, 1).
    Vec3 sampleDirection(const Vec3& wi, double u1, double u2, double& cosine) const;

private:
    double g;
    double g2;
    double inv2g;
    double norm; // (1 - g²) / 4π
};

// The phase function of a type name (without regard to case): only
// "HenyeyGreenstein". Throws std::runtime_error "Unsupported phase function
// type: " followed by the name.
std::shared_ptr<PhaseFunction> makePhaseFunction(const std::string& type, double g);

} // namespace KELMIRO::translucency
