#pragma once

#include <Eigen/Core>

namespace vk::measurement::geometry {

// How the light of a geometry reaches the sample. Callers tell the kinds
// apart by a dynamic cast.
class SampleSource
{
public:
    virtual ~SampleSource();

protected:
    SampleSource() = default;
    SampleSource(const SampleSource&) = default;
    SampleSource& operator=(const SampleSource&) = default;
};

// Light from one direction (unit vector from the sample towards the light;
// z is the surface normal, negative z lies below the sample).
class SingleDirection : public SampleSource
{
public:
    explicit SingleDirection(const Eigen::Vector3d& direction) : direction(direction) {}
    const Eigen::Vector3d& getDirection() const noexcept { return direction; }

private:
    Eigen::Vector3d direction;
};

// A ring of light at one inclination from the normal (degrees).
class AnnularIllumination : public SampleSource
{
public:
    explicit AnnularIllumination(double inclinationDegrees) : inclination(inclinationDegrees) {}
    double getInclination() const noexcept { return inclination; }

private:
    double inclination;
};

// Light from every direction of a hemisphere, as inside an integrating
// sphere.
class IdealDiffuseIllumination : public SampleSource
{
public:
    enum class Hemisphere
    {
        Upper, // the side the sample is viewed from
        Lower, // through the sample
    };

    explicit IdealDiffuseIllumination(Hemisphere hemisphere) : hemisphere(hemisphere) {}
    Hemisphere getHemisphere() const noexcept { return hemisphere; }

private:
    Hemisphere hemisphere;
};

} // namespace vk::measurement::geometry
