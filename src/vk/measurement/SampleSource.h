#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace vk::measurement::geometry {

// How the light of a geometry reaches the sample, or how its detector sees
// it. Directions are unit vectors pointing away from the sample; z is the
// surface normal. Callers tell the kinds apart by a dynamic cast.
//
// Values measured under a source are taken as reflected radiance per unit
// irradiance on a plane facing the light, that is BRDF × cos(light), so a
// Lambertian surface of albedo ρ measures ρ cos θ / π under one direction
// and ρ under an ideal diffuse illumination.
class SampleSource
{
public:
    // The most direction samples a source hands out, whatever is asked for.
    static constexpr std::size_t maxDirectionSamples = 1u << 16;

    virtual ~SampleSource();

    // The source's one direction; std::runtime_error for a source that has
    // none (an ideal diffuse illumination).
    virtual Eigen::Vector3d direction() const;
    // About `count` (x, y, z, weight) entries spread over the source, at
    // least one and at most maxDirectionSamples; the weights sum to 1.
    virtual std::vector<Eigen::Vector4d> directionSamples(std::size_t count) const = 0;
    // The divisor that turns a value measured under this source into the
    // diffuse albedo of a Lambertian surface: the mean of max(cos θ, 0) / π
    // over the source's directions, 1 for an ideal diffuse illumination.
    virtual double normalization() const = 0;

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
    explicit SingleDirection(const Eigen::Vector3d& direction)
        : singleDirection(direction)
    {
    }
    const Eigen::Vector3d& getDirection() const noexcept { return singleDirection; }

    Eigen::Vector3d direction() const override { return singleDirection; }
    // The one direction with weight 1.
    std::vector<Eigen::Vector4d> directionSamples(std::size_t count) const override;
    double normalization() const override;

private:
    Eigen::Vector3d singleDirection;
};

// A ring of light at one inclination from the normal (degrees).
class AnnularIllumination : public SampleSource
{
public:
    explicit AnnularIllumination(double inclinationDegrees)
        : inclination(inclinationDegrees)
    {
    }
    double getInclination() const noexcept { return inclination; }

    // The ring's direction in the x-z plane on the side of negative x, where
    // the multi-angle convention puts the light.
    Eigen::Vector3d direction() const override;
    // `count` directions at equal azimuth steps from that one, equal weights.
    std::vector<Eigen::Vector4d> directionSamples(std::size_t count) const override;
    double normalization() const override;

private:
    double inclination;
};

// Light from every direction of a hemisphere, as inside an integrating
// sphere.
class IdealDiffuseIllumination : public SampleSource
{
public:
    enum class Hemisphere {
        Upper, // the side the sample is viewed from
        Lower, // through the sample
    };

    explicit IdealDiffuseIllumination(Hemisphere hemisphere)
        : hemisphere(hemisphere)
    {
    }
    Hemisphere getHemisphere() const noexcept { return hemisphere; }

    // Rings of equal polar width over the hemisphere, about `count`
    // directions (a few more than maxDirectionSamples at most), each weighted
    // by its share of the solid angle.
    std::vector<Eigen::Vector4d> directionSamples(std::size_t count) const override;
    double normalization() const override { return 1.0; }

private:
    Hemisphere hemisphere;
};

// The factor that turns a value measured under a source (see SampleSource)
// into a reflectance factor: 1 / normalization, 0 for a source that reaches
// the sample at grazing incidence only.
struct RadianceToReflectanceFactor
{
    explicit RadianceToReflectanceFactor(const SampleSource& source);

    float factor;
};

} // namespace vk::measurement::geometry

namespace vk::measurement {
using geometry::RadianceToReflectanceFactor;
} // namespace vk::measurement
